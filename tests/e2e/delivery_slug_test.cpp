// The slug resource through the real binary: a local archive checksummed at
// plan and uploaded as it is; an HTTPS archive downloaded into the working
// directory (redirects kept on https, a partial download never under a slug
// file's name) and removed on every way out of create; the configured
// checksum sent unchanged; the blob method upper-cased; import and delete.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "e2e/resource_test.h"
#include "support/fake_files.h"
#include "support/host_harness.h"
#include "support/fake_platform_state.h"
#include "support/step_runner.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testsupport::ScratchDirectory;
using testsupport::Step;
using testsupport::StepRunner;

// Drives the slug resource from configuration to stored archive against a fake platform, checking
// the requests sent, the state recorded and the files left behind. The fixture points the plug-in
// at a scratch working directory and makes the app; each test then builds a configuration with
// Config, applies it through a StepRunner, and looks at the platform's recorded requests and
// uploads. Downloads leave no file to inspect, so their names are recovered from the plug-in's
// log. That log and the request record build up during a test, so counts depend on what ran before
// and on calls to ClearRequests.
constexpr char kV1Checksum[] =
    "SHA256:0c47a5db08b567c325b93fe6c6c0f1ffc743c6f27b045ae53e8dbc8bf121d86b";
// Belongs to the content "downloaded bytes" that both download tests store; changing that text
// there means changing this value too.
constexpr char kDownloadedChecksum[] =
    "SHA256:7b13421e5997dd03f43e4cfbbb79dd42eddbe73112928f65cac1f64eca1f96f4";

using fake::Body;

// Whether `name` is "slug-" and 8-4-4-4-12 lower-case hexadecimal digits and ".tgz".
bool IsDownloadName(const std::string& name) {
  // The length is checked first, 45 in all, so the indexing below stays in range: the prefix fills
  // positions 0 to 4, the identifier 5 to 40 and the suffix starts at 41.
  if (name.size() != 5 + 36 + 4 || name.rfind("slug-", 0) != 0 || name.substr(41) != ".tgz") {
    return false;
  }
  // Dashes at 8, 13, 18 and 23 leave groups of 8, 4, 4, 4 and 12 digits; a dash anywhere else, or
  // a capital letter, fails the name.
  for (size_t i = 0; i < 36; ++i) {
    const char c = name[5 + i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

class SlugResourceTest : public testsupport::ResourceTest {
 public:
  // The options are set in the constructor because googletest runs it before SetUp, so the base
  // SetUp already finds them. SSL_CERT_FILE names the fake platform's certificate, which lets the
  // plug-in accept its HTTPS storage URLs.
  SlugResourceTest() {
    options_.working_directory = cwd_.path().string();
    options_.env["SSL_CERT_FILE"] = platform_.CertificateFile();
  }
  void SetUp() override {
    ResourceTest::SetUp();
    platform_.CreateApp("slug-app");
  }

  // Keys in `extra` replace those of the base configuration, since update() overwrites by key. It
  // must be a JSON object, so a case with nothing to add passes json::object(), not null.
  static std::string Config(const json& extra) {
    json config = {{"app", "slug-app"}, {"process_types", {{"web", "./run"}}}};
    config.update(extra);
    return config.dump();
  }
  // For steps with a local archive, whose checksum has to be known in the plan already. Steps that
  // download use Step::Config instead, as the bytes aren't there until create.
  static Step LocalStep(const json& extra) {
    return Step::Config(Config(extra)).WithKnownAtPlan({"checksum"});
  }
  std::vector<fake::RecordedRequest> SlugCreates() {
    return platform_.RequestsTo("POST", "/apps/slug-app/slugs");
  }
  // The names of the downloaded archives the plug-in's log mentions.
  // The names the upload lines of the log give, once there are `at_least`:
  // the log reaches us through a pipe, and can come in after the answer.
  std::vector<std::string> DownloadNames(size_t at_least = 0) {
    // The wait is bounded: after ten seconds it returns whatever was found, perhaps fewer than
    // `at_least`, so callers still have to check. With the default of 0 the first look at the log
    // is returned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::vector<std::string> names;
      const std::string log = provider_.process().Stderr();
      const std::string marker = "[DEBUG] Uploading slug '";
      // Each pass reads the log from its start and rebuilds the list, so names come in log order
      // and none is counted twice.
      for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        const size_t start = at + marker.size();
        names.push_back(log.substr(start, log.find('\'', start) - start));
      }
      if (names.size() >= at_least || std::chrono::steady_clock::now() > deadline) return names;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The next download of the storage object `key` sends the first `bytes` of
  // its body, then closes the connection, or with `stall` holds it open.
  void BreakOffDownloadOnce(const std::string& key, size_t bytes, bool stall) {
    fake::Fault fault;
    fault.method = "GET";
    fault.path_prefix = "/storage/" + key;
    fault.own_answer = true;
    (stall ? fault.stall_body_at : fault.cut_body_at) = bytes;
    platform_.AddFault(fault);
  }
  // The lines of the plug-in's standard error so far that contain `text`.
  std::vector<std::string> LogLinesWith(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream log(provider_.process().Stderr());
    for (std::string line; std::getline(log, line);) {
      if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  ScratchDirectory cwd_;  // the plug-in's working directory
  ScratchDirectory src_;
};

TEST_F(SlugResourceTest, LocalFileLivesThroughCreateImportAndDestroy) {
  const std::string file = src_.Write("slug.tgz", "slug bytes v1");
  StepRunner slug(host(), "stratova_slug");
  ASSERT_TRUE(slug.Apply(LocalStep(
      {{"file_path", file}, {"commit", "abc123"}, {"buildpack_provided_description", "Ruby"}})));
  // Read from the plan, not the state: the file was hashed before anything was created.
  EXPECT_EQ(slug.last_plan().GetAttr("checksum").AsString(), kV1Checksum);

  ASSERT_EQ(SlugCreates().size(), 1u);
  // The whole body is compared, so this also shows that file_path and the unset stack and
  // commit_description are not sent.
  EXPECT_EQ(Body(SlugCreates()[0]), json({{"process_types", {{"web", "./run"}}},
                                          {"checksum", kV1Checksum},
                                          {"commit", "abc123"},
                                          {"buildpack_provided_description", "Ruby"}}));
  // The platform's "put" goes out as PUT, with the file as it is.
  const auto uploads = platform_.StorageUploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].method, "PUT");
  EXPECT_EQ(uploads[0].content_length, "13");
  EXPECT_EQ(*platform_.StorageObject(uploads[0].key), "slug bytes v1");

  const std::string blob_url = platform_.StorageURL(uploads[0].key) + "?signature=put";
  EXPECT_EQ(slug.Attr("blob").Length(), 1u);
  // State keeps the platform's lower-case spelling; only the outgoing request uses PUT.
  EXPECT_EQ(slug.Attr("blob.0.method").AsString(), "put");
  EXPECT_EQ(slug.Attr("blob.0.url").AsString(), blob_url);
  EXPECT_EQ(slug.Attr("size").AsInt(), 13);
  EXPECT_EQ(slug.Attr("checksum").AsString(), kV1Checksum);
  EXPECT_EQ(slug.Attr("stack").AsString(), "stratova-22");
  EXPECT_FALSE(slug.Attr("stack_id").AsString().empty());
  EXPECT_EQ(slug.Attr("commit_description").AsString(), "");

  // The import knows only what the platform returns, and a local path isn't part of that, so
  // file_path can't match.
  ASSERT_TRUE(slug.ImportAndVerify(
      testsupport::ImportStep::Id("slug-app:" + slug.Id()).Ignoring({"file_path"})));
  EXPECT_EQ(slug.imported().GetAttr("app").AsString(), "slug-app");
  // The bare slug ID has no colon and so gives one part where two are needed.
  ASSERT_TRUE(slug.ImportAndVerify(testsupport::ImportStep::Id(slug.Id()).ExpectingError(
      "error: Import composite ID requires two parts separated by colon, eg x:y")));

  // The fault is used up by one GET, and the resource is read directly so that the test can
  // inspect the diagnostics of that read.
  platform_.FailOnce("GET", "/apps/slug-app/slugs/", 503, "unavailable", "Try later.");
  auto read = testsupport::ReadResource(host(), "stratova_slug", slug.state());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_THAT(testsupport::ErrorSummaries(read->diagnostics),
              ElementsAre("Error retrieving slug: Get " + platform_.URL() +
                          "/apps/slug-app/slugs/" + slug.Id() + ": Try later."));

  // Destroy is expected to send nothing to the platform, delete or refresh; the earlier requests
  // are cleared first so that the empty list speaks for Destroy alone.
  platform_.ClearRequests();
  ASSERT_TRUE(slug.Destroy());
  EXPECT_THAT(platform_.Requests(), ElementsAre());
}

// Where the archive came from (`file_path`, `file_url`) is not on the
// platform, so an import cannot read it back; either one configured then
// makes a new slug, and left out, as the import note advises, nothing.
TEST_F(SlugResourceTest, TheImportNoteNamesWhatAnImportCannotReadBack) {
  const std::string file = src_.Write("slug.tgz", "slug bytes v1");
  platform_.PutStorageObject("remote-slug", "downloaded bytes");
  const testsupport::ImportGap gaps[] = {
      {.attribute = "file_path",
       .config = Config({{"file_path", file}}),
       .advised = Config(json::object()),
       .note_names = "`file_path`"},
      {.attribute = "file_url",
       .config = Config({{"file_url", platform_.SecureStorageURL("remote-slug")}}),
       .advised = Config(json::object()),
       .note_names = "`file_url`"},
  };
  for (const testsupport::ImportGap& gap : gaps) {
    SCOPED_TRACE(gap.attribute);
    StepRunner slug(host(), "stratova_slug");
    // A local file's checksum is taken at plan, a download's at create.
    const Step create = Step::Config(gap.config);
    ASSERT_TRUE(
        slug.Apply(gap.attribute == "file_path" ? create.WithKnownAtPlan({"checksum"}) : create));
    ASSERT_TRUE(slug.ImportAndVerify(
        testsupport::ImportStep::Id("slug-app:" + slug.Id()).Ignoring({gap.attribute})));
    slug.AdoptImported();
    EXPECT_TRUE(testsupport::ShowsImportGap(host(), "stratova_slug", slug.state(), gap));
    ASSERT_TRUE(slug.Destroy());
  }
}

TEST_F(SlugResourceTest, PlansFollowTheLocalFile) {
  const std::string file = src_.Write("slug.tgz", "slug bytes v1");
  StepRunner slug(host(), "stratova_slug");
  ASSERT_TRUE(slug.Apply(LocalStep({{"file_path", file}})));

  ASSERT_TRUE(slug.Apply(LocalStep({{"file_path", file}})));
  EXPECT_FALSE(slug.last_applied()) << "an unchanged file plans nothing";

  src_.Write("slug.tgz", "slug bytes v2");
  ASSERT_TRUE(slug.Apply(LocalStep({{"file_path", file}}).ExpectingReplace()));
  EXPECT_EQ(SlugCreates().size(), 2u);
  EXPECT_EQ(slug.Attr("checksum").AsString(), testsupport::Sha256Checksum("slug bytes v2"));

  // Another change that makes a new slug, the file's content unchanged (a
  // commit, a file moved and back): the checksum is the recorded one, and
  // the new slug is planned with it.
  const std::string moved = src_.Write("moved.tgz", "slug bytes v2");
  for (const std::string& path : {file, moved, file}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(
        slug.Apply(LocalStep({{"file_path", path}, {"commit", "abc123"}}).ExpectingReplace()));
    EXPECT_EQ(slug.last_plan().GetAttr("checksum").AsString(),
              testsupport::Sha256Checksum("slug bytes v2"));
  }
  EXPECT_EQ(SlugCreates().size(), 5u);

  // A file that is gone changes nothing at plan time.
  std::filesystem::remove(file);
  ASSERT_TRUE(slug.Apply(LocalStep({{"file_path", file}})));
  EXPECT_FALSE(slug.last_applied());
}

TEST_F(SlugResourceTest, AMissingFileFailsCreateNotThePlan) {
  const std::string file = src_ / "absent.tgz";
  StepRunner slug(host(), "stratova_slug");
  ASSERT_TRUE(slug.Apply(Step::Config(Config({{"file_path", file}}))
                             .ExpectingError("Error opening slug file_path: open " + file +
                                             ": " + testsupport::MissingPathText())));
  EXPECT_FALSE(slug.last_plan().IsNull());
  EXPECT_TRUE(SlugCreates().empty());
  EXPECT_TRUE(slug.state().IsNull());
}

TEST_F(SlugResourceTest, ADownloadedArchiveIsUploadedAndRemoved) {
  platform_.PutStorageObject("remote-slug", "downloaded bytes");
  const std::string url = platform_.SecureStorageURL("remote-slug");
  struct Case {
    const char* name;
    json extra;
    std::string checksum_sent;
  };
  const Case cases[] = {
      {"a configured checksum is sent unchanged",
       {{"file_url", url}, {"checksum", "SHA256:configured"}},
       "SHA256:configured"},
      {"without one the download's own", {{"file_url", url}}, kDownloadedChecksum},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.ClearRequests();
    const size_t before = platform_.StorageUploads().size();
    StepRunner slug(host(), "stratova_slug");
    ASSERT_TRUE(slug.Apply(Step::Config(Config(c.extra))));
    ASSERT_EQ(SlugCreates().size(), 1u);
    EXPECT_EQ(Body(SlugCreates()[0])["checksum"], c.checksum_sent);
    const auto uploads = platform_.StorageUploads();
    ASSERT_EQ(uploads.size(), before + 1);
    EXPECT_EQ(*platform_.StorageObject(uploads.back().key), "downloaded bytes");
    // State has to agree with what was sent, even for "SHA256:configured", which isn't the hash of
    // the archive.
    EXPECT_EQ(slug.Attr("checksum").AsString(), c.checksum_sent);
    // Uploaded from a fresh name in the working directory, gone afterwards.
    const auto names = DownloadNames(static_cast<size_t>(&c - cases) + 1);
    ASSERT_FALSE(names.empty());
    EXPECT_TRUE(IsDownloadName(names.back())) << names.back();
    EXPECT_THAT(cwd_.List(), ElementsAre());
  }
  const auto names = DownloadNames();
  EXPECT_NE(names.front(), names.back());
}

// A download follows a redirect only to another HTTPS URL: the archive is
// never fetched in the clear, and the create fails instead.
TEST_F(SlugResourceTest, DownloadRedirectsStayOnHttps) {
  platform_.PutStorageObject("moved-slug", "moved bytes");
  const std::string url = platform_.SecureStorageURL("remote-slug");
  struct Case {
    const char* name;
    std::string location;
    std::string error;  // empty: the create goes through
  };
  const Case cases[] = {
      {"to https", platform_.SecureStorageURL("moved-slug"), ""},
      {"to http", platform_.StorageURL("moved-slug"),
       "Error downloading slug: the answer redirects to a URL that is not https; redirects are "
       "followed to https only (" + url + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.ClearRequests();
    platform_.RedirectOnce("GET", "/storage/remote-slug", c.location);
    StepRunner slug(host(), "stratova_slug");
    const Step step = Step::Config(Config({{"file_url", url}}));
    if (c.error.empty()) {
      ASSERT_TRUE(slug.Apply(step));
      EXPECT_EQ(platform_.RequestsTo("GET", "/storage/moved-slug").size(), 1u);
      EXPECT_EQ(*platform_.StorageObject(platform_.StorageUploads().back().key), "moved bytes");
      ASSERT_TRUE(slug.Destroy());
    } else {
      ASSERT_TRUE(slug.Apply(step.ExpectingError(c.error)));
      EXPECT_THAT(testsupport::ErrorSummaries(slug.diagnostics()), ElementsAre(c.error));
      EXPECT_THAT(platform_.RequestsTo("GET", "/storage/moved-slug"), ElementsAre())
          << "the archive was fetched over http";
      EXPECT_TRUE(SlugCreates().empty());
      EXPECT_TRUE(slug.state().IsNull());
    }
    EXPECT_THAT(cwd_.List(), ElementsAre());
  }
}

TEST_F(SlugResourceTest, TheDownloadIsRemovedWhenCreateFails) {
  platform_.PutStorageObject("remote-slug", "downloaded bytes");
  const std::string url = platform_.SecureStorageURL("remote-slug");
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string file_url;
    std::string error;
  };
  const Case cases[] = {
      {"the download is refused", [] {}, platform_.SecureStorageURL("missing"),
       "Unsuccessful HTTP response from slug download: 404 Not Found (" +
           platform_.SecureStorageURL("missing") + ")"},
      {"the slug is refused",
       [&] {
         platform_.FailOnce("POST", "/apps/slug-app/slugs", 422, "invalid_params", "No room.");
       },
       url,
       "Error creating slug: Post " + platform_.URL() +
           "/apps/slug-app/slugs: No room. opts {BuildpackProvidedDescription:<nil> Checksum:" +
           kDownloadedChecksum +
           " Commit:<nil> CommitDescription:<nil> ProcessTypes:map[web:./run] Stack:<nil>}"},
      {"the upload is refused", [&] { platform_.FailHtml(503, 1, "/storage/slug-"); }, url,
       "Unsuccessful HTTP response from slug upload: 503 Service Unavailable"},
      // libcurl over Schannel (the Windows program's TLS) reports the early
      // close as a failed receive, over OpenSSL as a short body.
      {"the download breaks off", [&] { BreakOffDownloadOnce("remote-slug", 4, false); }, url,
       "Error downloading slug: " +
           std::string(testsupport::PluginRunsOnWindows()
                           ? "Failure when receiving data from the peer"
                           : "transfer closed with 12 bytes remaining to read") +
           " (" + url + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault();
    StepRunner slug(host(), "stratova_slug");
    ASSERT_TRUE(
        slug.Apply(Step::Config(Config({{"file_url", c.file_url}})).ExpectingError(c.error)));
    EXPECT_TRUE(slug.state().IsNull());
    EXPECT_THAT(cwd_.List(), ElementsAre());
  }
  // Only a file that was made is removed: a download that made none leaves
  // no complaint that it could not be removed.
  ASSERT_TRUE(provider_.StopAndScanForSecrets());
  EXPECT_THAT(LogLinesWith("Error cleaning-up downloaded slug"), ElementsAre());
}

// A download URL's user information and signature are masked in the log line
// and in the errors; the secret scan at the end covers the whole log.
TEST_F(SlugResourceTest, ADownloadURLsCredentialsAreMasked) {
  for (const char* secret : {"slug-user-1c4e", "slug-password-8d2b", "slug-signature-5a9f"}) {
    provider_.AddSecret(secret);
  }
  platform_.PutStorageObject("remote-slug", "downloaded bytes");
  const std::string authority = platform_.SecureURL().substr(std::string("https://").size());
  auto secret_url = [&](const std::string& host_port, const std::string& key) {
    return "https://slug-user-1c4e:slug-password-8d2b@" + host_port + "/storage/" + key +
           "?signature=slug-signature-5a9f";
  };
  auto shown = [&](const std::string& host_port, const std::string& key) {
    return "https://xxxxx@" + host_port + "/storage/" + key + "?signature=xxxxx";
  };
  struct Case {
    const char* name;
    std::string file_url;
    std::function<void()> fault;
    std::string error;  // empty: the create goes through
  };
  const Case cases[] = {
      {"downloaded", secret_url(authority, "remote-slug"), [] {}, ""},
      {"refused", secret_url(authority, "missing"), [] {},
       "Unsuccessful HTTP response from slug download: 404 Not Found (" +
           shown(authority, "missing") + ")"},
      {"redirected to http", secret_url(authority, "remote-slug"),
       [&] {
         platform_.RedirectOnce("GET", "/storage/remote-slug", platform_.StorageURL("remote-slug"));
       },
       "Error downloading slug: the answer redirects to a URL that is not https; redirects are "
       "followed to https only (" +
           shown(authority, "remote-slug") + ")"},
      {"a URL that does not parse", secret_url("127.0.0.1:bad", "s.tgz"), [] {},
       "Error creating slug download request: parse \"" + shown("127.0.0.1:bad", "s.tgz") +
           "\": invalid port \":bad\" after host (" + shown("127.0.0.1:bad", "s.tgz") + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault();
    StepRunner slug(host(), "stratova_slug");
    const Step step = Step::Config(Config({{"file_url", c.file_url}}));
    if (c.error.empty()) {
      ASSERT_TRUE(slug.Apply(step));
      ASSERT_TRUE(slug.Destroy());
    } else {
      ASSERT_TRUE(slug.Apply(step.ExpectingError(c.error)));
      EXPECT_THAT(testsupport::ErrorSummaries(slug.diagnostics()), ElementsAre(c.error));
    }
  }
  EXPECT_TRUE(provider_.process().WaitForStderr("[DEBUG] Downloading slug from " +
                                                shown(authority, "remote-slug") + "\n"));
}

// A plug-in ended in the middle of a download leaves no partial archive under
// a slug file's name: the bytes go to a temporary name beside it, renamed
// only once the download is complete.
TEST_F(SlugResourceTest, APluginEndedMidDownloadLeavesNoPartialSlugFile) {
  platform_.PutStorageObject("big-slug", std::string(4096, 's'));
  BreakOffDownloadOnce("big-slug", 1000, true);

  StepRunner slug(host(), "stratova_slug");
  const Step step = Step::Config(Config({{"file_url", platform_.SecureStorageURL("big-slug")}}));
  std::thread applying([&] { (void)slug.Apply(step); });
  // The plug-in is ended once the first bytes are on disk.
  auto written = [&] {
    for (const std::string& name : cwd_.List()) {
      std::error_code ec;
      if (std::filesystem::file_size(cwd_ / name, ec) == 1000 && !ec) return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!written() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool started = written();
  ::kill(provider_.process().pid(), SIGKILL);
  applying.join();
  ASSERT_TRUE(started) << "the download wrote nothing";

  EXPECT_THAT(cwd_.List(),
              ElementsAre(MatchesRegex("slug-[0-9a-f-]{36}\\.tgz\\.[A-Za-z0-9]{6}\\.part")));
}

TEST_F(SlugResourceTest, ValidationAndTheArchiveRules) {
  const std::string file = src_.Write("slug.tgz", "slug bytes v1");
  struct Case {
    const char* name;
    json extra;
    std::string error;
    bool at_plan;  // rejected before the plan
  };
  const Case cases[] = {
      {"plain HTTP",
       {{"file_url", "http://example.com/s.tgz"}},
       "\"file_url\" must be a secure URL, start with `https://`. Value is "
       "\"http://example.com/s.tgz\"",
       true},
      {"HTTPS in capitals",
       {{"file_url", "HTTPS://example.com/s.tgz"}},
       "\"file_url\" must be a secure URL, start with `https://`. Value is "
       "\"HTTPS://example.com/s.tgz\"",
       true},
      {"both a path and a URL",
       {{"file_path", file}, {"file_url", "https://example.com/s.tgz"}},
       "\"file_url\": conflicts with file_path",
       true},
      {"an empty URL passes, and then neither is there",
       {{"file_url", ""}},
       "Error creating slug: requires either `file_path` or `file_url` attribute",
       false},
      {"neither", json::object(),
       "Error creating slug: requires either `file_path` or `file_url` attribute", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepRunner slug(host(), "stratova_slug");
    ASSERT_TRUE(slug.Apply(Step::Config(Config(c.extra)).ExpectingError(c.error)));
    // A null plan means validation stopped the step; with at_plan false there must be a plan, and
    // the error belongs to create.
    EXPECT_EQ(slug.last_plan().IsNull(), c.at_plan);
    EXPECT_THAT(testsupport::ErrorSummaries(slug.diagnostics()), ElementsAre(HasSubstr(c.error)));
  }
  // Covers all the cases at once, including those that reached create: the missing source is
  // noticed before any POST.
  EXPECT_TRUE(SlugCreates().empty());
}

}  // namespace
