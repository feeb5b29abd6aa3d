// The custom domain resource through the real binary: what create sends and
// records, the pause after it, the failures of each operation with their
// texts, and the import by app and domain key. The step runner checks on every
// Apply that a plan right after it is empty.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/resource_test.h"
#include "support/fake_platform.h"
#include "support/fake_platform_state.h"
#include "support/provider_fixture.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using testsupport::ErrorSummaries;
using testsupport::ImportStep;
using testsupport::RequestLines;
using testsupport::Step;
using testsupport::StepRunner;

using fake::Body;

class DomainResourceTest : public testsupport::ResourceTest {
 public:
  void SetUp() override {
    platform_.CreateApp("dom-app");
    ResourceTest::SetUp();
  }
  bool HasDomain(const std::string& id) {
    return !fake::StoredObject(platform_, "domains", id).is_null();
  }
};

TEST_F(DomainResourceTest, DomainLivesThroughCreateReplaceImportAndDestroy) {
  StepRunner domain(host(), "stratova_domain");
  platform_.ClearRequests();
  ASSERT_TRUE(domain.Apply(Step::Config(R"({"hostname": "www.example.com", "app": "dom-app"})")));

  // The answer of the create is recorded as it is: the one GET is the
  // host's refresh after the apply.
  const std::string id = domain.Id();
  EXPECT_TRUE(HasDomain(id));
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("POST /apps/dom-app/domains", "GET /apps/dom-app/domains/" + id));
  EXPECT_EQ(Body(platform_.Requests()[0]), json({{"hostname", "www.example.com"}}));
  EXPECT_EQ(domain.Attr("hostname").AsString(), "www.example.com");
  EXPECT_EQ(domain.Attr("cname").AsString(), "www.example.com.stratovadns.test");
  EXPECT_EQ(domain.Attr("app").AsString(), "dom-app");

  // Import by hostname and by identifier, and by the app's UUID: the
  // platform's identifier is the ID, the app is kept as written.
  for (const std::string& key : {std::string("www.example.com"), id}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(domain.ImportAndVerify(ImportStep::Id("dom-app:" + key)));
    EXPECT_EQ(domain.imported().GetAttr("id").AsString(), id);
  }
  ASSERT_TRUE(
      domain.ImportAndVerify(ImportStep::Id(platform_.AppID("dom-app") + ":www.example.com").Ignoring({"app"})));
  EXPECT_EQ(domain.imported().GetAttr("app").AsString(), platform_.AppID("dom-app"));

  // A new hostname is a new domain (after the refresh of the old one).
  platform_.ClearRequests();
  ASSERT_TRUE(domain.Apply(Step::Config(R"({"hostname": "api.example.com", "app": "dom-app"})")
                               .ExpectingReplace()));
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("GET /apps/dom-app/domains/" + id, "DELETE /apps/dom-app/domains/" + id,
                          "POST /apps/dom-app/domains", "GET /apps/dom-app/domains/" + domain.Id()));
  EXPECT_FALSE(HasDomain(id));

  const std::string second = domain.Id();
  platform_.ClearRequests();
  ASSERT_TRUE(domain.Destroy());
  EXPECT_THAT(RequestLines(platform_.Requests()),
              ElementsAre("DELETE /apps/dom-app/domains/" + second));
  EXPECT_FALSE(HasDomain(second));
}

// A hostname under the platform's own app domain gets no DNS target.
TEST_F(DomainResourceTest, ADomainWithoutCnameRecordsAnEmptyOne) {
  StepRunner domain(host(), "stratova_domain");
  ASSERT_TRUE(
      domain.Apply(Step::Config(R"({"hostname": "dom-app.stratovaapp.com", "app": "dom-app"})")));
  EXPECT_TRUE(domain.Attr("cname").IsKnown());
  EXPECT_EQ(domain.Attr("cname").AsString(), "");
  ASSERT_TRUE(domain.ImportAndVerify(ImportStep::Id("dom-app:dom-app.stratovaapp.com")));
  ASSERT_TRUE(domain.Destroy());
}

TEST_F(DomainResourceTest, CreateFailureIsThePlatformErrorUnchangedAndRecordsNothing) {
  StepRunner domain(host(), "stratova_domain");
  const Step step = Step::Config(R"({"hostname": "www.example.com", "app": "no-app"})");
  ASSERT_TRUE(domain.Apply(step.ExpectingError("Couldn't find that app.")));
  EXPECT_THAT(ErrorSummaries(domain.diagnostics()),
              ElementsAre("Post " + platform_.URL() + "/apps/no-app/domains: Couldn't find that app."));
  EXPECT_TRUE(domain.state().IsNull());

  // Once the app exists the same configuration plans and applies the create.
  platform_.CreateApp("no-app");
  ASSERT_TRUE(domain.Apply(step));
  EXPECT_TRUE(HasDomain(domain.Id()));
  ASSERT_TRUE(domain.Destroy());
}

TEST_F(DomainResourceTest, ReadRecordsThePlatformsValuesAndReportsFailures) {
  StepRunner domain(host(), "stratova_domain");
  ASSERT_TRUE(domain.Apply(Step::Config(R"({"hostname": "www.example.com", "app": "dom-app"})")));
  const std::string id = domain.Id();
  const std::string url = platform_.URL() + "/apps/dom-app/domains/" + id;

  // The platform's hostname and cname overwrite the stored ones.
  platform_.WithState([&](fake::FakeState& s) {
    s.objects["domains"][id]["hostname"] = "WWW.example.com";
    s.objects["domains"][id]["cname"] = nullptr;
  });
  auto read = testsupport::ReadResource(host(), "stratova_domain", domain.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_TRUE(read->diagnostics.empty());
  EXPECT_EQ(read->state.GetAttr("hostname").AsString(), "WWW.example.com");
  EXPECT_EQ(read->state.GetAttr("cname").AsString(), "");
  platform_.WithState([&](fake::FakeState& s) {
    s.objects["domains"][id]["hostname"] = "www.example.com";
    s.objects["domains"][id]["cname"] = "www.example.com.stratovadns.test";
  });

  platform_.FailOnce("GET", "/apps/dom-app/domains/", 503, "unavailable", "Service unavailable.");
  read = testsupport::ReadResource(host(), "stratova_domain", domain.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(ErrorSummaries(read->diagnostics),
              ElementsAre("Error retrieving domain: Get " + url + ": Service unavailable."));

  // Deleted elsewhere: every refresh fails, and nothing drops the domain
  // from state.
  platform_.WithState([&](fake::FakeState& s) { s.objects["domains"].erase(id); });
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    read = testsupport::ReadResource(host(), "stratova_domain", domain.state());
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_THAT(ErrorSummaries(read->diagnostics),
                ElementsAre("Error retrieving domain: Get " + url + ": Couldn't find that domain."));
  }
  EXPECT_FALSE(domain.Apply(Step::Config(R"({"hostname": "www.example.com", "app": "dom-app"})")));
  EXPECT_EQ(domain.Id(), id);
}

TEST_F(DomainResourceTest, DeleteFailureIsReportedAndTheDomainStays) {
  StepRunner domain(host(), "stratova_domain");
  ASSERT_TRUE(domain.Apply(Step::Config(R"({"hostname": "www.example.com", "app": "dom-app"})")));
  const std::string id = domain.Id();
  platform_.FailOnce("DELETE", "/apps/dom-app/domains/", 422, "invalid_params",
                     "Domain is in use.");
  EXPECT_FALSE(domain.Destroy());
  EXPECT_THAT(ErrorSummaries(domain.diagnostics()),
              ElementsAre("Error deleting domain: Delete " + platform_.URL() +
                          "/apps/dom-app/domains/" + id + ": Domain is in use."));
  EXPECT_TRUE(HasDomain(id));
}

TEST_F(DomainResourceTest, ImportFailures) {
  StepRunner domain(host(), "stratova_domain");
  struct Case {
    std::string id;
    std::string error;
  };
  const Case cases[] = {
      {"dom-app", "error: Import composite ID requires two parts separated by colon, eg x:y"},
      {"dom-app:missing.example.com", "Get " + platform_.URL() +
                                          "/apps/dom-app/domains/missing.example.com: Couldn't "
                                          "find that domain."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(domain.ImportAndVerify(ImportStep::Id(c.id).ExpectingError(c.error)));
    EXPECT_THAT(ErrorSummaries(domain.diagnostics()), ElementsAre(c.error));
  }
}

// The pause after a create, on the real clock (the exact sleeps are checked on
// a fake clock in domains_waits_test.cpp). Only the lower bound is checked,
// since a busy machine can only make the apply slower.
class DomainCreateDelayTest : public DomainResourceTest {
 public:
  DomainCreateDelayTest() { options_.post_domain_create_delay = 1; }
};

TEST_F(DomainCreateDelayTest, CreatePausesForThePostDomainCreateDelay) {
  StepRunner domain(host(), "stratova_domain");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(domain.Apply(Step::Config(R"({"hostname": "www.example.com", "app": "dom-app"})")));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_TRUE(domain.Destroy());
}

}  // namespace
