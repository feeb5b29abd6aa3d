// The pipeline, team and account feature calls on the wire and their
// answers decoded, against the fake platform answering a canned body.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "apiclient/curl_transport.h"
#include "apiclient/stratova.h"
#include "support/fake_platform.h"

namespace apiclient {
namespace {

// A Service straight over libcurl; every request is answered with `body`.
struct CannedPlatform {
  // Checks the pipeline, team and account feature calls from both ends: what a call puts on the
  // wire and what its answer becomes. Each test builds a CannedPlatform, which gives a fake server
  // one fixed reply and points a Service with the curl transport at it. The first test runs a
  // table of calls and compares the request the server recorded with the expected method, target,
  // body and Range header. The second feeds answers containing nulls and looks at the decoded
  // records.
  explicit CannedPlatform(std::string body) : service(NewCurlTransport()) {
    // The reply is set up before the service learns the URL, so the first request already meets
    // it.
    platform.AddFault({.count = -1, .reply = {.status = 200, .body = std::move(body)}});
    service.URL = platform.URL();
  }
  // Declared before `service`, so it is built first and destroyed last; the server is still there
  // for as long as the service exists.
  fake::FakePlatform platform;
  Service service;
};

// Runs the same checks over a table, so covering another call takes a new entry and no new code.
TEST(TeamsAndPipelinesCalls, EachCallOnTheWire) {
  struct Case {
    std::string name;
    // The calls return Results of different types. Taking .error() in each lambda brings them to
    // one type that a single table can hold.
    std::function<base::Error(const Service&)> call;
    // These are the expected values, in the order in which the entries list them. An empty body or
    // range means that nothing is expected there.
    std::string method, target, body, range;
    // An empty object is enough for calls that decode a single record. A list call has to override
    // it with "[]", as TeamMemberList does.
    std::string answer = "{}";
  } cases[] = {
      {"PipelineCreate", [](const Service& s) { return s.PipelineCreate({.Name = "p"}).error(); },
       "POST", "/pipelines", R"({"name":"p"})", ""},
      {"PipelineCreate sends an empty name",
       [](const Service& s) { return s.PipelineCreate({}).error(); }, "POST", "/pipelines",
       R"({"name":""})", ""},
      {"PipelineInfo", [](const Service& s) { return s.PipelineInfo("p-1").error(); }, "GET",
       "/pipelines/p-1", "", ""},
      {"PipelineUpdate",
       [](const Service& s) { return s.PipelineUpdate("p-1", {.Name = "q"}).error(); }, "PATCH",
       "/pipelines/p-1", R"({"name":"q"})", ""},
      {"PipelineUpdate leaves an unset name out",
       [](const Service& s) { return s.PipelineUpdate("p-1", {}).error(); }, "PATCH",
       "/pipelines/p-1", "{}", ""},
      {"PipelineDelete", [](const Service& s) { return s.PipelineDelete("p-1").error(); }, "DELETE",
       "/pipelines/p-1", "", ""},
      {"PipelineCouplingCreate",
       [](const Service& s) {
         // The keys of the expected body are in alphabetical order, and the comparison is on the
         // exact text, so spacing and order count.
         return s.PipelineCouplingCreate({.App = "a", .Pipeline = "p-1", .Stage = "review"})
             .error();
       },
       "POST", "/pipeline-couplings", R"({"app":"a","pipeline":"p-1","stage":"review"})", ""},
      {"PipelineCouplingInfo",
       [](const Service& s) { return s.PipelineCouplingInfo("c-1").error(); }, "GET",
       "/pipeline-couplings/c-1", "", ""},
      {"PipelineCouplingDelete",
       [](const Service& s) { return s.PipelineCouplingDelete("c-1").error(); }, "DELETE",
       "/pipeline-couplings/c-1", "", ""},
      {"TeamAppCollaboratorCreate",
       [](const Service& s) {
         // Silent is not set here, yet the body has "silent":true: this pins the default of the
         // options struct.
         return s
             .TeamAppCollaboratorCreate("a",
                                        {.Permissions = {"view", "deploy"}, .User = "u@x.test"})
             .error();
       },
       "POST", "/teams/apps/a/collaborators",
       R"({"permissions":["view","deploy"],"silent":true,"user":"u@x.test"})", ""},
      {"TeamAppCollaboratorCreate leaves empty permissions out",
       [](const Service& s) {
         // Together with the entry for TeamAppCollaboratorUpdate this fixes the difference between
         // the two: creation drops an empty list, the update sends [].
         return s.TeamAppCollaboratorCreate("a", {.User = "u@x.test"}).error();
       },
       "POST", "/teams/apps/a/collaborators", R"({"silent":true,"user":"u@x.test"})", ""},
      {"TeamAppCollaboratorInfo",
       [](const Service& s) { return s.TeamAppCollaboratorInfo("a", "c-1").error(); }, "GET",
       "/teams/apps/a/collaborators/c-1", "", ""},
      {"CollaboratorInfo", [](const Service& s) { return s.CollaboratorInfo("a", "c-1").error(); },
       "GET", "/apps/a/collaborators/c-1", "", ""},
      {"TeamAppCollaboratorUpdate sends the permissions also when empty",
       [](const Service& s) { return s.TeamAppCollaboratorUpdate("a", "u@x.test", {}).error(); },
       "PATCH", "/teams/apps/a/collaborators/u@x.test", R"({"permissions":[]})", ""},
      {"TeamAppCollaboratorDelete with a slash kept in its segment",
       [](const Service& s) { return s.TeamAppCollaboratorDelete("a", "u/x@x.test").error(); },
       "DELETE", "/teams/apps/a/collaborators/u%2Fx@x.test", "", ""},
      {"TeamMemberCreateOrUpdate sends federated false",
       [](const Service& s) {
         // Federated is left at its default to show that a false value is still written and not
         // treated as unset.
         return s.TeamMemberCreateOrUpdate("acme", {.Email = "m@x.test", .Role = "member"}).error();
       },
       "PUT", "/teams/acme/members", R"({"email":"m@x.test","federated":false,"role":"member"})",
       ""},
      {"TeamMemberList with the e-mail range",
       [](const Service& s) {
         // The range is passed by pointer and lives in the lambda, which is long enough because
         // the request is finished when the call returns. With just the field set, the header
         // reads "email ..".
         const ListRange range{.Field = "email"};
         return s.TeamMemberList("acme", &range).error();
       },
       "GET", "/teams/acme/members", "", "email ..", "[]"},
      {"TeamMemberDelete",
       [](const Service& s) { return s.TeamMemberDelete("acme", "m@x.test").error(); }, "DELETE",
       "/teams/acme/members/m@x.test", "", ""},
      {"AccountFeatureInfo", [](const Service& s) { return s.AccountFeatureInfo("f").error(); },
       "GET", "/account/features/f", "", ""},
      {"AccountFeatureUpdate sends enabled false",
       [](const Service& s) { return s.AccountFeatureUpdate("f", {.Enabled = false}).error(); },
       "PATCH", "/account/features/f", R"({"enabled":false})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new platform for each case keeps the record of requests separate, which the count of one
    // below depends on.
    CannedPlatform canned(c.answer);
    base::Error err = c.call(canned.service);
    // A failed ASSERT leaves the whole test, so later cases do not run; the trace above tells
    // which case it was. The EXPECT checks let the loop go on.
    ASSERT_FALSE(err) << err.message();
    const auto sent = canned.platform.Requests();
    // Guards the sent[0] accesses below and also shows that the call made one request, with no
    // repeat.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].target, c.target);
    EXPECT_EQ(sent[0].body, c.body);
    // Checked for all cases, so a call without a range must yield an empty value here.
    EXPECT_EQ(sent[0].Header("Range"), c.range);
  }
}

// Covers nulls in a list element, in a nested record and in a number. The bodies also omit members
// such as "created_at", and decoding must still succeed.
TEST(TeamsAndPipelinesCalls, NullsDecodeAsAbsent) {
  CannedPlatform member_platform(
      R"([{"email":"m@x.test","federated":true,"id":"m-1","role":null,
           "two_factor_authentication":true,"user":{"email":"m@x.test","id":"u-1","name":null}}])");
  // Called without a range, which the method allows.
  auto members = member_platform.service.TeamMemberList("acme");
  ASSERT_TRUE(members.ok()) << members.error().message();
  // Must hold before the element is accessed; an empty vector would make [0] undefined.
  ASSERT_EQ(members->size(), 1u);
  EXPECT_EQ((*members)[0].ID, "m-1");
  EXPECT_TRUE((*members)[0].Federated);
  // The two nulls sit at different levels, "role" on the member and "name" inside its user, so
  // both decoders are exercised.
  EXPECT_FALSE((*members)[0].Role.has_value());
  EXPECT_FALSE((*members)[0].User.Name.has_value());

  // A platform has one fixed reply, so a differently shaped answer needs another one.
  CannedPlatform collaborator_platform(
      R"({"app":{"id":"a-1","name":"a"},"id":"c-1","permissions":[{"description":"d","name":"view"}],
          "role":null,"user":{"email":"u@x.test","federated":false,"id":"u-1"}})");
  auto collaborator = collaborator_platform.service.CollaboratorInfo("a", "c-1");
  ASSERT_TRUE(collaborator.ok()) << collaborator.error().message();
  // The values around the null are checked as well, to show that it did not disturb the nested
  // app, user and permission list.
  EXPECT_EQ(collaborator->App.Name, "a");
  EXPECT_EQ(collaborator->User.Email, "u@x.test");
  ASSERT_EQ(collaborator->Permissions.size(), 1u);
  EXPECT_EQ(collaborator->Permissions[0].Name, "view");
  EXPECT_FALSE(collaborator->Role.has_value());

  CannedPlatform team_platform(R"({"id":"t-1","name":"acme","membership_limit":null})");
  auto team = team_platform.service.TeamInfo("acme");
  ASSERT_TRUE(team.ok()) << team.error().message();
  // The limit is an optional double, so null must give no value; a plain number would read as 0
  // and look like a real limit.
  EXPECT_FALSE(team->MembershipLimit.has_value());
}

}  // namespace
}  // namespace apiclient
