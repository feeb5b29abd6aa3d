#include "e2e/fake_clock_provider.h"

#include "stratova/provider.h"
#include "support/fake_dependencies.h"
#include "support/in_process_provider.h"

namespace testsupport {

FakeClockProvider::FakeClockProvider() : log_(std::make_unique<fake::LogCapture>()) {}

FakeClockProvider::~FakeClockProvider() = default;

::testing::AssertionResult FakeClockProvider::Start(fake::FakePlatform& platform,
                                                    const ProviderFixtureOptions& options) {
  platform.RequireBasicAuth(ConfiguredProvider::kEmail, ConfiguredProvider::kAPIKey);
  for (const std::string& secret : CredentialSecrets()) AddSecret(secret);

  std::map<std::string, std::string> env = {{"QV_LOG", "TRACE"},
                                            {"NETRC_PATH", "/nonexistent/netrc"}};
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      // An option without a value removes the variable, even one of the two defaults above.
      env.erase(name);
    }
  }
  deps_ = std::make_unique<FakeDependencies>(std::move(env));
  server_ = std::make_unique<InProcessProvider>(stratova::Provider(deps_->get()));
  host_ = std::make_unique<Host>(server_->channel());
  return host_->Configure(ProviderBlock(platform, options));
}

testsupport::FakeClock& FakeClockProvider::clock() { return deps_->clock; }

void FakeClockProvider::AddSecret(const std::string& text) {
  // An empty text is part of every string and would match any log.
  if (!text.empty()) secrets_.push_back(text);
}

void FakeClockProvider::AddSecrets(const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) AddSecret(value);
}

::testing::AssertionResult FakeClockProvider::ScanForSecrets() const {
  std::string text;
  for (const std::string& line : log_->Lines()) text += line + "\n";
  std::vector<std::string> secrets = secrets_;
  if (host_) {
    for (std::string& text : host_->SensitiveValues()) secrets.push_back(std::move(text));
  }
  return testsupport::ScanForSecrets(text, secrets);
}

}  // namespace testsupport
