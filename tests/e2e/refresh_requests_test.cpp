// What a refresh asks of the platform, type by type, through the real binary:
// every request it makes, none of them twice (the existence check's answer
// serves the read), and the lookups that need nothing of each other's
// answers made at once: the platform answers them only when all have
// arrived. The data sources' reads likewise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "e2e/resource_test.h"
#include "support/fake_platform.h"
#include "support/provider_fixture.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using testsupport::InSteps;
using testsupport::RequestLines;
using testsupport::RequestSteps;
using testsupport::Step;
using testsupport::StepRunner;

class RefreshRequestsTest : public testsupport::ResourceTest {
 public:
  // Tells the platform to answer the step of `steps` that holds several
  // requests (a plan has one at most) only once all of them have arrived.
  void AnswerTheLookupsTogether(const RequestSteps& steps) {
    together_ = false;
    platform_.AnswerTogether({});
    for (const std::vector<std::string>& step : steps) {
      if (step.size() > 1) {
        platform_.AnswerTogether(step);
        together_ = true;
      }
    }
  }

  // Every request of `lines` in `steps`, none twice, those of one step met.
  ::testing::AssertionResult MadeAsPlanned(const std::vector<std::string>& lines,
                                           const RequestSteps& steps) {
    if (auto in_steps = InSteps(lines, steps); !in_steps) return in_steps;
    if (std::set<std::string>(lines.begin(), lines.end()).size() != lines.size()) {
      return ::testing::AssertionFailure() << "a request was made twice";
    }
    if (together_ && !platform_.MetTogether()) {
      return ::testing::AssertionFailure() << "the lookups of one step were not made at once";
    }
    return ::testing::AssertionSuccess();
  }

 private:
  bool together_ = false;
};

TEST_F(RefreshRequestsTest, EachTypeFetchesEachRecordOnceAndItsIndependentLookupsAtOnce) {
  const std::string home_id = platform_.CreateApp("r-home");
  platform_.CreateApp("r-team-app", "us", "acme");
  platform_.CreateSpace("r-sp");
  const std::string pipeline_id = platform_.CreatePipeline("r-delivery");

  struct Case {
    const char* type;
    std::string config;
    // The refresh's requests, from the state the apply left.
    std::function<RequestSteps(const StepRunner&)> plan;
  };
  const std::vector<Case> cases = {
      // The existence check's answer is the app record; buildpacks and
      // config vars need only the name.
      {"stratova_app", R"({"name": "r-app", "region": "us", "config_vars": {"A": "1"}})",
       [](const StepRunner&) -> RequestSteps {
         return {{"GET /apps/r-app"},
                 {"GET /apps/r-app/buildpack-installations", "GET /apps/r-app/config-vars"}};
       }},
      // A team app's is the team record, which holds the lock state.
      {"stratova_app",
       R"({"name": "r-team", "region": "us", "organization": [{"name": "t"}],
           "buildpacks": ["stratova/go"]})",
       [](const StepRunner&) -> RequestSteps {
         return {{"GET /teams/apps/r-team"},
                 {"GET /apps/r-team", "GET /apps/r-team/buildpack-installations",
                  "GET /apps/r-team/config-vars"}};
       }},
      {"stratova_addon", R"({"app": "r-home", "plan": "svc"})",
       [](const StepRunner& r) -> RequestSteps { return {{"GET /addons/" + r.Id()}}; }},
      {"stratova_domain", R"({"app": "r-home", "hostname": "www.r.example.com"})",
       [](const StepRunner& r) -> RequestSteps {
         return {{"GET /apps/r-home/domains/" + r.Id()}};
       }},
      {"stratova_drain", R"({"app": "r-home", "url": "https://logs.example.com/r"})",
       [](const StepRunner& r) -> RequestSteps {
         return {{"GET /apps/r-home/log-drains/" + r.Id()}};
       }},
      {"stratova_formation",
       R"({"app": "r-home", "type": "web", "quantity": 2, "size": "Standard-1X"})",
       [](const StepRunner& r) -> RequestSteps {
         return {{"GET /apps/r-home/formation/" + r.Id()}};
       }},
      {"stratova_app_webhook",
       json({{"app_id", home_id},
             {"level", "notify"},
             {"url", "https://hooks.example.com/r"},
             {"include", {"api:release"}}})
           .dump(),
       [&home_id](const StepRunner& r) -> RequestSteps {
         return {{"GET /apps/" + home_id + "/webhooks/" + r.Id()}};
       }},
      // The app's name comes from the record the coupling names.
      {"stratova_pipeline_coupling",
       json({{"app", "r-home"}, {"pipeline", pipeline_id}, {"stage", "staging"}}).dump(),
       [&home_id](const StepRunner& r) -> RequestSteps {
         return {{"GET /pipeline-couplings/" + r.Id()}, {"GET /apps/" + home_id}};
       }},
      {"stratova_pipeline", R"({"name": "r-pipeline"})",
       [](const StepRunner& r) -> RequestSteps { return {{"GET /pipelines/" + r.Id()}}; }},
      // The ruleset and the NAT record wait only for the space to be allocated.
      {"stratova_space", R"({"name": "r-space", "organization": "team-a"})",
       [](const StepRunner& r) -> RequestSteps {
         const std::string path = "/spaces/" + r.Id();
         return {{"GET " + path}, {"GET " + path + "/inbound-ruleset", "GET " + path + "/nat"}};
       }},
      {"stratova_space_vpn_connection",
       R"({"space": "r-sp", "name": "office", "public_ip": "198.51.100.7",
           "routable_cidrs": ["172.16.0.0/16"]})",
       [](const StepRunner& r) -> RequestSteps {
         return {{"GET /spaces/r-sp/vpn-connections/" + r.Id().substr(r.Id().find(':') + 1)}};
       }},
      // The permissions are asked for under the app's name from the first answer.
      {"stratova_team_collaborator",
       R"({"app": "r-team-app", "email": "dev@example.com", "permissions": ["view"]})",
       [](const StepRunner& r) -> RequestSteps {
         return {{"GET /teams/apps/r-team-app/collaborators/" + r.Id()},
                 {"GET /apps/r-team-app/collaborators/" + r.Id()}};
       }},
      {"stratova_app_config_association", R"({"app_id": "r-home", "vars": {"R": "1"}})",
       [](const StepRunner&) -> RequestSteps { return {{"GET /apps/r-home/config-vars"}}; }},
      // Kept in the host's state alone.
      {"stratova_config", R"({"vars": {"A": "1"}})",
       [](const StepRunner&) -> RequestSteps { return {}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.config);
    StepRunner runner(host(), c.type);
    ASSERT_TRUE(runner.Apply(Step::Config(c.config)));
    const RequestSteps plan = c.plan(runner);
    AnswerTheLookupsTogether(plan);
    platform_.ClearRequests();
    auto read = testsupport::ReadResource(host(), c.type, runner.state(), runner.private_data());
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_THAT(testsupport::ErrorSummaries(read->diagnostics), ::testing::IsEmpty());
    EXPECT_EQ(read->state, runner.state());
    EXPECT_TRUE(MadeAsPlanned(RequestLines(platform_.Requests()), plan));
    ASSERT_TRUE(runner.Destroy());
  }
}

TEST_F(RefreshRequestsTest, DataSourcesFetchEachRecordOnceAndTheirIndependentLookupsAtOnce) {
  platform_.CreateApp("d-app");
  platform_.CreateApp("d-team", "us", "acme");
  platform_.CreateSpace("d-sp");
  const struct {
    const char* type;
    const char* config;
    RequestSteps plan;
  } cases[] = {
      {"stratova_app",
       R"({"name": "d-app"})",
       {{"GET /apps/d-app", "GET /apps/d-app/buildpack-installations",
         "GET /apps/d-app/config-vars"}}},
      // The lock state waits for the record to name a team.
      {"stratova_app",
       R"({"name": "d-team"})",
       {{"GET /apps/d-team", "GET /apps/d-team/buildpack-installations",
         "GET /apps/d-team/config-vars"},
        {"GET /teams/apps/d-team"}}},
      // Looked up by name once; the resource's read it ends with uses those answers.
      {"stratova_space",
       R"({"name": "d-sp"})",
       {{"GET /spaces/d-sp"}, {"GET /spaces/d-sp/inbound-ruleset", "GET /spaces/d-sp/nat"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.config);
    AnswerTheLookupsTogether(c.plan);
    platform_.ClearRequests();
    ASSERT_TRUE(host().ReadDataSource(c.type, c.config));
    EXPECT_TRUE(MadeAsPlanned(RequestLines(platform_.Requests()), c.plan));
  }
}

}  // namespace
