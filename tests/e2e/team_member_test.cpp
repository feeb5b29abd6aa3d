// The team member resource and the team data source through the real binary:
// the one PUT of create and update, the single member list request with its
// e-mail range, the exact e-mail match, and the team looked up by name or
// identifier.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/app_extras_fixture.h"
#include "e2e/resource_test.h"
#include "support/fake_platform_state.h"
#include "support/provider_fixture.h"
#include "support/schema_table.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using testsupport::Body;
using testsupport::ErrorSummaries;
using testsupport::RequestLines;
using testsupport::StepRunner;

// Builds the JSON configuration of one member resource. With `federated` left null the key is
// absent; "true" gives the JSON boolean true and any other string gives false.
std::string Member(const std::string& team, const std::string& email, const std::string& role,
                   const char* federated = nullptr) {
  json config = {{"team", team}, {"email", email}, {"role", role}};
  if (federated) config["federated"] = std::string(federated) == "true";
  return config.dump();
}

class TeamMemberTest : public testsupport::ResourceTest {
 public:
  // Every test here starts with a team named "acme" on the platform. Its identifier is copied out
  // inside the callback, so a test can also address the team that way.
  void SetUp() override {
    ResourceTest::SetUp();
    platform_.WithState(
        [&](fake::FakeState& s) { team_id_ = s.EnsureTeam("acme")["id"].get<std::string>(); });
  }
  // Changes the platform's record of the member with this e-mail.
  void ChangeMember(const std::string& email, const std::string& key, const json& value) {
    // The scan does not stop at the first match, so records with this e-mail on several teams
    // would all change, and an unknown address changes nothing. After a change of "email" itself,
    // later calls must pass the new address.
    platform_.WithState([&](fake::FakeState& s) {
      for (auto& [id, m] : s.objects["team-members"]) {
        if (m["email"] == email) m[key] = value;
      }
    });
  }
  std::string team_id_;
};

// `team` and `email` make up the resource's ID, so changing either forces a replacement. `role`
// and `federated` do not, which the in-place changes of the next test depend on.
TEST_F(TeamMemberTest, ServesTheSchemas) {
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      host(), "stratova_team_member",
      {
          {.path = "team", .type = "string", .required = true, .forces_replacement = true},
          {.path = "email", .type = "string", .required = true, .forces_replacement = true},
          {.path = "role", .type = "string", .required = true},
          {.path = "federated", .type = "bool", .optional = true},
      }));
  // The name is the one input; what the platform knows about the team comes back in computed
  // attributes.
  EXPECT_TRUE(testsupport::ServedDataSourceSchemaMatches(
      host(), "stratova_team",
      {
          {.path = "name", .type = "string", .required = true},
          {.path = "default", .type = "bool", .computed = true},
          {.path = "membership_limit", .type = "int", .computed = true},
          {.path = "provisioned_licenses", .type = "bool", .computed = true},
          {.path = "type", .type = "string", .computed = true},
      }));
}

// One runner carries the same member through all the stages, so each stage starts from the state
// the previous one left and their order matters.
TEST_F(TeamMemberTest, LivesThroughCreateInPlaceChangesImportAndDestroy) {
  StepRunner member(host(), "stratova_team_member");
  ASSERT_TRUE(member.Apply({.config = Member("acme", "m@example.com", "member")}));
  EXPECT_EQ(member.Id(), "acme:m@example.com");
  // The configuration did not mention the flag, yet the state holds a definite false, matching the
  // false in the PUT body below.
  EXPECT_FALSE(member.Attr("federated").AsBool());
  const auto created = platform_.Requests();
  EXPECT_THAT(RequestLines(created),
              ElementsAre("PUT /teams/acme/members", "GET /teams/acme/members",
                          "GET /teams/acme/members"));  // the last: the step runner's refresh
  // The comparison is between parsed JSON values, so the order of the keys in the sent body does
  // not matter.
  EXPECT_EQ(Body(created[0]),
            json({{"email", "m@example.com"}, {"federated", false}, {"role", "member"}}));
  EXPECT_EQ(created[1].Header("Range"), "email ..");

  // Role and flag change in place, each with the same PUT carrying the other
  // value unchanged.
  struct Change {
    std::string config;
    json body;
  };
  // The order counts: the first case changes the role while the flag is still unset, and the
  // second keeps "admin" and turns the flag on. Each body therefore differs from the one before it
  // in a single value.
  const Change changes[] = {
      {Member("acme", "m@example.com", "admin"),
       {{"email", "m@example.com"}, {"federated", false}, {"role", "admin"}}},
      {Member("acme", "m@example.com", "admin", "true"),
       {{"email", "m@example.com"}, {"federated", true}, {"role", "admin"}}},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.config);
    // Without this the PUT of the preceding step would still be recorded, and the count below
    // would be 2 instead of 1.
    platform_.ClearRequests();
    ASSERT_TRUE(member.Apply({.config = c.config, .expect_replace = false}));
    const auto puts = platform_.RequestsTo("PUT", "/teams/acme/members");
    ASSERT_THAT(puts, SizeIs(1));
    EXPECT_EQ(Body(puts[0]), c.body);
    EXPECT_EQ(member.Id(), "acme:m@example.com");
  }
  // The loop checked what was sent; these check that the state ended with the values of the last
  // case.
  EXPECT_EQ(member.Attr("role").AsString(), "admin");
  EXPECT_TRUE(member.Attr("federated").AsBool());

  // The import gets nothing but the composite ID, so team and e-mail have to be recovered from its
  // two parts and the rest from the platform.
  ASSERT_TRUE(member.ImportAndVerify({.id = "acme:m@example.com"}));

  platform_.ClearRequests();
  ASSERT_TRUE(member.Destroy());
  // The member is addressed by e-mail in the path, and the full list shows that no lookup comes
  // before the DELETE.
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("DELETE /teams/acme/members/m@example.com"));
  // Looks into the platform's own records, since an emptied state alone would not prove that the
  // member is gone.
  platform_.WithState(
      [](fake::FakeState& s) { EXPECT_THAT(s.objects["team-members"], IsEmpty()); });
}

// The team part of the ID is the team as configured.
TEST_F(TeamMemberTest, ATeamNamedByIdentifierStaysSo) {
  // `team` forces a replacement when it changes. If the provider stored "acme" in place of the
  // configured identifier, state and configuration would disagree although nobody had edited
  // anything.
  StepRunner member(host(), "stratova_team_member");
  ASSERT_TRUE(member.Apply({.config = Member(team_id_, "m@example.com", "viewer")}));
  EXPECT_EQ(member.Id(), team_id_ + ":m@example.com");
  EXPECT_EQ(member.Attr("team").AsString(), team_id_);
  ASSERT_TRUE(member.Destroy());
}

// The member is created once and its record is then altered behind the provider's back. The reads
// all start from the runner's state, and their results go into separate variables.
TEST_F(TeamMemberTest, ReadMatchesTheEmailExactlyAndReadsANullRoleAsEmpty) {
  StepRunner member(host(), "stratova_team_member");
  ASSERT_TRUE(member.Apply({.config = Member("acme", "m@example.com", "member")}));

  // The key stays in the record with a JSON null as its value, which is not the same as a record
  // without a role.
  ChangeMember("m@example.com", "role", nullptr);
  // A read can succeed as a call and still report errors: ok() covers the call, the diagnostics
  // cover what the provider found. Both are checked for that reason.
  auto null_role = testsupport::ReadResource(host(), "stratova_team_member", member.state());
  ASSERT_TRUE(null_role.ok()) << null_role.error().message();
  EXPECT_THAT(ErrorSummaries(null_role->diagnostics), IsEmpty());
  EXPECT_EQ(null_role->state.GetAttr("role").AsString(), "");

  // A record whose e-mail differs only in case is another member's.
  ChangeMember("m@example.com", "email", "M@example.com");
  // Cleared so that the list below shows this read alone: a failed match costs one GET and is not
  // followed by another.
  platform_.ClearRequests();
  auto other_case = testsupport::ReadResource(host(), "stratova_team_member", member.state());
  ASSERT_TRUE(other_case.ok()) << other_case.error().message();
  EXPECT_THAT(ErrorSummaries(other_case->diagnostics),
              ElementsAre("Could not find member record for m@example.com on team acme"));
  EXPECT_THAT(RequestLines(platform_.Requests()), ElementsAre("GET /teams/acme/members"));

  // A record without an identifier is not taken.
  ChangeMember("M@example.com", "email", "m@example.com");
  // The e-mail was put back first, under its altered spelling, so the empty identifier is the one
  // thing left that can prevent the match.
  ChangeMember("m@example.com", "id", "");
  auto no_id = testsupport::ReadResource(host(), "stratova_team_member", member.state());
  ASSERT_TRUE(no_id.ok()) << no_id.error().message();
  EXPECT_THAT(ErrorSummaries(no_id->diagnostics),
              ElementsAre("Could not find member record for m@example.com on team acme"));
}

// The platform answers a page of members; one beyond it is not found.
TEST_F(TeamMemberTest, MembersBeyondTheFirstAnswerAreNotSearched) {
  // Seeds 201 members directly into the platform's state, without any PUT: a000 to a199 and then
  // z, which is the last of them by e-mail.
  platform_.WithState([](fake::FakeState& s) {
    const std::string team = s.FindTeam("acme")->at("id");
    for (int i = 0; i <= 200; ++i) {
      char email[32];
      // The addresses take 16 characters at most, so they fit the buffer with the terminator. For
      // i = 200 the format has no conversion, and the surplus argument is ignored.
      std::snprintf(email, sizeof email, i < 200 ? "a%03d@example.com" : "z@example.com", i);
      const std::string id = fake::FakeState::NewID();
      // A record is stored under the same identifier it carries in "id", and "team" holds the
      // team's identifier, not its name.
      s.objects["team-members"][id] = {
          {"email", email}, {"federated", false}, {"id", id}, {"role", "member"}, {"team", team}};
    }
  });
  platform_.ClearRequests();
  StepRunner member(host(), "stratova_team_member");
  ASSERT_TRUE(member.ImportAndVerify(
      {.id = "acme:z@example.com", .expect_error = "Could not find member record"}));
  EXPECT_THAT(ErrorSummaries(member.diagnostics()),
              ElementsAre("Could not find member record for z@example.com on team acme"));
  const auto requests = platform_.Requests();
  // The member does exist on the platform, but the provider does not ask for a further page; the
  // error follows from the first answer.
  EXPECT_THAT(RequestLines(requests), ElementsAre("GET /teams/acme/members"));
  EXPECT_EQ(requests.at(0).Header("Range"), "email ..");

  // One within the first answer is found.
  StepRunner first(host(), "stratova_team_member");
  // The seeded record has the role "member", so "admin" in the state shows the effect of this
  // apply and not of the seed.
  ASSERT_TRUE(first.Apply({.config = Member("acme", "a000@example.com", "admin")}));
  EXPECT_EQ(first.Attr("role").AsString(), "admin");
}

// Goes through the failures of create, destroy and import. Errors of the platform appear as the
// method, the full URL and the platform's message, so the expected texts are built from its base
// URL.
TEST_F(TeamMemberTest, FailuresAreThePlatformsOrTheCompositeIDs) {
  const std::string url = platform_.URL();
  StepRunner bad_role(host(), "stratova_team_member");
  ASSERT_TRUE(bad_role.Apply(
      {.config = Member("acme", "m@example.com", "chief"), .expect_error = "Role is not valid."}));
  EXPECT_THAT(ErrorSummaries(bad_role.diagnostics()),
              ElementsAre("Put " + url + "/teams/acme/members: Role is not valid."));
  // A refused create leaves no state behind, so there is nothing for a later run to refresh or
  // destroy.
  EXPECT_TRUE(bad_role.state().IsNull());

  StepRunner no_team(host(), "stratova_team_member");
  // The unknown team is reported by the PUT itself, not by an earlier lookup of the team.
  ASSERT_TRUE(no_team.Apply({.config = Member("nope", "m@example.com", "member"),
                             .expect_error = "Couldn't find that team."}));
  EXPECT_THAT(ErrorSummaries(no_team.diagnostics()),
              ElementsAre("Put " + url + "/teams/nope/members: Couldn't find that team."));

  StepRunner member(host(), "stratova_team_member");
  ASSERT_TRUE(member.Apply({.config = Member("acme", "m@example.com", "member")}));
  // The fault is set after the create has succeeded and names the member's own path, so it strikes
  // the destroy.
  platform_.FailOnce("DELETE", "/teams/acme/members/m@example.com", 403, "forbidden",
                     "Only admins may remove members.");
  EXPECT_FALSE(member.Destroy());
  EXPECT_THAT(ErrorSummaries(member.diagnostics()),
              ElementsAre("Delete " + url +
                          "/teams/acme/members/m@example.com: Only admins may remove members."));

  // "acme" has no colon and yields one part instead of two. The message names no method or URL,
  // unlike the platform's errors above; the second import has both parts and fails at the search.
  StepRunner import(host(), "stratova_team_member");
  ASSERT_TRUE(import.ImportAndVerify({.id = "acme", .expect_error = "requires two parts"}));
  EXPECT_THAT(
      ErrorSummaries(import.diagnostics()),
      ElementsAre("error: Import composite ID requires two parts separated by colon, eg x:y"));
  ASSERT_TRUE(import.ImportAndVerify(
      {.id = "acme:nobody@example.com", .expect_error = "Could not find member record"}));
  EXPECT_THAT(ErrorSummaries(import.diagnostics()),
              ElementsAre("Could not find member record for nobody@example.com on team acme"));
}

// Gives the data source tests a suite of their own, without the "acme" team that TeamMemberTest
// sets up.
class TeamDataSourceTest : public testsupport::ResourceTest {};

TEST_F(TeamDataSourceTest, ReadsATeamByNameOrIdentifier) {
  std::string limited_id, unlimited_id;
  platform_.WithState([&](fake::FakeState& s) {
    json& limited = s.EnsureTeam("limited");
    // Stored as a floating-point number on purpose: the attribute must still read as the integer
    // 25.
    limited["membership_limit"] = 25.0;
    limited["default"] = true;
    limited["provisioned_licenses"] = true;
    limited["type"] = "enterprise";
    // The identifier is copied before the next EnsureTeam call, so the reference `limited` is not
    // used after the state may have grown.
    limited_id = limited["id"];
    unlimited_id = s.EnsureTeam("unlimited")["id"];
  });
  struct Case {
    std::string given;
    std::string id;
    std::string name;
  };
  // Both spellings must lead to the same team. In the second case the name read back, "limited",
  // differs from the identifier that was given.
  const Case cases[] = {
      {"limited", limited_id, "limited"},
      {limited_id, limited_id, "limited"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    framework::Value team;
    ASSERT_TRUE(host().ReadDataSource("stratova_team", json({{"name", c.given}}).dump(), &team, "",
                                      {"name"}));
    EXPECT_EQ(team.GetAttr("id").AsString(), c.id);
    EXPECT_EQ(team.GetAttr("name").AsString(), c.name);
    EXPECT_TRUE(team.GetAttr("default").AsBool());
    EXPECT_EQ(team.GetAttr("membership_limit").AsInt(), 25);
    EXPECT_TRUE(team.GetAttr("provisioned_licenses").AsBool());
    EXPECT_EQ(team.GetAttr("type").AsString(), "enterprise");
  }

  // No limit: the attribute stays empty.
  framework::Value unlimited;
  ASSERT_TRUE(host().ReadDataSource("stratova_team", R"({"name": "unlimited"})", &unlimited));
  EXPECT_EQ(unlimited.GetAttr("id").AsString(), unlimited_id);
  // Null and not 0, so a team without a limit can be told apart from one whose limit is zero.
  EXPECT_TRUE(unlimited.GetAttr("membership_limit").IsNull());
  EXPECT_FALSE(unlimited.GetAttr("default").AsBool());
  EXPECT_EQ(unlimited.GetAttr("type").AsString(), "team");

  ASSERT_TRUE(host().ReadDataSource("stratova_team", R"({"name": "nope"})", nullptr,
                                    "Couldn't find that team."));
  // The lookup puts the given name straight into the path, and the platform's own message is
  // passed on behind method and URL.
  EXPECT_THAT(ErrorSummaries(host().diagnostics()),
              ElementsAre("Get " + platform_.URL() + "/teams/nope: Couldn't find that team."));
}

// Only the integer part of the limit is kept; a limit no integer can hold
// leaves the attribute empty instead of failing the read.
TEST_F(TeamDataSourceTest, TheMembershipLimitIsItsIntegerPart) {
  struct Case {
    json limit;
    std::optional<int64_t> read;
  };
  // The fraction is cut toward zero: 12.9 gives 12 and -3.5 gives -3, where rounding down would
  // give -4. 1e300 is far above the largest int64_t, about 9.2e18, so nullopt stands for a null
  // attribute.
  const Case cases[] = {
      {json(12.9), 12}, {json(-3.5), -3}, {json(7), 7}, {json(1e300), std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit.dump());
    // The same team gets a new limit before each read, so the passes differ in nothing but this
    // value.
    platform_.WithState(
        [&](fake::FakeState& s) { s.EnsureTeam("t")["membership_limit"] = c.limit; });
    framework::Value team;
    ASSERT_TRUE(host().ReadDataSource("stratova_team", R"({"name": "t"})", &team));
    // AsInt is called just for the cases that expect a number; the other branch checks for null
    // instead.
    if (c.read) {
      EXPECT_EQ(team.GetAttr("membership_limit").AsInt(), *c.read);
    } else {
      EXPECT_TRUE(team.GetAttr("membership_limit").IsNull());
    }
  }
}

}  // namespace
