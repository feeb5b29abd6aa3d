// The build resource through the real binary: a directory archived, uploaded
// and checksummed exactly as planned; archive files sent byte for byte; the
// source rules of create; plans that follow the source directory; the wait,
// failure, read, import and delete.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "e2e/resource_test.h"
#include "support/fake_files.h"
#include "support/host_harness.h"
#include "support/fake_platform.h"
#include "support/fake_platform_state.h"
#include "support/provider_fixture.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::RequestLines;
using testsupport::ScratchDirectory;
using testsupport::Step;
using testsupport::StepRunner;

using fake::Body;

class BuildResourceTest : public ::testing::Test {
 public:
  void SetUp() override {
    options_.env[testsupport::TemporaryDirectoryVariable()] = tmp_.path().string();
    ASSERT_TRUE(provider_.Start(platform_, options_));
    platform_.CreateApp("build-app");
  }
  void TearDown() override { EXPECT_TRUE(provider_.StopAndScanForSecrets()); }

  testsupport::Host& host() { return provider_.host(); }

  // A small source tree with a link, an empty directory and fixed times.
  std::string SourceTree() {
    src_.Write("web/Procfile", "web: ./run\n", 0644, 1700000000);
    src_.Write("web/run", "#!/bin/sh\nexec app\n", 0755, 1700000010);
    src_.Write("web/lib/app.rb", "puts 'hi'\n", 0600, 1700000020);
    std::filesystem::create_directory(src_.path() / "web" / "tmp");
    // The target lies outside web and does not exist, so the archive has to store the link itself;
    // following it would fail.
    std::filesystem::create_symlink("../../elsewhere", src_.path() / "web" / "lib" / "shared");
    // Times are set after all entries exist and from the inside out, because creating an entry
    // changes the time of the directory that holds it. The seven entries get seven different
    // times, so a mix-up shows in the listing.
    src_.Touch("web/lib/shared", 1700000030);
    src_.Touch("web/tmp", 1700000040);
    src_.Touch("web/lib", 1700000050);
    src_.Touch("web", 1700000060);
    return src_ / "web";
  }

  static std::string SourceConfig(const std::string& path) {
    return json({{"app", "build-app"}, {"source", {{"path", path}}}}).dump();
  }
  static Step LocalStep(const std::string& config) {
    // Says that the plan must already hold the checksum, not leave it unknown until apply.
    return Step::Config(config).WithKnownAtPlan({"local_checksum"});
  }

  json BuildRecord(const std::string& id) {
    json out;
    // The record is copied inside the callback, so the caller works on its own copy and not on the
    // platform's live state.
    platform_.WithState([&](fake::FakeState& s) { out = s.objects["builds"][id]; });
    return out;
  }
  std::vector<fake::RecordedRequest> BuildCreates() {
    return platform_.RequestsTo("POST", "/apps/build-app/builds");
  }

  // What the plug-in left in its folder for temporary files (under Wine a
  // folder every Windows process shares: only the plug-in's own names count).
  std::vector<std::string> LeftInTemporaryFolder() const {
    if (!testsupport::PluginRunsOnWindows()) return tmp_.List();
    std::vector<std::string> left;
    const std::string folder = testsupport::PluginTemporaryDirectory(tmp_.path().string());
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("quorvane-", 0) == 0) left.push_back(name);
    }
    return left;
  }

  ScratchDirectory tmp_;  // the plug-in's folder for temporary files
  ScratchDirectory src_;
  fake::FakePlatform platform_;
  testsupport::ProviderFixtureOptions options_;
  // Declared last and so destroyed first, while the platform and the scratch directories it uses
  // still exist.
  testsupport::ConfiguredProvider provider_;
};

TEST_F(BuildResourceTest, ASourcePathWrittenWithBackslashesNamesEntriesWithForwardSlashes) {
  if (!testsupport::PluginRunsOnWindows()) {
    GTEST_SKIP() << "a backslash separates the elements of a path on Windows only";
  }
  std::string dir = SourceTree();
  std::replace(dir.begin(), dir.end(), '/', '\\');
  StepRunner build(host(), "stratova_build");
  ASSERT_TRUE(build.Apply(LocalStep(SourceConfig(dir))));
  const auto uploads = platform_.StorageUploads();
  ASSERT_EQ(uploads.size(), 1u);
  // Named after the folder's base name, every separator a forward slash.
  const std::string listing = testsupport::TarListing(*platform_.StorageObject(uploads[0].key));
  EXPECT_THAT(listing, HasSubstr(" web\n"));
  EXPECT_THAT(listing, HasSubstr(" web/lib/app.rb\n"));
  EXPECT_THAT(listing, ::testing::Not(HasSubstr("\\")));
  EXPECT_TRUE(build.Destroy());
}

TEST_F(BuildResourceTest, DirectorySourceLivesThroughCreateImportAndDestroy) {
  const std::string dir = SourceTree();
  StepRunner build(host(), "stratova_build");
  ASSERT_TRUE(build.Apply(LocalStep(SourceConfig(dir))));
  const std::string planned = build.last_plan().GetAttr("local_checksum").AsString();

  // The slot, the upload, the build and its wait, whose last poll is the
  // result recorded; then the host's refresh.
  const auto requests = platform_.Requests();
  const std::string id = build.Id();
  const std::string get_build = "GET /apps/build-app/builds/" + id;
  EXPECT_THAT(RequestLines(requests),
              ElementsAre("POST /sources", ::testing::StartsWith("PUT /storage/source-"),
                          "POST /apps/build-app/builds", get_build, get_build, get_build));
  const auto uploads = platform_.StorageUploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].method, "PUT");
  EXPECT_EQ(uploads[0].content_length, std::to_string(uploads[0].size));
  const json sent = Body(BuildCreates().at(0));
  const std::string get_url = platform_.StorageURL(uploads[0].key) + "?signature=get";
  // Exactly the uploaded bytes carry the checksum sent, planned and recorded.
  EXPECT_EQ(
      sent,
      json({{"source_blob", {{"checksum", "SHA256:" + uploads[0].sha256}, {"url", get_url}}}}));
  EXPECT_EQ(planned, "SHA256:" + uploads[0].sha256);
  EXPECT_EQ(build.Attr("local_checksum").AsString(), planned);

  const json record = BuildRecord(id);
  EXPECT_EQ(build.Attr("uuid").AsString(), id);
  EXPECT_EQ(build.Attr("status").AsString(), "succeeded");
  EXPECT_EQ(build.Attr("release_id").AsString(), record["release"]["id"]);
  EXPECT_EQ(build.Attr("slug_id").AsString(), record["slug"]["id"]);
  EXPECT_EQ(build.Attr("output_stream_url").AsString(), record["output_stream_url"]);
  EXPECT_EQ(build.Attr("stack").AsString(), "stratova-22");
  EXPECT_EQ(build.Attr("user").AsStringMap(),
            (std::map<std::string, std::string>{{"email", record["user"]["email"]},
                                                {"id", record["user"]["id"]}}));
  EXPECT_EQ(record["user"]["email"], testsupport::ConfiguredProvider::kEmail);
  EXPECT_EQ(build.Attr("source").AsStringMap(),
            (std::map<std::string, std::string>{{"path", dir}}));

  // The archive as an independent reader sees it. The Windows program has
  // the permission bits Windows reports (a folder 0777, a file that is not
  // read-only 0666), and no link: Wine shows a Windows program no POSIX link
  // whose target is missing.
  EXPECT_EQ(testsupport::TarListing(*platform_.StorageObject(uploads[0].key)),
            testsupport::PluginRunsOnWindows()
                ? "drwxrwxrwx 0/0               0 2023-11-14 22:14:20 web\n"
                  "-rw-rw-rw- 0/0              11 2023-11-14 22:13:20 web/Procfile\n"
                  "drwxrwxrwx 0/0               0 2023-11-14 22:14:10 web/lib\n"
                  "-rw-rw-rw- 0/0              10 2023-11-14 22:13:40 web/lib/app.rb\n"
                  "-rw-rw-rw- 0/0              19 2023-11-14 22:13:30 web/run\n"
                  "drwxrwxrwx 0/0               0 2023-11-14 22:14:00 web/tmp\n"
                : "drwxr-xr-x 0/0               0 2023-11-14 22:14:20 web\n"
                  "-rw-r--r-- 0/0              11 2023-11-14 22:13:20 web/Procfile\n"
                  "drwxr-xr-x 0/0               0 2023-11-14 22:14:10 web/lib\n"
                  "-rw------- 0/0              10 2023-11-14 22:13:40 web/lib/app.rb\n"
                  "lrwxrwxrwx 0/0               0 2023-11-14 22:13:50 web/lib/shared -> ../../elsewhere\n"
                  "-rwxr-xr-x 0/0              19 2023-11-14 22:13:30 web/run\n"
                  "drwxr-xr-x 0/0               0 2023-11-14 22:14:00 web/tmp\n");
  // The temporary archive is gone.
  EXPECT_THAT(LeftInTemporaryFolder(), ElementsAre());

  // Import by app and build: neither source nor local_checksum.
  ASSERT_TRUE(build.ImportAndVerify(
      testsupport::ImportStep::Id("build-app:" + id).Ignoring({"source", "local_checksum"})));
  EXPECT_TRUE(build.imported().GetAttr("source").IsNull());
  EXPECT_EQ(build.imported().GetAttr("local_checksum").AsString(), "");
  EXPECT_EQ(build.imported().GetAttr("app").AsString(), "build-app");
  ASSERT_TRUE(build.ImportAndVerify(testsupport::ImportStep::Id(id).ExpectingError(
      "error: Import composite ID requires two parts separated by colon, eg x:y")));

  platform_.ClearRequests();
  ASSERT_TRUE(build.Destroy());
  EXPECT_THAT(platform_.Requests(), ElementsAre());
}

// The platform does not report the source a build was made from, so an
// imported build holds no `source`; being required, the configured source
// then makes a new build at the first apply, as the import note says.
TEST_F(BuildResourceTest, TheImportNoteNamesTheSourceAnImportCannotReadBack) {
  const std::string dir = SourceTree();
  StepRunner build(host(), "stratova_build");
  ASSERT_TRUE(build.Apply(LocalStep(SourceConfig(dir))));
  ASSERT_TRUE(build.ImportAndVerify(testsupport::ImportStep::Id("build-app:" + build.Id())
                                        .Ignoring({"source", "local_checksum"})));
  build.AdoptImported();
  EXPECT_TRUE(testsupport::ShowsImportGap(host(), "stratova_build", build.state(),
                                          {.attribute = "source",
                                           .config = SourceConfig(dir),
                                           .advised = "",
                                           .note_names = "`source`"}));
  ASSERT_TRUE(build.Apply(LocalStep(SourceConfig(dir)).ExpectingReplace()));
  EXPECT_EQ(BuildCreates().size(), 2u);
  ASSERT_TRUE(build.Destroy());
}

// What plans a new build: the content, a name or a time under the directory.
TEST_F(BuildResourceTest, PlansFollowTheSourceDirectory) {
  const std::string dir = SourceTree();
  StepRunner build(host(), "stratova_build");
  ASSERT_TRUE(build.Apply(LocalStep(SourceConfig(dir))));
  std::string checksum = build.Attr("local_checksum").AsString();

  // Same configuration, same tree: the checksum must be reproducible, or every run would plan a
  // new build.
  ASSERT_TRUE(build.Apply(LocalStep(SourceConfig(dir))));
  EXPECT_FALSE(build.last_applied()) << "an unchanged directory plans nothing";

  struct Change {
    const char* name;
    std::function<void()> make;
  };
  // Each change isolates one cause. The content case writes back the old time, and the rename
  // resets the time of web, which the rename itself altered; otherwise the time alone could
  // explain the new checksum.
  const Change changes[] = {
      {"content", [&] { src_.Write("web/lib/app.rb", "puts 'bye'\n", 0600, 1700000020); }},
      {"name",
       [&] {
         std::filesystem::rename(src_.path() / "web" / "run", src_.path() / "web" / "start");
         src_.Touch("web", 1700000060);
       }},
      {"modification time", [&] { src_.Touch("web/Procfile", 1700000001); }},
  };
  // The changes add up, so each checksum is compared with the one from the step before, not with
  // the first.
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    c.make();
    const size_t builds = BuildCreates().size();
    // The configuration text is the same as before, so the replacement can come only from the
    // checksum of the directory.
    ASSERT_TRUE(build.Apply(LocalStep(SourceConfig(dir)).ExpectingReplace()));
    EXPECT_EQ(BuildCreates().size(), builds + 1);
    EXPECT_NE(build.Attr("local_checksum").AsString(), checksum);
    checksum = build.Attr("local_checksum").AsString();
  }
}

TEST_F(BuildResourceTest, ArchiveFileIsUploadedByteForByte) {
  const std::string archive = src_.Write("app.tgz", std::string("\x1f\x8b\x08\x00 not really", 15));
  StepRunner build(host(), "stratova_build");
  ASSERT_TRUE(build.Apply(LocalStep(SourceConfig(archive))));
  const auto uploads = platform_.StorageUploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(*platform_.StorageObject(uploads[0].key), testsupport::ReadFile(archive));
  EXPECT_EQ(build.Attr("local_checksum").AsString(),
            testsupport::Sha256Checksum(testsupport::ReadFile(archive)));
  EXPECT_EQ(Body(BuildCreates().at(0))["source_blob"]["checksum"],
            build.Attr("local_checksum").AsString());
  EXPECT_THAT(LeftInTemporaryFolder(), ElementsAre());

  // A changed archive plans a new build.
  src_.Write("app.tgz", "other bytes");
  ASSERT_TRUE(build.Apply(LocalStep(SourceConfig(archive)).ExpectingReplace()));
  EXPECT_EQ(build.Attr("local_checksum").AsString(),
            "SHA256:a3ead5eedad5df82318c51685dbc1c147a36d1ff8584fc82de6b08d0bf63a795");
}

// A source file that cannot be checksummed (here a FIFO, which is never
// opened for reading) changes no plan; create reports it.
TEST_F(BuildResourceTest, AChecksumFailureAtPlanChangesNothing) {
  const std::string archive = src_.Write("app.tgz", "archive bytes");
  StepRunner build(host(), "stratova_build");
  ASSERT_TRUE(build.Apply(LocalStep(SourceConfig(archive))));
  std::filesystem::remove(archive);
  // The FIFO takes the same path as the archive, so the configuration does not change and just the
  // kind of file does.
  ASSERT_EQ(::mkfifo(archive.c_str(), 0644), 0);
  ASSERT_TRUE(build.Apply(LocalStep(SourceConfig(archive))));
  // The failed checksum must not count as a changed one, which would replace a good build because
  // of a file that cannot be read.
  EXPECT_FALSE(build.last_applied());

  platform_.ClearRequests();
  // A runner without state, so the same source now goes through create. It uses a plain step,
  // because here the plan cannot know the checksum.
  StepRunner fresh(host(), "stratova_build");
  ASSERT_TRUE(fresh.Apply(Step::Config(SourceConfig(archive))
                              .ExpectingError("Error calculating checksum for build source " +
                                              archive + ": Error opening source.path: open " +
                                              archive + ": not a regular file")));
  // A plan that exists shows that the error came from create and not from planning.
  EXPECT_FALSE(fresh.last_plan().IsNull());
  EXPECT_THAT(platform_.Requests(), ElementsAre());
}

// The source rules at create, before any platform call.
TEST_F(BuildResourceTest, SourceRulesAtCreate) {
  const std::string dir = SourceTree();
  struct Case {
    const char* name;
    json source;
    std::string error;  // empty: the build is made
    json source_blob;   // what the build request carries (null: not checked)
  };
  // A path takes precedence over a url, but a checksum beside a path is refused because the
  // plug-in computes its own. Without path or url there is nothing to build, whatever other keys
  // are set.
  const Case cases[] = {
      {"path and url: the path wins",
       {{"path", dir}, {"url", "https://example.com/src.tgz"}},
       "",
       nullptr},
      {"path and checksum",
       {{"path", dir}, {"checksum", "SHA256:00"}},
       "source.checksum should be empty when source.path is set (checksum is auto-generated)",
       nullptr},
      {"only a checksum",
       {{"checksum", "SHA256:00"}},
       "Build requires either source.path or source.url",
       nullptr},
      {"only a version",
       {{"version", "v1"}},
       "Build requires either source.path or source.url",
       nullptr},
      {"a url with checksum and version",
       {{"url", "https://example.com/src.tgz"}, {"checksum", "SHA256:ab"}, {"version", "v2"}},
       "",
       {{"url", "https://example.com/src.tgz"}, {"checksum", "SHA256:ab"}, {"version", "v2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so that at(0) below is this case's build request and the refused
    // cases can demand an empty log.
    platform_.ClearRequests();
    StepRunner build(host(), "stratova_build");
    const std::string config = json({{"app", "build-app"}, {"source", c.source}}).dump();
    // Decides on the key alone, so the refused case with path and checksum also expects its
    // checksum at plan.
    const bool local = c.source.contains("path");
    Step step = local ? LocalStep(config) : Step::Config(config);
    if (!c.error.empty()) {
      ASSERT_TRUE(build.Apply(step.ExpectingError(c.error)));
      EXPECT_FALSE(build.last_plan().IsNull()) << "the plan passed";
      EXPECT_THAT(platform_.Requests(), ElementsAre());
      EXPECT_TRUE(build.state().IsNull());
      continue;
    }
    ASSERT_TRUE(build.Apply(step));
    const json blob = Body(BuildCreates().at(0))["source_blob"];
    if (local) {
      // rfind with position 0 is a prefix test. The rest of the storage key is generated, so just
      // its start can be checked. It also proves that the configured url was not sent.
      EXPECT_EQ(blob["url"].get<std::string>().rfind(platform_.URL() + "/storage/source-", 0), 0u)
          << blob;
    } else {
      EXPECT_EQ(blob, c.source_blob);
      // There is no local file to hash for a url, so the configured checksum is taken over as it
      // stands.
      EXPECT_EQ(build.Attr("local_checksum").AsString(), "SHA256:ab");
    }
  }
}

TEST_F(BuildResourceTest, ValidationOfTheSourceUrl) {
  struct Case {
    const char* name;
    json source;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {"plain HTTP",
       {{"url", "http://example.com/a.tgz"}},
       "\"source\" must be a secure URL, start with `https://`. Value is "
       "\"http://example.com/a.tgz\""},
      {"HTTPS in capitals",
       {{"url", "HTTPS://example.com/a.tgz"}},
       "\"source\" must be a secure URL, start with `https://`. Value is "
       "\"HTTPS://example.com/a.tgz\""},
      {"empty",
       {{"url", ""}},
       "\"source\" must be a secure URL, start with `https://`. Value is \"\""},
      {"no url key", {{"version", "v1"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepRunner build(host(), "stratova_build");
    const Step step = Step::Config(json({{"app", "build-app"}, {"source", c.source}}).dump());
    // The valid case has neither path nor url, so create still refuses it. That later error is the
    // sign that validation let it pass.
    if (c.error.empty()) {
      // Valid: it gets as far as create.
      ASSERT_TRUE(
          build.Apply(step.ExpectingError("Build requires either source.path or source.url")));
      EXPECT_FALSE(build.last_plan().IsNull());
    } else {
      ASSERT_TRUE(build.Apply(step.ExpectingError(c.error)));
      EXPECT_TRUE(build.last_plan().IsNull()) << "rejected before the plan";
    }
  }
}

TEST_F(BuildResourceTest, AFailedBuildRecordsNothing) {
  // The outcome holds until it is set again, which is why it is reset before the second run.
  platform_.SetBuildOutcome("failed");
  StepRunner build(host(), "stratova_build");
  const Step step =
      Step::Config(R"({"app": "build-app", "source": {"url": "https://example.com/src.tgz"}})");
  // The build ID is not known yet, so the expected text stops before it. The full message is
  // compared once the ID has been read from the platform.
  ASSERT_TRUE(build.Apply(step.ExpectingError("Build failed (build-app:")));
  ASSERT_EQ(BuildCreates().size(), 1u);
  std::string failed_id;
  // begin() is the failed build because exactly one was requested, as asserted just above.
  platform_.WithState([&](fake::FakeState& s) { failed_id = s.objects["builds"].begin()->first; });
  EXPECT_THAT(testsupport::ErrorSummaries(build.diagnostics()),
              ElementsAre("Build failed (build-app:" + failed_id + ") see logs: curl \"" +
                          platform_.URL() + "/streams/builds/" + failed_id + ".log\""));
  // The platform has the build, but the state must not: with no state, the next run plans a
  // create, where a recorded failure would look finished.
  EXPECT_TRUE(build.state().IsNull());

  // The next run plans the build again.
  platform_.SetBuildOutcome("succeeded");
  ASSERT_TRUE(build.Apply(step));
  EXPECT_EQ(BuildCreates().size(), 2u);
}

TEST_F(BuildResourceTest, ReadTakesTheChecksumAndLeavesTheSource) {
  const std::string dir = SourceTree();
  StepRunner build(host(), "stratova_build");
  ASSERT_TRUE(build.Apply(LocalStep(SourceConfig(dir))));
  platform_.WithState([&](fake::FakeState& s) {
    // Bound by reference, so the assignments below change the platform's record and not a copy.
    auto& blob = s.objects["builds"][build.Id()]["source_blob"];
    blob["checksum"] = "SHA256:from-the-platform";
    blob["url"] = "https://elsewhere.example/src";
  });
  // Reads directly from the saved state, without a plan or apply that could alter the result.
  auto read = testsupport::ReadResource(host(), "stratova_build", build.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  // The checksum follows the platform, but the changed url must not show up in source, which stays
  // as configured.
  EXPECT_EQ(read->state.GetAttr("local_checksum").AsString(), "SHA256:from-the-platform");
  EXPECT_EQ(read->state.GetAttr("source").AsStringMap(),
            (std::map<std::string, std::string>{{"path", dir}}));
}

TEST_F(BuildResourceTest, BuildpacksAndTheErrorsOfCreateAndRead) {
  const Step step = Step::Config(R"({"app": "build-app",
      "buildpacks": ["https://bp.example/ruby", "https://bp.example/node"],
      "source": {"url": "https://example.com/src.tgz"}})");
  // Fails one request only, so the same step can succeed further down without resetting the
  // platform.
  platform_.FailOnce("POST", "/apps/build-app/builds", 422, "invalid_params", "No builds today.");
  StepRunner build(host(), "stratova_build");
  ASSERT_TRUE(build.Apply(step.ExpectingError("Error creating build: ")));
  // The message repeats the options of the request. Fields that were not set appear as <nil>: the
  // buildpack names, the checksum and the version.
  EXPECT_THAT(
      testsupport::ErrorSummaries(build.diagnostics()),
      ElementsAre("Error creating build: Post " + platform_.URL() +
                  "/apps/build-app/builds: No builds today. opts {Buildpacks:[{Name:<nil> "
                  "URL:https://bp.example/ruby} {Name:<nil> URL:https://bp.example/node}] "
                  "SourceBlob:{Checksum:<nil> URL:https://example.com/src.tgz Version:<nil>}}"));
  EXPECT_TRUE(build.state().IsNull());

  // Planned and applied again on the next run.
  ASSERT_TRUE(build.Apply(step));
  // back() skips the refused request, which is still in the log. Buildpacks go out in configured
  // order as objects holding just a url, and unset fields are left out instead of being sent as
  // null.
  EXPECT_EQ(Body(BuildCreates().back()),
            json({{"buildpacks",
                   {{{"url", "https://bp.example/ruby"}}, {{"url", "https://bp.example/node"}}}},
                  {"source_blob", {{"url", "https://example.com/src.tgz"}}}}));
  EXPECT_EQ(build.Attr("buildpacks").AsStringList(),
            (std::vector<std::string>{"https://bp.example/ruby", "https://bp.example/node"}));

  // The path ends at the slash because the build ID follows it in the real request.
  platform_.FailOnce("GET", "/apps/build-app/builds/", 503, "unavailable", "Try later.");
  auto read = testsupport::ReadResource(host(), "stratova_build", build.state());
  // The read call itself succeeds; the platform's 503 arrives as a diagnostic in its result.
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(testsupport::ErrorSummaries(read->diagnostics),
              ElementsAre("Error retrieving build: Get " + platform_.URL() +
                          "/apps/build-app/builds/" + build.Id() + ": Try later."));
}

TEST(BuildPlanTest, NeedsNoTemporaryFile) {
  if (testsupport::PluginRunsOnWindows()) {
    GTEST_SKIP() << "Wine gives every Windows process the prefix's folder for temporary files, "
                    "whatever TMP says: the plug-in cannot be given a missing one";
  }
  // With no usable temporary directory the plan still checksums the source;
  // only create, which keeps the archive it uploads, needs one.
  ScratchDirectory src;
  src.Write("app/main.go", "package main\n");
  fake::FakePlatform platform;
  platform.CreateApp("build-app");
  testsupport::ConfiguredProvider provider;
  testsupport::ProviderFixtureOptions options;
  options.env[testsupport::TemporaryDirectoryVariable()] = src / "no-such-dir";
  ASSERT_TRUE(provider.Start(platform, options));
  StepRunner build(provider.host(), "stratova_build");
  ASSERT_TRUE(build.Apply(
      Step::Config(json({{"app", "build-app"}, {"source", {{"path", src / "app"}}}}).dump())
          .WithKnownAtPlan({"local_checksum"})
          .ExpectingError("Error generating build source tarball " + (src / "app") + ": open " +
                          (src / "no-such-dir") +
                          "/quorvane-stratova_build-source-XXXXXX.tar.gz: " +
                          testsupport::MissingPathText(/*folder_missing=*/true))));
  EXPECT_EQ(build.last_plan().GetAttr("local_checksum").AsString().rfind("SHA256:", 0), 0u);
  EXPECT_TRUE(platform.RequestsTo("POST", "/sources").empty());
  EXPECT_TRUE(provider.StopAndScanForSecrets());
}

}  // namespace
