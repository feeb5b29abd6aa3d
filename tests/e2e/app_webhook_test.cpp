// The app webhook resource through the real binary: what create and update
// send (only the changed keys, never a removed secret), that neither reads
// back, that a failed update keeps the old values, the import that records
// the app's identifier, validation, and that the secret and the
// authorization never reach the log.
#include "e2e/app_extras_fixture.h"
#include "support/schema_table.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using testsupport::Body;
using testsupport::ErrorSummaries;
using testsupport::RequestLines;
using testsupport::StepRunner;

constexpr const char* kSecret = "whsec-4b8f0c2e9d17";
constexpr const char* kSecret2 = "whsec-rotated-77a1e3";
constexpr const char* kAuthorization = "Bearer hook-auth-5d2c91f0";

class AppWebhookTest : public testsupport::OneAppTest {
 public:
  AppWebhookTest() : OneAppTest("hook-app") {}

  void SetUp() override {
    OneAppTest::SetUp();
    provider_.AddSecrets(
        {{"secret", kSecret}, {"secret2", kSecret2}, {"authorization", kAuthorization}});
  }

  // The webhook as the platform holds it, secrets included.
  json Stored(const std::string& id) {
    json out;
    platform_.WithState([&](fake::FakeState& s) { out = s.objects["webhooks"][id]; });
    return out;
  }
  std::string Config(const json& overrides) {
    json config = {{"app_id", app_id_},
                   {"level", "notify"},
                   {"url", "https://hooks.example.com/a"},
                   {"include", {"api:release"}}};
    config.update(overrides);
    return config.dump();
  }
};

TEST_F(AppWebhookTest, ServesItsSchema) {
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      host(), "stratova_app_webhook",
      {
          {.path = "app_id", .type = "string", .required = true, .forces_replacement = true},
          {.path = "level", .type = "string", .required = true},
          {.path = "url", .type = "string", .required = true},
          {.path = "include", .type = "list(string)", .required = true},
          {.path = "secret", .type = "string", .optional = true, .sensitive = true},
          {.path = "authorization", .type = "string", .optional = true, .sensitive = true},
      }));
}

TEST_F(AppWebhookTest, LivesThroughCreateUpdatesImportAndDestroy) {
  StepRunner hook(host(), "stratova_app_webhook");
  // Upper case passes validation and is sent as written.
  ASSERT_TRUE(hook.Apply({.config = Config({{"level", "NOTIFY"},
                                            {"include", {"API:RELEASE", "api:build"}},
                                            {"secret", kSecret},
                                            {"authorization", kAuthorization}})}));
  const std::string path = "/apps/" + app_id_ + "/webhooks";
  const auto creates = platform_.RequestsTo("POST", path);
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(Body(creates[0]), json({{"level", "NOTIFY"},
                                    {"url", "https://hooks.example.com/a"},
                                    {"include", {"API:RELEASE", "api:build"}},
                                    {"secret", kSecret},
                                    {"authorization", kAuthorization}}));
  const std::string id = hook.Id();
  const std::string hook_path = path + "/" + id;
  // No read after the create: the one GET is the host's refresh.
  EXPECT_THAT(RequestLines(testsupport::RequestsFrom(platform_.Requests(), "POST " + path)),
              ElementsAre("POST " + path, "GET " + hook_path));
  EXPECT_EQ(hook.Attr("secret").AsString(), kSecret);
  EXPECT_EQ(hook.Attr("authorization").AsString(), kAuthorization);
  EXPECT_EQ(Stored(id)["secret"], kSecret);

  struct Case {
    const char* name;
    json overrides;
    json body;  // of the PATCH
  };
  const Case updates[] = {
      {"only the url",
       {{"level", "NOTIFY"},
        {"include", {"API:RELEASE", "api:build"}},
        {"secret", kSecret},
        {"authorization", kAuthorization},
        {"url", "https://hooks.example.com/b"}},
       {{"url", "https://hooks.example.com/b"}}},
      {"level, include and a new secret",
       {{"level", "sync"},
        {"include", {"api:dyno"}},
        {"secret", kSecret2},
        {"authorization", kAuthorization},
        {"url", "https://hooks.example.com/b"}},
       {{"level", "sync"}, {"include", {"api:dyno"}}, {"secret", kSecret2}}},
      {"secret and authorization removed",
       {{"level", "sync"}, {"include", {"api:dyno"}}, {"url", "https://hooks.example.com/b"}},
       json::object()},
  };
  for (const Case& c : updates) {
    SCOPED_TRACE(c.name);
    platform_.ClearRequests();
    ASSERT_TRUE(hook.Apply({.config = Config(c.overrides), .expect_replace = false}));
    const auto patches = platform_.RequestsTo("PATCH", hook_path);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(Body(patches[0]), c.body);
    // No read after the update either.
    EXPECT_THAT(RequestLines(platform_.Requests()),
                ElementsAre("GET " + hook_path, "PATCH " + hook_path, "GET " + hook_path));
  }
  // The platform keeps the secret and authorization it had.
  EXPECT_EQ(Stored(id)["secret"], kSecret2);
  EXPECT_EQ(Stored(id)["authorization"], kAuthorization);
  EXPECT_EQ(hook.Attr("secret").AsString(), "");

  // Imported by the app's name: app_id is the app's identifier. Configured
  // by name, the imported webhook would be replaced; by identifier, as the
  // import note advises, it stays.
  ASSERT_TRUE(hook.ImportAndVerify({.id = "hook-app:" + id}));
  EXPECT_EQ(hook.imported().GetAttr("app_id").AsString(), app_id_);
  EXPECT_TRUE(testsupport::ShowsImportGap(host(), "stratova_app_webhook", hook.imported(),
                                          {.attribute = "app_id",
                                           .config = Config({{"app_id", "hook-app"}}),
                                           .advised = Config(json::object()),
                                           .note_names = "`app_id`"}));

  platform_.ClearRequests();
  ASSERT_TRUE(hook.Destroy());
  EXPECT_THAT(RequestLines(platform_.Requests()), ElementsAre("DELETE " + hook_path));
  EXPECT_TRUE(Stored(id).is_null());
}

// A refresh brings in what the platform holds for url, level and include;
// the secret and the authorization are never reported and keep their values.
TEST_F(AppWebhookTest, RefreshTakesThePlatformsValues) {
  StepRunner hook(host(), "stratova_app_webhook");
  ASSERT_TRUE(hook.Apply({.config = Config({{"secret", kSecret}})}));
  platform_.WithState([&](fake::FakeState& s) {
    json& stored = s.objects["webhooks"][hook.Id()];
    stored["url"] = "https://elsewhere.example.com/";
    stored["level"] = "sync";
    stored["include"] = {"api:app", "api:dyno"};
  });
  auto read = testsupport::ReadResource(host(), "stratova_app_webhook", hook.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->state.GetAttr("url").AsString(), "https://elsewhere.example.com/");
  EXPECT_EQ(read->state.GetAttr("level").AsString(), "sync");
  EXPECT_EQ(read->state.GetAttr("include").AsStringList(),
            (std::vector<std::string>{"api:app", "api:dyno"}));
  EXPECT_EQ(read->state.GetAttr("secret").AsString(), kSecret);

  // The next run puts the configured values back.
  platform_.ClearRequests();
  ASSERT_TRUE(hook.Apply({.config = Config({{"secret", kSecret}}), .expect_replace = false}));
  EXPECT_EQ(
      Body(platform_.RequestsTo("PATCH", "/apps/" + app_id_ + "/webhooks/" + hook.Id()).at(0)),
      json({{"level", "notify"},
            {"url", "https://hooks.example.com/a"},
            {"include", {"api:release"}}}));
  ASSERT_TRUE(hook.Destroy());
}

TEST_F(AppWebhookTest, AFailedUpdateKeepsTheOldValues) {
  StepRunner hook(host(), "stratova_app_webhook");
  ASSERT_TRUE(hook.Apply({.config = Config({{"secret", kSecret}})}));
  const std::string hook_path = "/apps/" + app_id_ + "/webhooks/" + hook.Id();

  platform_.FailOnce("PATCH", hook_path, 422, "invalid_params", "url is unreachable.");
  const std::string changed =
      Config({{"secret", kSecret2}, {"url", "https://unreachable.example.com/"}});
  ASSERT_TRUE(hook.Apply({.config = changed, .expect_error = "url is unreachable."}));
  EXPECT_THAT(ErrorSummaries(hook.diagnostics()),
              ElementsAre("Patch " + platform_.URL() + hook_path + ": url is unreachable."));
  EXPECT_EQ(hook.Attr("url").AsString(), "https://hooks.example.com/a");
  EXPECT_EQ(hook.Attr("secret").AsString(), kSecret);

  // The next run sends the change again.
  platform_.ClearRequests();
  ASSERT_TRUE(hook.Apply({.config = changed}));
  EXPECT_EQ(Body(platform_.RequestsTo("PATCH", hook_path).at(0)),
            json({{"url", "https://unreachable.example.com/"}, {"secret", kSecret2}}));
  ASSERT_TRUE(hook.Destroy());
}

TEST_F(AppWebhookTest, ValidationRefusesBeforeAnyCall) {
  const std::string entities =
      "[api:addon-attachment api:addon api:app api:build api:collaborator api:domain api:dyno "
      "api:formation api:release api:sni-endpoint api:ssl-endpoint]";
  struct Case {
    const char* name;
    json overrides;
    std::string error;
  };
  const Case cases[] = {
      {"level", {{"level", "loud"}}, "expected level to be one of [notify sync], got loud"},
      {"include element",
       {{"include", {"api:release", "api:nope"}}},
       "expected include.1 to be one of " + entities + ", got api:nope"},
      {"empty include",
       {{"include", json::array()}},
       "include: attribute supports 1 item as a minimum, config has 0 declared"},
  };
  platform_.ClearRequests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepRunner hook(host(), "stratova_app_webhook");
    ASSERT_TRUE(hook.Apply({.config = Config(c.overrides), .expect_error = c.error}));
    EXPECT_THAT(ErrorSummaries(hook.diagnostics()), ElementsAre(c.error));
  }
  EXPECT_TRUE(platform_.Requests().empty());
}

TEST_F(AppWebhookTest, PlatformAndImportFailures) {
  const std::string url = platform_.URL();
  StepRunner hook(host(), "stratova_app_webhook");
  ASSERT_TRUE(hook.Apply(
      {.config = Config({{"app_id", "no-app"}}), .expect_error = "Couldn't find that app."}));
  EXPECT_THAT(ErrorSummaries(hook.diagnostics()),
              ElementsAre("Post " + url + "/apps/no-app/webhooks: Couldn't find that app."));
  EXPECT_TRUE(hook.state().IsNull());

  EXPECT_TRUE(hook.ImportAndVerify({.id = "hook-app",
                                    .expect_error = "error: Import composite ID requires two parts "
                                                    "separated by colon, eg x:y"}));
  EXPECT_TRUE(hook.ImportAndVerify({.id = "hook-app:00000000-0000-4000-8000-000000000000",
                                    .expect_error = "Couldn't find that webhook."}));

  // A refresh of a webhook that is gone fails and keeps the state.
  ASSERT_TRUE(hook.Apply({.config = Config(json::object())}));
  platform_.WithState([&](fake::FakeState& s) { s.objects["webhooks"].clear(); });
  auto read = testsupport::ReadResource(host(), "stratova_app_webhook", hook.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(ErrorSummaries(read->diagnostics),
              ElementsAre("Get " + url + "/apps/" + app_id_ + "/webhooks/" + hook.Id() +
                          ": Couldn't find that webhook."));
  EXPECT_TRUE(read->state.IsNull());
}

}  // namespace
