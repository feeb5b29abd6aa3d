// The app release resource through the real binary: the create that waits
// for the release to succeed, the refused description change, the
// replacement on a new slug, the delete that makes no call and the import of
// an app's newest release.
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

// The expected default description further down, "Deploy 6f1ab5e0", carries this ID's first eight
// characters, so changing the ID means changing that text too.
constexpr const char* kSlug1 = "6f1ab5e0-4c1b-4d7e-9a35-0c2b0c0a7a11";
constexpr const char* kSlug2 = "0b9d2b53-2f64-4c55-8d3a-6a3d9c6e2b22";
// Range header the import must send: releases sorted by version, highest first, cut to one, so the
// single item returned is the newest release.
constexpr const char* kNewestRelease = "version ..; max=1,order=desc";

// An empty description leaves the key out of the configuration altogether, which is how a test
// asks for "not set" instead of "set to an empty string".
std::string Config(const std::string& app, const std::string& slug,
                   const std::string& description = "") {
  json config = {{"app", app}, {"slug_id", slug}};
  if (!description.empty()) config["description"] = description;
  return config.dump();
}

// The list is copied out inside WithState and is empty when the app has no release, so a caller
// using back() must know that one exists. The app starts with one release of its own, which is why
// two creates later add up to three.
class AppReleaseTest : public testsupport::OneAppTest {
 public:
  AppReleaseTest() : OneAppTest("rel-app") {}

  // The app's releases on the platform, oldest first.
  std::vector<json> Releases() {
    std::vector<json> out;
    platform_.WithState([&](fake::FakeState& s) { out = s.releases[app_id_]; });
    return out;
  }
};

// The description is both optional and computed and does not force replacement. A changed
// description therefore reaches the update step, which refuses it, while a changed app or slug
// makes a new release.
TEST_F(AppReleaseTest, ServesItsSchema) {
  EXPECT_TRUE(testsupport::ServedSchemaMatches(
      host(), "stratova_app_release",
      {
          {.path = "app", .type = "string", .required = true, .forces_replacement = true},
          {.path = "slug_id", .type = "string", .required = true, .forces_replacement = true},
          {.path = "description", .type = "string", .optional = true, .computed = true},
      }));
}

TEST_F(AppReleaseTest, LivesThroughCreateReplacementImportAndDestroy) {
  // Makes the create poll more than once, so the request list below can show that it waits for
  // success and does not return on the first answer.
  platform_.SetReleasePendingPolls(2);
  StepRunner release(host(), "stratova_app_release");
  ASSERT_TRUE(release.Apply({.config = Config("rel-app", kSlug1, "first deploy")}));

  // Read from the platform and not from the runner, so that the comparison with the recorded ID
  // has an independent source.
  const std::string id = Releases().back()["id"];
  EXPECT_EQ(release.Id(), id);
  EXPECT_EQ(release.Attr("app").AsString(), "rel-app");
  EXPECT_EQ(release.Attr("slug_id").AsString(), kSlug1);
  EXPECT_EQ(release.Attr("description").AsString(), "first deploy");
  EXPECT_EQ(Releases().back()["status"], "succeeded");
  const auto creates = platform_.RequestsTo("POST", "/apps/rel-app/releases");
  ASSERT_EQ(creates.size(), 1u);
  // The configured slug_id travels under the key "slug".
  EXPECT_EQ(Body(creates[0]), json({{"slug", kSlug1}, {"description", "first deploy"}}));
  // Two pending answers, then the succeeded one, then the read.
  const std::string poll = "GET /apps/rel-app/releases/" + id;
  std::vector<std::string> lines =
      RequestLines(testsupport::RequestsFrom(platform_.Requests(), "POST /apps/rel-app/releases"));
  // Later requests, such as those of the check after the apply, are cut off. A list shorter than
  // five would be padded with empty strings and then fail the match.
  lines.resize(5);
  EXPECT_THAT(lines, ElementsAre("POST /apps/rel-app/releases", poll, poll, poll, poll));

  // A new slug replaces the release; the old one stays on the platform.
  platform_.ClearRequests();
  ASSERT_TRUE(
      release.Apply({.config = Config("rel-app", kSlug2, "first deploy"), .expect_replace = true}));
  EXPECT_NE(release.Id(), id);
  EXPECT_EQ(release.Attr("slug_id").AsString(), kSlug2);
  // The app's first release plus the two created here: the replaced one is still counted, because
  // destroying it removes nothing from the platform.
  EXPECT_EQ(Releases().size(), 3u);
  EXPECT_EQ(platform_.RequestsTo("POST", "/apps/rel-app/releases").size(), 1u);

  // The app's newest release, by version.
  platform_.ClearRequests();
  // The import ID is the app's name, not a release ID; the provider looks up which release that
  // means.
  ASSERT_TRUE(release.ImportAndVerify({.id = "rel-app"}));
  const auto lists = platform_.RequestsTo("GET", "/apps/rel-app/releases");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].Header("Range"), kNewestRelease);
  EXPECT_EQ(release.imported().GetAttr("id").AsString(), release.Id());

  // Delete forgets the release without a call.
  platform_.ClearRequests();
  ASSERT_TRUE(release.Destroy());
  EXPECT_TRUE(platform_.Requests().empty());
  EXPECT_EQ(Releases().size(), 3u);
  EXPECT_TRUE(provider_.process().WaitForStderr(
      "[INFO] There is no DELETE for releease resource so this is a no-op. Resource will be "
      "removed from state.\n"));
}

// The request must carry the slug alone, and the description the platform made up must land in
// state. Otherwise a computed value would be missing after the apply.
TEST_F(AppReleaseTest, WithoutADescriptionThePlatformsIsRecorded) {
  StepRunner release(host(), "stratova_app_release");
  ASSERT_TRUE(release.Apply({.config = Config("rel-app", kSlug1)}));
  EXPECT_EQ(Body(platform_.RequestsTo("POST", "/apps/rel-app/releases").at(0)),
            json({{"slug", kSlug1}}));
  EXPECT_EQ(release.Attr("description").AsString(), "Deploy 6f1ab5e0");
  ASSERT_TRUE(release.Destroy());
}

TEST_F(AppReleaseTest, ADescriptionChangeAloneIsRefused) {
  StepRunner release(host(), "stratova_app_release");
  ASSERT_TRUE(release.Apply({.config = Config("rel-app", kSlug1, "first deploy")}));
  const std::string id = release.Id();

  platform_.ClearRequests();
  const char* refused =
      "you cannot update an existing release's description. Please create a new release instead";
  // The plan has to be an in-place update: a replacement would create a second release, where the
  // refusal is expected.
  ASSERT_TRUE(release.Apply({.config = Config("rel-app", kSlug1, "second thoughts"),
                             .expect_error = refused,
                             .expect_replace = false}));
  EXPECT_THAT(ErrorSummaries(release.diagnostics()), ElementsAre(refused));
  // The refused update keeps the old release recorded under the same ID, so the resource can still
  // be managed and destroyed.
  EXPECT_EQ(release.Id(), id);
  // Nothing changed on the platform, and the state says so: the next plan
  // proposes the change again.
  EXPECT_EQ(release.Attr("description").AsString(), "first deploy");
  EXPECT_TRUE(platform_.RequestsTo("POST", "/apps/rel-app/releases").empty());
  ASSERT_TRUE(release.Apply(
      {.config = Config("rel-app", kSlug1, "second thoughts"), .expect_error = refused}));
  ASSERT_TRUE(release.Destroy());
}

// A release that fails is not recorded; it stays on the platform.
TEST_F(AppReleaseTest, AFailedReleaseFailsTheCreateAndRecordsNothing) {
  // The outcome stays in force until it is set again, so it must be switched back before the
  // second create.
  platform_.SetReleaseOutcome("failed");
  StepRunner release(host(), "stratova_app_release");
  ASSERT_TRUE(release.Apply(
      {.config = Config("rel-app", kSlug1), .expect_error = "Error waiting for new release"}));
  // The failed release's ID appears in the error text, and since nothing is recorded in state it
  // has to come from the platform.
  const json newest = Releases().back();
  EXPECT_EQ(newest["status"], "failed");
  // The message ends in "last error: " with nothing after it, trailing space included, because the
  // polls themselves succeeded and just the status was wrong.
  EXPECT_THAT(
      ErrorSummaries(release.diagnostics()),
      ElementsAre("[ERROR] Error waiting for new release (" + newest["id"].get<std::string>() +
                  ") to succeed: unexpected state 'failed', wanted target 'succeeded'. "
                  "last error: "));
  EXPECT_TRUE(release.state().IsNull());

  // The next run makes another release.
  platform_.SetReleaseOutcome("succeeded");
  // With no state left from the failure this is a plain create, and the recorded ID must be that
  // of the release added last.
  ASSERT_TRUE(release.Apply({.config = Config("rel-app", kSlug1)}));
  EXPECT_EQ(release.Id(), Releases().back()["id"]);
  ASSERT_TRUE(release.Destroy());
}

TEST_F(AppReleaseTest, CreateAndReadFailures) {
  const std::string url = platform_.URL();
  StepRunner refused(host(), "stratova_app_release");
  // The fault is used up by one request, so the second runner below can create a release on the
  // same path.
  platform_.FailOnce("POST", "/apps/rel-app/releases", 422, "invalid_params", "Slug not found.");
  ASSERT_TRUE(
      refused.Apply({.config = Config("rel-app", kSlug1), .expect_error = "Slug not found."}));
  EXPECT_THAT(ErrorSummaries(refused.diagnostics()),
              ElementsAre("Post " + url + "/apps/rel-app/releases: Slug not found."));
  EXPECT_TRUE(refused.state().IsNull());

  StepRunner release(host(), "stratova_app_release");
  ASSERT_TRUE(release.Apply({.config = Config("rel-app", kSlug1)}));
  // Removes the app behind the provider's back. Reading the release then gives an error diagnostic
  // along with a null state, instead of quietly dropping the resource as the app resource does
  // when its app is gone.
  platform_.WithState([&](fake::FakeState& s) { s.RemoveApp(app_id_); });
  auto read = testsupport::ReadResource(host(), "stratova_app_release", release.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(ErrorSummaries(read->diagnostics),
              ElementsAre("[ERROR] error retrieving app release: Get " + url +
                          "/apps/rel-app/releases/" + release.Id() + ": Couldn't find that app."));
  EXPECT_TRUE(read->state.IsNull());
}

// An app named by its ID stays so in state: reading it back as the app's
// name would replace the release at every run. An import by the app's ID
// records the ID too, so the same configuration plans nothing after it.
TEST_F(AppReleaseTest, AnAppNamedByItsIDPlansNoReplacement) {
  StepRunner release(host(), "stratova_app_release");
  ASSERT_TRUE(release.Apply({.config = Config(app_id_, kSlug1)}));
  EXPECT_EQ(release.Attr("app").AsString(), app_id_);
  // Imported by name, the app's name stays, and the configuration by ID
  // would make a new release, as the import note warns.
  ASSERT_TRUE(release.ImportAndVerify({.id = "rel-app", .ignore = {"app"}}));
  EXPECT_TRUE(testsupport::ShowsImportGap(host(), "stratova_app_release", release.imported(),
                                          {.attribute = "app",
                                           .config = Config(app_id_, kSlug1),
                                           .advised = Config("rel-app", kSlug1),
                                           .note_names = "`app`"}));
  ASSERT_TRUE(release.ImportAndVerify({.id = app_id_}));
  release.AdoptImported();
  ASSERT_TRUE(release.Apply({.config = Config(app_id_, kSlug1), .expect_replace = false}));
  EXPECT_FALSE(release.last_applied());
  ASSERT_TRUE(release.Destroy());
}

TEST_F(AppReleaseTest, ImportRefusals) {
  StepRunner release(host(), "stratova_app_release");
  // The newest release is still pending, so it is not the current one.
  platform_.WithState([&](fake::FakeState& s) { s.AddRelease(app_id_, "pending", true); });
  EXPECT_TRUE(release.ImportAndVerify(
      {.id = "rel-app",
       .expect_error = "[ERROR] The latest release for app [rel-app] is not current for some "
                       "reason"}));

  // Emptying the list separates "no release at all" from the previous case, where a release exists
  // but is not current; each has its own message.
  platform_.WithState([&](fake::FakeState& s) { s.releases[app_id_].clear(); });
  EXPECT_TRUE(release.ImportAndVerify(
      {.id = "rel-app", .expect_error = "[ERROR] App [rel-app] has no release to import"}));
  EXPECT_THAT(ErrorSummaries(release.diagnostics()),
              ElementsAre("[ERROR] App [rel-app] has no release to import"));

  // For an unknown app the platform's own message comes through, not one of the two import
  // messages above.
  EXPECT_TRUE(release.ImportAndVerify({.id = "no-app", .expect_error = "Couldn't find that app."}));
}

}  // namespace
