// The demo: plays the host against the real plug-in and a local platform
// emulator, with no account anywhere.
//
//   quorvane-demo PLUGIN_BINARY EMULATOR_BINARY EXAMPLE_JSON
//
// It starts the emulator, starts the plug-in as the host does (cookie,
// handshake, gRPC), checks its health, configures it against the emulator,
// then runs the example's resource through a whole life: plan and apply,
// a second plan with no changes, a change made directly on the platform that
// the next refresh shows as drift, and destroy.
#include <httplib.h>

#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "framework/codec.h"
#include "health.grpc.pb.h"
#include "plan_view.h"
#include "plugin.grpc.pb.h"
#include "qvplugin5.grpc.pb.h"
#include "support/host_harness.h"
#include "support/step_runner.h"

namespace {

using framework::Value;
using namespace std::chrono_literals;

void Section(const std::string& title) { std::cout << "\n== " << title << "\n"; }

[[noreturn]] void Fail(const std::string& what) {
  std::cerr << "demo failed: " << what << "\n";
  std::exit(1);
}

void PrintDiagnostics(const google::protobuf::RepeatedPtrField<qvplugin5::Diagnostic>& diags) {
  for (const auto& d : diags) {
    std::cout << (d.severity() == qvplugin5::Diagnostic::ERROR ? "  error: " : "  warning: ")
              << d.summary() << "\n";
  }
}

bool HasError(const google::protobuf::RepeatedPtrField<qvplugin5::Diagnostic>& diags) {
  for (const auto& d : diags) {
    if (d.severity() == qvplugin5::Diagnostic::ERROR) return true;
  }
  return false;
}

// One resource instance as the host keeps it: its state and private bytes.
class Instance {
 public:
  Instance(testsupport::Host& host, std::string type)
      : host_(host), type_(std::move(type)), schema_(*host.ResourceSchema(type_)) {
    state_ = Value::Null(schema_.type);
  }

  struct Plan {
    Value planned;
    std::string planned_private;
    std::vector<std::string> replaced_by;
  };

  Plan PlanFor(const Value& config) {
    qvplugin5::PlanResourceChange::Request req;
    req.set_type_name(type_);
    req.mutable_prior_state()->set_msgpack(framework::EncodeMsgpack(state_));
    const Value proposed = testsupport::ProposedNewState(schema_.block, state_, config);
    req.mutable_proposed_new_state()->set_msgpack(framework::EncodeMsgpack(proposed));
    req.mutable_config()->set_msgpack(framework::EncodeMsgpack(config));
    req.set_prior_private(private_);
    qvplugin5::PlanResourceChange::Response resp;
    Call("PlanResourceChange", host_.stub().PlanResourceChange(
                                   testsupport::Host::Context().get(), req, &resp));
    PrintDiagnostics(resp.diagnostics());
    if (HasError(resp.diagnostics())) Fail("the plan failed");
    Plan plan{Decode(resp.planned_state().msgpack()), resp.planned_private(), {}};
    for (const auto& path : resp.requires_replace()) {
      if (path.steps_size() > 0 && path.steps(0).attribute_name() != "id") {
        plan.replaced_by.push_back(path.steps(0).attribute_name());
      }
    }
    return plan;
  }

  bool Unchanged(const Plan& plan) const { return plan.planned == state_; }

  void Apply(const Plan& plan, const Value& config) {
    qvplugin5::ApplyResourceChange::Request req;
    req.set_type_name(type_);
    req.mutable_prior_state()->set_msgpack(framework::EncodeMsgpack(state_));
    req.mutable_planned_state()->set_msgpack(framework::EncodeMsgpack(plan.planned));
    req.mutable_config()->set_msgpack(framework::EncodeMsgpack(config));
    req.set_planned_private(plan.planned_private);
    qvplugin5::ApplyResourceChange::Response resp;
    Call("ApplyResourceChange", host_.stub().ApplyResourceChange(
                                    testsupport::Host::Context().get(), req, &resp));
    PrintDiagnostics(resp.diagnostics());
    state_ = Decode(resp.new_state().msgpack());
    private_ = resp.private_();
    if (HasError(resp.diagnostics())) Fail("the apply failed");
  }

  void Refresh() {
    qvplugin5::ReadResource::Request req;
    req.set_type_name(type_);
    req.mutable_current_state()->set_msgpack(framework::EncodeMsgpack(state_));
    req.set_private_(private_);
    qvplugin5::ReadResource::Response resp;
    Call("ReadResource",
         host_.stub().ReadResource(testsupport::Host::Context().get(), req, &resp));
    PrintDiagnostics(resp.diagnostics());
    if (HasError(resp.diagnostics())) Fail("the refresh failed");
    state_ = Decode(resp.new_state().msgpack());
    private_ = resp.private_();
  }

  const Value& state() const { return state_; }
  const testsupport::HostSchema& schema() const { return schema_; }

 private:
  static void Call(const char* what, const grpc::Status& status) {
    if (!status.ok()) Fail(std::string(what) + ": " + status.error_message());
  }
  Value Decode(const std::string& bytes) const {
    auto v = framework::DecodeMsgpack(bytes, schema_.type);
    if (!v.ok()) Fail("undecodable state: " + v.error().message());
    return *v;
  }

  testsupport::Host& host_;
  std::string type_;
  const testsupport::HostSchema& schema_;
  Value state_;
  std::string private_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void CheckHealth(const std::shared_ptr<grpc::Channel>& channel) {
  auto health = grpc::health::v1::Health::NewStub(channel);
  for (const char* service : {"", "plugin"}) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    grpc::health::v1::HealthCheckRequest request;
    request.set_service(service);
    grpc::health::v1::HealthCheckResponse response;
    grpc::Status status = health->Check(&ctx, request, &response);
    std::cout << "service \"" << service << "\": "
              << (status.ok() ? grpc::health::v1::HealthCheckResponse::ServingStatus_Name(
                                    response.status())
                              : "error: " + status.error_message())
              << "\n";
  }
}

void ListTypes(const qvplugin5::GetProviderSchema::Response& schema) {
  // Protocol maps have no order; sort for a stable listing.
  std::map<std::string, int64_t> resources, data_sources;
  for (const auto& [name, s] : schema.resource_schemas()) resources[name] = s.version();
  for (const auto& [name, s] : schema.data_source_schemas()) data_sources[name] = s.version();
  std::cout << "resource types (" << resources.size() << "):";
  for (const auto& [name, version] : resources) std::cout << " " << name;
  std::cout << "\ndata sources (" << data_sources.size() << "):";
  for (const auto& [name, version] : data_sources) std::cout << " " << name;
  std::cout << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: " << argv[0] << " PLUGIN_BINARY EMULATOR_BINARY EXAMPLE_JSON\n";
    return 2;
  }
  const nlohmann::json example = nlohmann::json::parse(ReadFile(argv[3]));

  Section("Starting the Stratova platform emulator");
  testsupport::PluginOptions emulator_options;  // the harness starts any child process
  emulator_options.binary = argv[2];
  emulator_options.with_cookie = false;
  emulator_options.protocol_versions = std::nullopt;
  auto emulator = testsupport::PluginProcess::Start(emulator_options);
  auto url_line = emulator->HandshakeLine();
  if (!url_line) Fail("the emulator did not start: " + emulator->Stderr());
  const std::string url = url_line->substr(0, url_line->size() - 1);
  std::cout << "platform API at " << url << "\n";

  Section("Starting the plug-in as the host does");
  testsupport::PluginOptions plugin_options;
  plugin_options.binary = argv[1];
  auto plugin = testsupport::PluginProcess::Start(plugin_options);
  auto line = plugin->HandshakeLine();
  if (!line) Fail("the plug-in sent no handshake; its standard error:\n" + plugin->Stderr());
  std::cout << "handshake: " << *line;
  auto channel = plugin->Connect();
  CheckHealth(channel);

  Section("Schema and configuration");
  testsupport::Host host(channel);
  nlohmann::json provider_config = example["provider"];
  provider_config["url"] = url;
  auto configured = host.Configure(provider_config.dump());
  if (!configured) Fail(configured.message());
  ListTypes(host.schema_response());
  std::cout << "configured against " << url << " (the API key stays out of every line)\n";

  const std::string type = example["resource"]["type"];
  const std::string label = type + "." + example["resource"]["name"].get<std::string>();
  if (host.ResourceSchema(type) == nullptr) Fail("the plug-in announces no type " + type);
  Instance app(host, type);
  auto config = testsupport::ConfigValue(app.schema().block, example["resource"]["config"].dump());
  if (!config.ok()) Fail("the example does not fit the schema: " + config.error().message());

  Section("Plan");
  Instance::Plan plan = app.PlanFor(*config);
  std::cout << label << " will be created:\n"
            << demo::RenderPlan(app.schema().block, app.state(), plan.planned, plan.replaced_by);

  Section("Apply");
  app.Apply(plan, *config);
  std::cout << label << " created; its state:\n" << demo::RenderState(app.schema().block, app.state());

  Section("Plan again");
  app.Refresh();
  plan = app.PlanFor(*config);
  std::cout << (app.Unchanged(plan) ? "No changes. The platform matches the configuration.\n"
                                    : "unexpected changes:\n" + demo::RenderPlan(app.schema().block, app.state(),
                                                                            plan.planned, plan.replaced_by));

  Section("A change made directly on the platform");
  const std::string app_name = app.state().GetAttr("name").AsString();
  httplib::Client platform(url);
  auto patched = platform.Patch("/apps/" + app_name + "/config-vars", R"({"GREETING": "changed by hand"})",
                                "application/json");
  if (!patched || patched->status != 200) Fail("the emulator refused the change");
  std::cout << "GREETING set to \"changed by hand\" outside the host\n";
  app.Refresh();
  std::cout << "refreshed config_vars: "
            << app.state().GetAttr("config_vars").GetAttr("GREETING").DebugString() << "\n";
  plan = app.PlanFor(*config);
  std::cout << label << " will be updated in place:\n"
            << demo::RenderPlan(app.schema().block, app.state(), plan.planned, plan.replaced_by);
  app.Apply(plan, *config);
  std::cout << "applied; GREETING is "
            << app.state().GetAttr("config_vars").GetAttr("GREETING").DebugString() << " again\n";

  Section("Destroy");
  const Value null_config = Value::Null(app.schema().type);
  plan = app.PlanFor(null_config);
  app.Apply(plan, null_config);
  auto gone = platform.Get("/apps/" + app_name);
  std::cout << label << " destroyed; the platform answers " << (gone ? gone->status : 0)
            << " for the app\n";

  Section("Shutdown");
  auto controller = plugin::GRPCController::NewStub(channel);
  grpc::ClientContext shutdown_ctx;
  shutdown_ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  plugin::Empty empty;
  controller->Shutdown(&shutdown_ctx, empty, &empty);
  auto exit_status = plugin->WaitForExit(10s);
  emulator->CloseStdin();
  emulator->WaitForExit(10s);
  std::cout << "plug-in exited with status " << (exit_status ? std::to_string(*exit_status) : "?")
            << "\n";
  return exit_status == 0 ? 0 : 1;
}
