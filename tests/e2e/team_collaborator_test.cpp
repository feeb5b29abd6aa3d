// The team collaborator resource through the real binary: the create with its
// silent flag, the two lookups of every read and their gathered errors, the
// permission update in partial mode, the delete and its confirmation (on a
// fake clock), and the import by app and collaborator key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/app_extras_fixture.h"
#include "e2e/resource_test.h"
#include "support/fake_clock.h"
#include "support/fake_platform_state.h"
#include "support/provider_fixture.h"
#include "support/schema_table.h"
#include "support/step_runner.h"

namespace {

using namespace std::chrono_literals;
using framework::Value;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAre;
using testsupport::Body;
using testsupport::ErrorSummaries;
using testsupport::RequestLines;
using testsupport::StepRunner;

// The provider uses this address in the paths of its PATCH and DELETE calls, while its reads use
// the collaborator's identifier. Expected paths below spell it out, so the two must change
// together.
constexpr char kEmail[] = "dev@example.com";

// The names of a JSON list of strings, sorted: a set's order is its own.
std::vector<std::string> Sorted(const json& names) {
  std::vector<std::string> out = names.get<std::vector<std::string>>();
  std::sort(out.begin(), out.end());
  return out;
}
// The same for a set attribute taken from the state, so that both sides of a comparison are in one
// order.
std::vector<std::string> Sorted(const Value& set) {
  std::vector<std::string> out = set.AsStringList();
  std::sort(out.begin(), out.end());
  return out;
}

// The state with one attribute replaced.
Value WithAttr(const Value& state, const std::string& name, Value value) {
  std::map<std::string, Value> attributes;
  for (const auto& [key, unused] : state.type().Attributes()) {
    attributes.emplace(key, key == name ? value : state.GetAttr(key));
  }
  return Value::Object(state.type(), std::move(attributes));
}

// The platform's permission names of the collaborator, sorted.
std::vector<std::string> PlatformPermissions(fake::FakePlatform& platform, const std::string& id) {
  std::vector<std::string> names;
  platform.WithState([&](fake::FakeState& s) {
    for (const auto& p : s.objects["collaborators"][id]["permissions"]) names.push_back(p["name"]);
  });
  std::sort(names.begin(), names.end());
  return names;
}

std::string Config(const std::string& app, const std::string& permissions) {
  return R"({"app": ")" + app + R"(", "email": ")" + kEmail + R"(", "permissions": )" +
         permissions + "}";
}

class TeamCollaboratorTest : public testsupport::ResourceTest {
 public:
  void SetUp() override {
    ResourceTest::SetUp();
    // The last argument puts the app in a team, without which the platform refuses collaborators;
    // the "personal-app" of a later test is created without it.
    app_id_ = platform_.CreateApp("team-app", "us", "acme");
    // The tests compare whole lists of requests, so the list has to be empty when they start.
    platform_.ClearRequests();
  }
  // The app's identifier, as opposed to its name "team-app". The provider accepts either, and
  // tests use this one to check that the name is what ends up in the state.
  std::string app_id_;
};

TEST_F(TeamCollaboratorTest, ServesItsSchema) {
  // Only "app" and "email" force a replacement. The permissions do not, which is why the tests
  // below can expect them to change in place.
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      host(), "stratova_team_collaborator",
      {
          {.path = "app", .type = "string", .required = true, .forces_replacement = true},
          {.path = "email", .type = "string", .required = true, .forces_replacement = true},
          {.path = "permissions",
           .type = "set(string)",
           .required = true,
           .min_items = 1,
           .max_items = 4},
      }));
}

TEST_F(TeamCollaboratorTest, LivesThroughCreateUpdateImportAndDestroy) {
  StepRunner collaborator(host(), "stratova_team_collaborator");
  ASSERT_TRUE(collaborator.Apply({.config = Config("team-app", R"(["view", "deploy"])")}));
  const std::string id = collaborator.Id();
  const auto created = platform_.Requests();
  ASSERT_THAT(created, SizeIs(5));
  EXPECT_THAT(RequestLines(created), ElementsAre("POST /teams/apps/team-app/collaborators",
                                                 "GET /teams/apps/team-app/collaborators/" + id,
                                                 "GET /apps/team-app/collaborators/" + id,
                                                 // The step runner's refresh.
                                                 "GET /teams/apps/team-app/collaborators/" + id,
                                                 "GET /apps/team-app/collaborators/" + id));
  json body = Body(created[0]);
  EXPECT_THAT(Sorted(body["permissions"]), ElementsAre("deploy", "view"));
  body.erase("permissions");
  EXPECT_EQ(body, json({{"silent", true}, {"user", kEmail}}));
  EXPECT_EQ(collaborator.Attr("app").AsString(), "team-app");
  EXPECT_EQ(collaborator.Attr("email").AsString(), kEmail);
  EXPECT_TRUE(provider_.process().WaitForStderr(
      "[DEBUG] Creating Stratova Team Collaborator: [dev@example.com]\n"));
  EXPECT_TRUE(provider_.process().WaitForStderr("[INFO] New Collaborator ID: " + id + "\n"));

  // The permissions change in place, sent in full under the e-mail.
  platform_.ClearRequests();
  ASSERT_TRUE(collaborator.Apply(
      {.config = Config("team-app", R"(["view", "deploy", "operate"])"), .expect_replace = false}));
  EXPECT_EQ(collaborator.Id(), id);
  const auto updates =
      platform_.RequestsTo("PATCH", "/teams/apps/team-app/collaborators/dev@example.com");
  ASSERT_THAT(updates, SizeIs(1));
  EXPECT_THAT(Sorted(Body(updates[0])["permissions"]), ElementsAre("deploy", "operate", "view"));
  EXPECT_THAT(PlatformPermissions(platform_, id), ElementsAre("deploy", "operate", "view"));
  EXPECT_TRUE(provider_.process().WaitForStderr(
      "[DEBUG] Updating Stratova Team Collaborator: [dev@example.com]\n"));

  // Imported by the app and the identifier, or the e-mail: the resource ID
  // is the collaborator's identifier either way.
  ASSERT_TRUE(collaborator.ImportAndVerify({.id = "team-app:" + id}));
  ASSERT_TRUE(collaborator.ImportAndVerify({.id = std::string("team-app:") + kEmail}));
  EXPECT_EQ(collaborator.imported().GetAttr("id").AsString(), id);
  // By the app's ID, the app stays so, as a read keeps it; configured by
  // name, as the import note advises, it plans no replacement.
  ASSERT_TRUE(collaborator.ImportAndVerify({.id = app_id_ + ":" + id, .ignore = {"app"}}));
  EXPECT_EQ(collaborator.imported().GetAttr("app").AsString(), app_id_);
  EXPECT_TRUE(
      testsupport::ShowsImportGap(host(), "stratova_team_collaborator", collaborator.imported(),
                                  {.attribute = "app",
                                   .config = Config("team-app", R"(["view", "deploy", "operate"])"),
                                   .advised = Config(app_id_, R"(["view", "deploy", "operate"])"),
                                   .note_names = "`app`"}));

  // Delete by e-mail, then one lookup that no longer finds it.
  platform_.ClearRequests();
  ASSERT_TRUE(collaborator.Destroy());
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("DELETE /teams/apps/team-app/collaborators/dev@example.com",
                          "GET /teams/apps/team-app/collaborators/" + id));
  EXPECT_TRUE(provider_.process().WaitForStderr("[INFO] Deleting Stratova Team Collaborator: [" +
                                                id + "]\n"));
  EXPECT_TRUE(provider_.process().WaitForStderr(
      "[INFO] Begin checking if [dev@example.com] has been deleted\n"));
  EXPECT_TRUE(provider_.process().WaitForStderr(
      "[INFO] Is error nil when GET#show team collaborator? false\n"));
  platform_.WithState(
      [](fake::FakeState& s) { EXPECT_THAT(s.objects["collaborators"], IsEmpty()); });
}

TEST_F(TeamCollaboratorTest, PermissionSetsOfZeroOrFiveAreRefusedBeforeAnyCall) {
  struct Case {
    const char* permissions;
    const char* error;  // empty: valid
  };
  // Both limits are inclusive: the cases stand on each side of them, with 0 and 5 refused and 1
  // and 4 accepted.
  const Case cases[] = {
      {R"([])", "permissions: attribute supports 1 item as a minimum, config has 0 declared"},
      {R"(["view"])", ""},
      {R"(["view", "deploy", "operate", "manage"])", ""},
      {R"(["view", "deploy", "operate", "manage", "admin"])",
       "permissions: attribute supports 4 item maximum, config has 5 declared"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.permissions);
    auto diagnostics = testsupport::ValidateResource(host(), "stratova_team_collaborator",
                                                     Config("team-app", c.permissions));
    ASSERT_TRUE(diagnostics.ok()) << diagnostics.error().message();
    // Wrapped in a std::string to compare the text; comparing the two character pointers would not
    // do that.
    if (std::string(c.error).empty()) {
      EXPECT_THAT(ErrorSummaries(*diagnostics), IsEmpty());
    } else {
      EXPECT_THAT(ErrorSummaries(*diagnostics), ElementsAre(c.error));
    }
  }
  // The same refusal through a full apply. The request list has been filling since SetUp, so
  // finding it empty covers the validations above as well.
  StepRunner refused(host(), "stratova_team_collaborator");
  ASSERT_TRUE(refused.Apply({.config = Config("team-app", "[]"), .expect_error = "as a minimum"}));
  EXPECT_THAT(RequestLines(platform_.Requests()), IsEmpty());
}

// Both lookups are made whatever the first one's outcome; every failure is
// in the message.
TEST_F(TeamCollaboratorTest, ReadMakesBothLookupsAndGathersTheirErrors) {
  StepRunner collaborator(host(), "stratova_team_collaborator");
  // The collaborator is created before any fault is set, because the create ends with the same two
  // lookups and would use the faults up.
  ASSERT_TRUE(collaborator.Apply({.config = Config("team-app", R"(["view"])")}));
  const std::string id = collaborator.Id();
  const std::string url = platform_.URL();
  // Neither path is a prefix of the other, since one starts with "/teams" and the other with
  // "/apps". A fault on one lookup therefore leaves the other alone.
  const std::string team_path = "/teams/apps/team-app/collaborators/" + id;
  const std::string app_path = "/apps/team-app/collaborators/" + id;

  struct Case {
    const char* name;
    bool team_lookup_fails;
    bool app_lookup_fails;
    std::string error;
  };
  // The expected texts fix the format of the gathered errors: a count with "error" or "errors",
  // one line per failure starting with a tab and an asterisk, in the order of the calls, and an
  // empty line at the end.
  const Case cases[] = {
      {"the first fails", true, false,
       "[ERROR] Error retrieving team collaborator: 1 error occurred:\n\t* Get " + url + team_path +
           ": Team service unavailable.\n\n"},
      {"the second fails", false, true,
       "[ERROR] Error retrieving team collaborator: 1 error occurred:\n\t* Get " + url + app_path +
           ": App service unavailable.\n\n"},
      {"both fail", true, true,
       "[ERROR] Error retrieving team collaborator: 2 errors occurred:\n\t* Get " + url +
           team_path + ": Team service unavailable.\n\t* Get " + url + app_path +
           ": App service unavailable.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.team_lookup_fails) {
      // Each fault serves one request, and both lookups are made in every case, so none is left
      // over for the next round.
      platform_.FailOnce("GET", team_path, 503, "unavailable", "Team service unavailable.");
    }
    if (c.app_lookup_fails) {
      platform_.FailOnce("GET", app_path, 503, "unavailable", "App service unavailable.");
    }
    platform_.ClearRequests();
    // The result goes into its own variable and the runner's state is the input each time, so a
    // failed read in one case does not change where the next one starts.
    auto read =
        testsupport::ReadResource(host(), "stratova_team_collaborator", collaborator.state());
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_THAT(ErrorSummaries(read->diagnostics), ElementsAre(c.error));
    // Both requests appear even when the first fails, which a read that stopped at the first error
    // would not show.
    EXPECT_THAT(RequestLines(platform_.Requests()),
                ElementsAre("GET " + team_path, "GET " + app_path));
  }

  // Removed outside the host: the read fails instead of dropping it.
  platform_.WithState([](fake::FakeState& s) { s.objects["collaborators"].clear(); });
  auto gone = testsupport::ReadResource(host(), "stratova_team_collaborator", collaborator.state());
  ASSERT_TRUE(gone.ok()) << gone.error().message();
  // A missing collaborator gets no special treatment: both "not found" answers are gathered like
  // other failures.
  EXPECT_THAT(
      ErrorSummaries(gone->diagnostics),
      ElementsAre("[ERROR] Error retrieving team collaborator: 2 errors occurred:\n\t* Get " + url +
                  team_path + ": Couldn't find that collaborator.\n\t* Get " + url + app_path +
                  ": Couldn't find that collaborator.\n\n"));
}

// `app` given as the app's ID stays so through every read, so a collaborator
// configured that way plans no replacement, which would take the user's
// access away between the delete and the new create.
TEST_F(TeamCollaboratorTest, AnAppGivenByItsIDStaysSo) {
  StepRunner collaborator(host(), "stratova_team_collaborator");
  ASSERT_TRUE(collaborator.Apply({.config = Config(app_id_, R"(["view"])")}));
  const std::string id = collaborator.Id();
  EXPECT_EQ(collaborator.Attr("app").AsString(), app_id_);
  // The second lookup of a read uses the name the first one reported.
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("POST /teams/apps/" + app_id_ + "/collaborators",
                          "GET /teams/apps/" + app_id_ + "/collaborators/" + id,
                          "GET /apps/team-app/collaborators/" + id,
                          "GET /teams/apps/" + app_id_ + "/collaborators/" + id,
                          "GET /apps/team-app/collaborators/" + id));

  // A refused permission change is proposed again, in place.
  const std::string path = "/teams/apps/" + app_id_ + "/collaborators/dev@example.com";
  platform_.FailOnce("PATCH", path, 403, "forbidden", "You may not manage this app.");
  ASSERT_TRUE(collaborator.Apply(
      {.config = Config(app_id_, R"(["view", "deploy"])"), .expect_error = "may not manage"}));
  auto again = testsupport::PlanResource(host(), "stratova_team_collaborator", collaborator.state(),
                                         Config(app_id_, R"(["view", "deploy"])"));
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_THAT(again->requires_replace, IsEmpty());
  ASSERT_TRUE(collaborator.Apply(
      {.config = Config(app_id_, R"(["view", "deploy"])"), .expect_replace = false}));
  EXPECT_EQ(collaborator.Id(), id);
  EXPECT_THAT(PlatformPermissions(platform_, id), ElementsAre("deploy", "view"));

  // A state holding the ID keeps it; one holding the name keeps the name.
  for (const std::string& held : {app_id_, std::string("team-app")}) {
    SCOPED_TRACE(held);
    auto read =
        testsupport::ReadResource(host(), "stratova_team_collaborator",
                                  WithAttr(collaborator.state(), "app", Value::String(held)));
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_THAT(ErrorSummaries(read->diagnostics), IsEmpty());
    EXPECT_EQ(read->state.GetAttr("app").AsString(), held);
  }

  platform_.ClearRequests();
  ASSERT_TRUE(collaborator.Destroy());
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("DELETE " + path, "GET /teams/apps/" + app_id_ + "/collaborators/" + id));
}

TEST_F(TeamCollaboratorTest, AFailedUpdateKeepsThePreviousPermissions) {
  StepRunner collaborator(host(), "stratova_team_collaborator");
  ASSERT_TRUE(collaborator.Apply({.config = Config("team-app", R"(["view"])")}));
  const std::string path = "/teams/apps/team-app/collaborators/dev@example.com";
  // The fault is set after the create and matches only PATCH, so it hits the update and not the
  // reads around it.
  platform_.FailOnce("PATCH", path, 403, "forbidden", "You may not manage this app.");
  ASSERT_TRUE(collaborator.Apply({.config = Config("team-app", R"(["view", "manage"])"),
                                  .expect_error = "You may not manage this app."}));
  // The platform's error comes through without a prefix of the resource's own, unlike the errors
  // of the read and the delete.
  EXPECT_THAT(ErrorSummaries(collaborator.diagnostics()),
              ElementsAre("Patch " + platform_.URL() + path + ": You may not manage this app."));
  // The state must keep the old set. Had it recorded "manage" in spite of the error, the next run
  // would see no difference and never send the change.
  EXPECT_THAT(Sorted(collaborator.Attr("permissions")), ElementsAre("view"));
  EXPECT_THAT(PlatformPermissions(platform_, collaborator.Id()), ElementsAre("view"));

  // The next run applies the change.
  ASSERT_TRUE(collaborator.Apply({.config = Config("team-app", R"(["view", "manage"])")}));
  // The fault was used up by the first attempt, so the same configuration now goes through.
  EXPECT_THAT(Sorted(collaborator.Attr("permissions")), ElementsAre("manage", "view"));
  ASSERT_TRUE(collaborator.Destroy());
}

TEST_F(TeamCollaboratorTest, CreateDeleteAndImportFailures) {
  const std::string url = platform_.URL();
  // Created without a team, so the platform turns the collaborator's POST down.
  platform_.CreateApp("personal-app");
  StepRunner refused(host(), "stratova_team_collaborator");
  ASSERT_TRUE(refused.Apply(
      {.config = Config("personal-app", R"(["view"])"), .expect_error = "belong to a team"}));
  EXPECT_THAT(ErrorSummaries(refused.diagnostics()),
              ElementsAre("Post " + url +
                          "/teams/apps/personal-app/collaborators: App must belong to a team."));
  // Nothing was created, so no state may be left for a resource that does not exist.
  EXPECT_TRUE(refused.state().IsNull());

  StepRunner collaborator(host(), "stratova_team_collaborator");
  ASSERT_TRUE(collaborator.Apply({.config = Config("team-app", R"(["view"])")}));
  const std::string path = "/teams/apps/team-app/collaborators/dev@example.com";
  // The delete call itself is refused, so the error is the platform's answer and not the one given
  // when the confirmation runs out of time.
  platform_.FailOnce("DELETE", path, 403, "forbidden", "You may not manage this app.");
  EXPECT_FALSE(collaborator.Destroy());
  EXPECT_THAT(ErrorSummaries(collaborator.diagnostics()),
              ElementsAre("error deleting Team Collaborator: Delete " + url + path +
                          ": You may not manage this app."));

  StepRunner import(host(), "stratova_team_collaborator");
  // An ID without a colon already fails in the import here, whereas the VPN connection's import
  // takes such an ID and fails at the first read.
  ASSERT_TRUE(import.ImportAndVerify({.id = "team-app", .expect_error = "requires two parts"}));
  EXPECT_THAT(
      ErrorSummaries(import.diagnostics()),
      ElementsAre("error: Import composite ID requires two parts separated by colon, eg x:y"));
  // The error shows which lookup the import uses for the second part of the ID: the one under
  // "/apps", not the one under "/teams/apps".
  ASSERT_TRUE(import.ImportAndVerify(
      {.id = "team-app:nobody@example.com", .expect_error = "Couldn't find that collaborator."}));
  EXPECT_THAT(ErrorSummaries(import.diagnostics()),
              ElementsAre("Get " + url +
                          "/apps/team-app/collaborators/nobody@example.com: Couldn't find that "
                          "collaborator."));
}

// The delete's confirmation, on a fake clock: a collaborator still reported
// is looked up again for 10 seconds; any failed lookup counts as gone.
class TeamCollaboratorDeleteTest : public testsupport::FakeClockResourceTest {
 public:
  void SetUp() override {
    FakeClockResourceTest::SetUp();
    platform_.CreateApp("team-app", "us", "acme");
  }

  // The collaborator's GET under the team app answers as if it still existed,
  // `count` times (negative: for ever).
  void KeepReporting(const std::string& id, int count) {
    json answer;
    // The answer is a copy of the stored record, so this must be called after the create and
    // before the destroy, while the record still exists.
    platform_.WithState([&](fake::FakeState& s) { answer = s.objects["collaborators"][id]; });
    // The prefix holds the identifier and the method is GET, so the DELETE, which goes by e-mail,
    // still reaches the platform and really removes the record.
    platform_.AddFault({.method = "GET",
                        .path_prefix = "/teams/apps/team-app/collaborators/" + id,
                        .count = count,
                        .reply = {.status = 200, .body = answer.dump()}});
  }
  // Counts from the last ClearRequests, so a test clears the list just before its destroy to leave
  // out the lookups of the create.
  std::vector<std::string> Lookups(const std::string& id) {
    return RequestLines(platform_.RequestsTo("GET", "/teams/apps/team-app/collaborators/" + id));
  }
};

TEST_F(TeamCollaboratorDeleteTest, StillReportedAfterTenSecondsFailsTheDelete) {
  StepRunner collaborator(host(), "stratova_team_collaborator");
  ASSERT_TRUE(collaborator.Apply({.config = Config("team-app", R"(["view"])")}));
  const std::string id = collaborator.Id();
  KeepReporting(id, -1);
  platform_.ClearRequests();
  // The create and its refresh may have slept on this clock too; only the sleeps added after this
  // point belong to the delete.
  const auto sleeps_before = clock().Sleeps().size();
  EXPECT_FALSE(collaborator.Destroy());
  EXPECT_THAT(ErrorSummaries(collaborator.diagnostics()),
              ElementsAre("[ERROR] Team collaborator [dev@example.com] still exists on [team-app] "
                          "after checking several times"));
  // Attempts at about 0, 0.5, 1.5, 3.5 and 7.5 seconds, then the time-out.
  const auto sleeps = clock().Sleeps();
  // The gaps between attempts are 0.5, 1, 2 and 4 seconds, which add up to 7.5. Another doubling
  // would end at 15.5, past the limit, so the total shows that the wait is cut off at about 10
  // seconds instead.
  base::Duration slept{};
  for (size_t i = sleeps_before; i < sleeps.size(); ++i) slept += sleeps[i];
  EXPECT_GE(slept, 10s);
  EXPECT_LT(slept, 11s);
  EXPECT_THAT(Lookups(id), SizeIs(5));
  // One warning for each of the five lookups that still found the collaborator. The first is
  // checked in full, the others only for being there.
  EXPECT_THAT(provider_.log().LinesStartingWith("[WARNING] Team collaborator"),
              ElementsAre("[WARNING] Team collaborator [dev@example.com] exists after deletion. "
                          "Checking again",
                          testing::_, testing::_, testing::_, testing::_));
  // "true" is the opposite of the ordinary delete's log line: the lookup returned no error, so the
  // collaborator counts as still existing.
  EXPECT_TRUE(
      provider_.log().Contains("[INFO] Is error nil when GET#show team collaborator? true"));
}

TEST_F(TeamCollaboratorDeleteTest, GoneOnALaterLookupEndsTheDelete) {
  StepRunner collaborator(host(), "stratova_team_collaborator");
  ASSERT_TRUE(collaborator.Apply({.config = Config("team-app", R"(["view"])")}));
  const std::string id = collaborator.Id();
  // The first two lookups get the copied record. The third reaches the platform, where the record
  // is gone, and its "not found" ends the wait: three lookups in all.
  KeepReporting(id, 2);
  platform_.ClearRequests();
  ASSERT_TRUE(collaborator.Destroy());
  EXPECT_THAT(Lookups(id), SizeIs(3));
}

// The delete call succeeds but leaves the collaborator; a lookup that fails
// for another reason than "not found" still ends the delete as done.
TEST_F(TeamCollaboratorDeleteTest, AnyLookupErrorCountsAsDeleted) {
  StepRunner collaborator(host(), "stratova_team_collaborator");
  ASSERT_TRUE(collaborator.Apply({.config = Config("team-app", R"(["view"])")}));
  const std::string id = collaborator.Id();
  // Answers in the platform's place with a success, so the record is never removed and the
  // provider has no sign of that.
  platform_.AddFault({.method = "DELETE",
                      .path_prefix = "/teams/apps/team-app/collaborators/",
                      .reply = {.status = 200, .body = "{}"}});
  platform_.FailOnce("GET", "/teams/apps/team-app/collaborators/" + id, 500, "internal_error",
                     "Internal server error.");
  platform_.ClearRequests();
  ASSERT_TRUE(collaborator.Destroy());
  // The status 500 is taken as "gone" at once, with no retry.
  EXPECT_THAT(Lookups(id), SizeIs(1));
  // Uses count() because it only looks; operator[] on a standard map would add the entry whose
  // presence is being checked.
  platform_.WithState(
      [&](fake::FakeState& s) { EXPECT_EQ(s.objects["collaborators"].count(id), 1u); });
}

}  // namespace
