// The real plug-in binary, started as a host starts it and configured against
// a fake platform, for end-to-end tests of resource types:
//
//   fake::FakePlatform platform;
//   testsupport::ConfiguredProvider provider;
//   ASSERT_TRUE(provider.Start(platform));
//   testsupport::StepRunner app(provider.host(), "stratova_app");
//   ...
//   provider.AddSecret("s3cret");
//   EXPECT_TRUE(provider.StopAndScanForSecrets());
//
// The plug-in runs with QV_LOG=TRACE, so the API client dumps every request
// and answer: the secret scan proves that none of them, and no log line of
// any operation, carries a secret (the API key, the configured header values
// and what a test adds). The platform requires the fixture's
// credentials, so every call also proves they are sent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/host.h"
#include "support/host_harness.h"

namespace testsupport {

struct ProviderFixtureOptions {
  // The provider block's delays, in seconds.
  int64_t post_app_create_delay = 0;
  int64_t post_space_create_delay = 0;
  int64_t post_domain_create_delay = 0;
  // The provider block's headers, sent on every request. Their values count as
  // secrets: the dumps mask every configured header value, whatever its name.
  std::map<std::string, std::string> headers = {{"X-E2E-Probe", "e2e-header-value-7a4d"}};
  // Further variables of the plug-in's environment (QV_LOG is TRACE unless set here).
  std::map<std::string, std::optional<std::string>> env;
  // The plug-in's working directory; empty: the test's.
  std::string working_directory;
  // Runs the binary through another program, e.g. {"/usr/bin/prlimit", "--nofile=40"}.
  std::vector<std::string> command_prefix;
  // The plug-in binary; empty: the product binary of this build.
  std::string binary;
};

class ConfiguredProvider {
 public:
  static constexpr const char* kEmail = "e2e-user@example.com";
  static constexpr const char* kAPIKey = "e2e-api-key-3f9b1c7d";

  ConfiguredProvider() = default;
  ~ConfiguredProvider();
  ConfiguredProvider(const ConfiguredProvider&) = delete;
  ConfiguredProvider& operator=(const ConfiguredProvider&) = delete;

  // Starts the binary and sends GetSchema, PrepareProviderConfig and
  // Configure with the platform's URL, the credentials and the delays.
  ::testing::AssertionResult Start(fake::FakePlatform& platform,
                                   const ProviderFixtureOptions& options = {});

  Host& host() { return *host_; }
  PluginProcess& process() { return *process_; }

  // A text that must not appear on standard error (the API key and its Basic
  // authorization are registered by Start).
  void AddSecret(const std::string& text);
  void AddSecrets(const std::map<std::string, std::string>& values);
  // Shuts the plug-in down through the controller service, waits for it to
  // exit with everything written, and checks standard error for every secret.
  // Safe to call more than once; later calls only repeat the scan.
  ::testing::AssertionResult StopAndScanForSecrets();

 private:
  std::unique_ptr<PluginProcess> process_;
  std::unique_ptr<Host> host_;
  std::vector<std::string> secrets_;
  bool stopped_ = false;
};

// The API key of the fixture's credentials and their Basic authorization:
// the secrets every fixture registers.
std::vector<std::string> CredentialSecrets();

// The provider block ConfiguredProvider::Start sends: the platform's URL, the
// fixture's credentials and the delays of `options`, as JSON text.
std::string ProviderBlock(const fake::FakePlatform& platform,
                          const ProviderFixtureOptions& options);

// Success when no text of `secrets`, and no line of a multi-line one,
// occurs in `log`; otherwise a failure that quotes each line holding one.
::testing::AssertionResult ScanForSecrets(const std::string& log,
                                          const std::vector<std::string>& secrets);

}  // namespace testsupport

namespace testsupport {

// One ReadResource call as the host makes it for a refresh: the state
// read back (null when the resource is gone) and the diagnostics.
struct ReadAnswer {
  framework::Value state;
  framework::Diagnostics diagnostics;
};
base::Result<ReadAnswer> ReadResource(Host& host, const std::string& type_name,
                                      const framework::Value& state,
                                      const std::string& private_data = "");

// One ImportResourceState call: the state of the first imported resource of
// `type_name` as the import answered it, before any read (null when none
// came), and the diagnostics.
base::Result<ReadAnswer> ImportResource(Host& host, const std::string& type_name,
                                        const std::string& id);

// One ValidateResourceTypeConfig call for `config` (a resource block as JSON
// text): the diagnostics.
base::Result<framework::Diagnostics> ValidateResource(Host& host, const std::string& type_name,
                                                      const std::string& config);

// One PlanResourceChange call as the host makes it for `config` (a resource
// block as JSON text) over `prior`: the planned state, the top-level
// attributes whose change requires a replacement, and the diagnostics.
struct PlanAnswer {
  framework::Value planned;
  std::vector<std::string> requires_replace;
  framework::Diagnostics diagnostics;
};
base::Result<PlanAnswer> PlanResource(Host& host, const std::string& type_name,
                                      const framework::Value& prior, const std::string& config,
                                      const std::string& prior_private = "");

// The summaries of the error diagnostics.
std::vector<std::string> ErrorSummaries(const framework::Diagnostics& diagnostics);

// "METHOD path" of each request, in order: "PATCH /apps/a/config-vars".
std::vector<std::string> RequestLines(const std::vector<fake::RecordedRequest>& requests);

// The requests of an operation, step by step: the lines of one step are sent
// at once, so they may come in any order; the steps come one after the other.
using RequestSteps = std::vector<std::vector<std::string>>;

// Success when `lines` are exactly the lines of `steps`, step after step,
// each step's lines in any order; otherwise a failure showing both.
::testing::AssertionResult InSteps(const std::vector<std::string>& lines,
                                   const RequestSteps& steps);

// The requests from the first one whose line is `first` on (all of them
// when none is); for checking the order of the steps an operation takes.
std::vector<fake::RecordedRequest> RequestsFrom(const std::vector<fake::RecordedRequest>& requests,
                                                const std::string& first);

}  // namespace testsupport
