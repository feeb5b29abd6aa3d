#include "support/provider_fixture.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "framework/codec.h"
#include "plugin.grpc.pb.h"

namespace testsupport {
namespace {

std::string Base64(const std::string& text) {
  // Four characters for each started group of three bytes: 5 bytes give (5 + 2) / 3 = 2 groups, so
  // 8 characters. EVP_EncodeBlock also writes a closing NUL, which falls on the string's own
  // terminator and is not counted in n.
  std::string out(4 * ((text.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Each secret, and each line of a multi-line one: a dump writes line feeds
// as "\n", so a leaked PEM key would no longer be found whole.
std::vector<std::string> TextsToFind(const std::vector<std::string>& secrets) {
  std::vector<std::string> texts;
  for (const std::string& secret : secrets) {
    texts.push_back(secret);
    if (secret.find('\n') == std::string::npos) continue;
    for (size_t begin = 0; begin < secret.size();) {
      size_t end = secret.find('\n', begin);
      if (end == std::string::npos) end = secret.size();
      // Empty lines are left out, because an empty text is found in any log and would fail every
      // scan. "a\n\nb" yields the whole text, "a" and "b".
      if (end > begin) texts.push_back(secret.substr(begin, end - begin));
      begin = end + 1;
    }
  }
  return texts;
}

}  // namespace

ConfiguredProvider::~ConfiguredProvider() = default;

::testing::AssertionResult ConfiguredProvider::Start(fake::FakePlatform& platform,
                                                     const ProviderFixtureOptions& options) {
  platform.RequireBasicAuth(kEmail, kAPIKey);
  for (const std::string& secret : CredentialSecrets()) AddSecret(secret);

  PluginOptions plugin_options;
  plugin_options.env["QV_LOG"] = "TRACE";
  for (const auto& [name, value] : options.env) plugin_options.env[name] = value;
  plugin_options.working_directory = options.working_directory;
  plugin_options.command_prefix = options.command_prefix;
  plugin_options.binary = options.binary;
  process_ = PluginProcess::Start(plugin_options);
  if (!process_->HandshakeLine()) {
    return ::testing::AssertionFailure() << "no handshake; standard error: " << process_->Stderr();
  }
  host_ = std::make_unique<Host>(*process_);
  for (const auto& [name, value] : options.headers) AddSecret(value);
  return host_->Configure(ProviderBlock(platform, options));
}

std::vector<std::string> CredentialSecrets() {
  // The second text is what a Basic authorization header carries, the Base64 form of "email:key".
  // A log could show it without showing the key itself, so both are searched for.
  return {ConfiguredProvider::kAPIKey,
          Base64(std::string(ConfiguredProvider::kEmail) + ":" + ConfiguredProvider::kAPIKey)};
}

std::string ProviderBlock(const fake::FakePlatform& platform,
                          const ProviderFixtureOptions& options) {
  // The extra braces around the three delays make an array with one object in it, which is how a
  // nested block with a single element is written.
  nlohmann::json block = {
      {"url", platform.URL()},
      {"email", ConfiguredProvider::kEmail},
      {"api_key", ConfiguredProvider::kAPIKey},
      {"delays",
       {{{"post_app_create_delay", options.post_app_create_delay},
         {"post_space_create_delay", options.post_space_create_delay},
         {"post_domain_create_delay", options.post_domain_create_delay}}}},
  };
  // The headers are encoded twice: the attribute is a string whose content is itself JSON, so
  // {"A":"b"} is sent as "{\"A\":\"b\"}". With no headers the attribute is absent rather than an
  // empty object.
  if (!options.headers.empty()) block["headers"] = nlohmann::json(options.headers).dump();
  return block.dump();
}

void ConfiguredProvider::AddSecret(const std::string& text) {
  // An empty secret would match every log, so it is dropped here; callers may pass optional values
  // without checking them.
  if (!text.empty()) secrets_.push_back(text);
}

void ConfiguredProvider::AddSecrets(const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) AddSecret(value);
}

::testing::AssertionResult ConfiguredProvider::StopAndScanForSecrets() {
  if (!process_) return ::testing::AssertionFailure() << "the plug-in was never started";
  if (!stopped_) {
    // Set before the attempt, so a later call does not send Shutdown again even when this one
    // fails.
    stopped_ = true;
    auto stub = plugin::GRPCController::NewStub(process_->Connect());
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    plugin::Empty request, response;
    (void)stub->Shutdown(&ctx, request, &response);
    // The status of Shutdown is dropped, as a process that is going down may cut the call off. The
    // exit is what counts, and it must come before the scan, since standard error may still grow
    // until then.
    if (!process_->WaitForExit()) {
      return ::testing::AssertionFailure() << "the plug-in did not exit after Shutdown";
    }
  }
  // Works on a copy, so that repeated scans do not pile the host's sensitive values up in
  // secrets_. They are fetched this late to include those of every operation the test ran.
  std::vector<std::string> secrets = secrets_;
  if (host_) {
    for (std::string& text : host_->SensitiveValues()) secrets.push_back(std::move(text));
  }
  return ScanForSecrets(process_->Stderr(), secrets);
}

::testing::AssertionResult ScanForSecrets(const std::string& log,
                                          const std::vector<std::string>& secrets) {
  auto result = ::testing::AssertionSuccess();
  bool found = false;
  for (const std::string& secret : TextsToFind(secrets)) {
    if (log.find(secret) == std::string::npos) continue;
    // The first hit turns the success into a failure; later hits add to the same message, so one
    // run names every leaked text, each at its first place in the log.
    if (!found) result = ::testing::AssertionFailure();
    found = true;
    // Name the line, not the secret alone, so the leak is easy to find.
    const size_t at = log.find(secret);
    // Cuts out the whole line around the hit. In "a\nkey=s3\nb" the secret "s3" is at 6, the line
    // feeds at 1 and 8, so the quoted part starts at 2 and is 6 long: "key=s3". A missing line
    // feed on either side means the edge of the log.
    const size_t begin = log.rfind('\n', at);
    const size_t end = log.find('\n', at);
    result << "\n  the log holds the secret " << secret << " in: "
           << log.substr(begin == std::string::npos ? 0 : begin + 1,
                         (end == std::string::npos ? log.size() : end) -
                             (begin == std::string::npos ? 0 : begin + 1));
  }
  return result;
}

}  // namespace testsupport

namespace testsupport {

base::Result<ReadAnswer> ReadResource(Host& host, const std::string& type_name,
                                      const framework::Value& state,
                                      const std::string& private_data) {
  const HostSchema* schema = host.ResourceSchema(type_name);
  if (schema == nullptr) return base::Error::New("no resource type " + type_name);
  qvplugin5::ReadResource::Request request;
  request.set_type_name(type_name);
  request.mutable_current_state()->set_msgpack(framework::EncodeMsgpack(state));
  // The accessor ends in an underscore because "private" is a C++ keyword.
  request.set_private_(private_data);
  qvplugin5::ReadResource::Response response;
  // The temporary context lives until the end of this full expression, which is long enough for a
  // blocking call.
  grpc::Status status = host.stub().ReadResource(Host::Context().get(), request, &response);
  if (!status.ok()) return base::Error::New("ReadResource: " + status.error_message());
  ReadAnswer answer;
  answer.diagnostics = FromProto(response.diagnostics());
  // Starts as a null of the resource's type, so an answer without a new state reads as a resource
  // that is gone.
  answer.state = framework::Value::Null(schema->type);
  if (response.has_new_state()) {
    auto v = framework::DecodeMsgpack(response.new_state().msgpack(), schema->type);
    if (!v.ok()) return v.error();
    answer.state = *v;
  }
  return answer;
}

base::Result<ReadAnswer> ImportResource(Host& host, const std::string& type_name,
                                        const std::string& id) {
  const HostSchema* schema = host.ResourceSchema(type_name);
  if (schema == nullptr) return base::Error::New("no resource type " + type_name);
  qvplugin5::ImportResourceState::Request request;
  request.set_type_name(type_name);
  request.set_id(id);
  qvplugin5::ImportResourceState::Response response;
  grpc::Status status =
      host.stub().ImportResourceState(Host::Context().get(), request, &response);
  if (!status.ok()) return base::Error::New("ImportResourceState: " + status.error_message());
  ReadAnswer answer;
  answer.diagnostics = FromProto(response.diagnostics());
  answer.state = framework::Value::Null(schema->type);
  for (const auto& imported : response.imported_resources()) {
    // An import may answer with resources of other types too; they are passed over, as their bytes
    // could not be decoded with this schema.
    if (imported.type_name() != type_name) continue;
    auto v = framework::DecodeMsgpack(imported.state().msgpack(), schema->type);
    if (!v.ok()) return v.error();
    answer.state = *v;
    break;
  }
  return answer;
}

base::Result<framework::Diagnostics> ValidateResource(Host& host, const std::string& type_name,
                                                      const std::string& config) {
  const HostSchema* schema = host.ResourceSchema(type_name);
  if (schema == nullptr) return base::Error::New("no resource type " + type_name);
  // A configuration that cannot be turned into a value is an error of the test and ends here,
  // apart from the diagnostics the plug-in gives for a readable but invalid one.
  auto config_value = ConfigValue(schema->block, config);
  if (!config_value.ok()) return config_value.error();
  qvplugin5::ValidateResourceTypeConfig::Request request;
  request.set_type_name(type_name);
  request.mutable_config()->set_msgpack(framework::EncodeMsgpack(*config_value));
  qvplugin5::ValidateResourceTypeConfig::Response response;
  grpc::Status status =
      host.stub().ValidateResourceTypeConfig(Host::Context().get(), request, &response);
  if (!status.ok()) {
    return base::Error::New("ValidateResourceTypeConfig: " + status.error_message());
  }
  return FromProto(response.diagnostics());
}

base::Result<PlanAnswer> PlanResource(Host& host, const std::string& type_name,
                                      const framework::Value& prior, const std::string& config,
                                      const std::string& prior_private) {
  const HostSchema* schema = host.ResourceSchema(type_name);
  if (schema == nullptr) return base::Error::New("no resource type " + type_name);
  auto config_value = ConfigValue(schema->block, config);
  if (!config_value.ok()) return config_value.error();
  qvplugin5::PlanResourceChange::Request request;
  request.set_type_name(type_name);
  request.mutable_prior_state()->set_msgpack(framework::EncodeMsgpack(prior));
  // The proposed state is built from the same prior and configuration that are sent beside it; the
  // three must agree, or the plan answers a situation no host produces.
  request.mutable_proposed_new_state()->set_msgpack(
      framework::EncodeMsgpack(ProposedNewState(schema->block, prior, *config_value)));
  request.mutable_config()->set_msgpack(framework::EncodeMsgpack(*config_value));
  request.set_prior_private(prior_private);
  qvplugin5::PlanResourceChange::Response response;
  grpc::Status status = host.stub().PlanResourceChange(Host::Context().get(), request, &response);
  if (!status.ok()) return base::Error::New("PlanResourceChange: " + status.error_message());
  PlanAnswer answer;
  answer.diagnostics = FromProto(response.diagnostics());
  answer.planned = framework::Value::Null(schema->type);
  if (response.has_planned_state()) {
    auto v = framework::DecodeMsgpack(response.planned_state().msgpack(), schema->type);
    if (!v.ok()) return v.error();
    answer.planned = *v;
  }
  for (const auto& path : response.requires_replace()) {
    // Keeps just the first step, so a path to "name" inside the block "organization" is listed as
    // "organization". Two such paths in one block give the name twice.
    if (path.steps_size() > 0) answer.requires_replace.push_back(path.steps(0).attribute_name());
  }
  return answer;
}

std::vector<std::string> ErrorSummaries(const framework::Diagnostics& diagnostics) {
  std::vector<std::string> out;
  for (const auto& d : diagnostics) {
    if (d.severity == framework::Severity::kError) out.push_back(d.summary);
  }
  return out;
}

std::vector<std::string> RequestLines(const std::vector<fake::RecordedRequest>& requests) {
  std::vector<std::string> lines;
  lines.reserve(requests.size());
  for (const auto& r : requests) lines.push_back(r.method + " " + r.path);
  return lines;
}

::testing::AssertionResult InSteps(const std::vector<std::string>& lines,
                                   const RequestSteps& steps) {
  size_t next = 0;
  bool same = true;
  for (const std::vector<std::string>& step : steps) {
    if (lines.size() - next < step.size()) {
      same = false;
      break;
    }
    std::vector<std::string> got(lines.begin() + static_cast<std::ptrdiff_t>(next),
                                 lines.begin() + static_cast<std::ptrdiff_t>(next + step.size()));
    std::vector<std::string> want = step;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    next += step.size();
    if (got != want) {
      same = false;
      break;
    }
  }
  if (same && next == lines.size()) return ::testing::AssertionSuccess();
  std::string text = "the requests were:\n";
  for (const std::string& line : lines) text += "  " + line + "\n";
  text += "where these steps were expected (each step's lines in any order):\n";
  for (size_t i = 0; i < steps.size(); ++i) {
    for (const std::string& line : steps[i])
      text += "  " + std::to_string(i + 1) + ". " + line + "\n";
  }
  return ::testing::AssertionFailure() << text;
}

std::vector<fake::RecordedRequest> RequestsFrom(const std::vector<fake::RecordedRequest>& requests,
                                                const std::string& first) {
  for (size_t i = 0; i < requests.size(); ++i) {
    // The line is built as in RequestLines and must match in full. For "GET /a", "POST /b", "GET
    // /a" and the first line "POST /b", the last two requests are returned.
    if (requests[i].method + " " + requests[i].path == first) {
      return {requests.begin() + static_cast<std::ptrdiff_t>(i), requests.end()};
    }
  }
  return requests;
}

}  // namespace testsupport
