#include "plugin/provider_service.h"

#include <exception>
#include <string>
#include <utility>

#include "base/cancellation.h"
#include "base/log.h"
#include "framework/server.h"
#include "qvplugin5.grpc.pb.h"

namespace plugin {
namespace {

namespace pb = qvplugin5;
using Diagnostics = google::protobuf::RepeatedPtrField<pb::Diagnostic>;

constexpr const char* kNoProvider = "the plug-in serves no provider definition";

// The host's giving up of a call as gRPC reports it: its deadline passed, it
// cancelled the call, or its connection went away. Asked from the call's
// thread and from the threads its operation starts.
class CallCancellation : public base::Cancellation {
 public:
  explicit CallCancellation(grpc::ServerContext* context) : context_(context) {}
  bool Cancelled() const override { return context_ != nullptr && context_->IsCancelled(); }

 private:
  grpc::ServerContext* context_;
};

// ---- framework to protocol ----

void ToProto(const framework::AttributePath& path, pb::AttributePath* out) {
  for (const framework::PathStep& step : path) {
    pb::AttributePath::Step* s = out->add_steps();
    switch (step.kind) {
      case framework::PathStep::Kind::kAttributeName:
        s->set_attribute_name(step.name);
        break;
      case framework::PathStep::Kind::kElementKeyString:
        s->set_element_key_string(step.name);
        break;
      case framework::PathStep::Kind::kElementKeyInt:
        s->set_element_key_int(step.index);
        break;
    }
  }
}

pb::Diagnostic::Severity ToProto(framework::Severity severity) {
  switch (severity) {
    case framework::Severity::kError:
      return pb::Diagnostic::ERROR;
    case framework::Severity::kWarning:
      return pb::Diagnostic::WARNING;
    case framework::Severity::kInvalid:
      break;
  }
  return pb::Diagnostic::INVALID;
}

void ToProto(const framework::Diagnostics& in, Diagnostics* out) {
  for (const framework::Diagnostic& d : in) {
    pb::Diagnostic* p = out->Add();
    p->set_severity(ToProto(d.severity));
    p->set_summary(d.summary);
    p->set_detail(d.detail);
    if (d.attribute) ToProto(*d.attribute, p->mutable_attribute());
  }
}

// Through the framework's constructor, which makes the text valid UTF-8: an
// exception's text may quote any bytes.
void AddError(Diagnostics* out, std::string summary) {
  ToProto(framework::Diagnostics{framework::ErrorDiagnostic(base::Error::New(std::move(summary)))},
          out);
}

void ToProto(const framework::BlockDecl& in, pb::Schema::Block* out) {
  out->set_version(0);
  out->set_description(in.description);
  for (const framework::AttributeDecl& a : in.attributes) {
    pb::Schema::Attribute* p = out->add_attributes();
    p->set_name(a.name);
    p->set_type(a.type_json);
    p->set_description(a.description);
    p->set_required(a.required);
    p->set_optional(a.optional);
    p->set_computed(a.computed);
    p->set_sensitive(a.sensitive);
  }
  for (const framework::NestedBlockDecl& b : in.block_types) {
    pb::Schema::NestedBlock* p = out->add_block_types();
    p->set_type_name(b.type_name);
    ToProto(b.block, p->mutable_block());
    p->set_nesting(b.nesting == framework::NestedBlockDecl::Nesting::kSet
                       ? pb::Schema::NestedBlock::SET
                       : pb::Schema::NestedBlock::LIST);
    p->set_min_items(b.min_items);
    p->set_max_items(b.max_items);
  }
}

void ToProto(const framework::SchemaDecl& in, pb::Schema* out) {
  out->set_version(in.version);
  ToProto(in.block, out->mutable_block());
}

// ---- the boundary ----

template <class Response>
concept HasDiagnostics = requires(Response* r) {
  r->add_diagnostics();
};

// Runs one handler body; an exception that escapes it is logged and answered
// as an error diagnostic after `recover` has rebuilt whatever the answer must
// still carry. Stop's answer has no diagnostics, so it fails with INTERNAL.
template <class Response, class Body, class Recover>
grpc::Status Guard(const char* call, Response* response, Body&& body, Recover&& recover) {
  std::string what;
  try {
    body();
    return grpc::Status::OK;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  base::Logf("[ERROR] plugin: {} failed: {}", call, what);
  std::string summary = std::string("internal error in ") + call + ": " + what;
  if constexpr (HasDiagnostics<Response>) {
    response->Clear();
    recover();
    AddError(response->mutable_diagnostics(), std::move(summary));
    return grpc::Status::OK;
  } else {
    return grpc::Status(grpc::StatusCode::INTERNAL, summary);
  }
}

template <class Response, class Body>
grpc::Status Guard(const char* call, Response* response, Body&& body) {
  return Guard(call, response, std::forward<Body>(body), [] {});
}

// Value fields of an answer are set only when the framework answered a value:
// the host tells "no state" from a null state by the field's presence.
class ProviderService final : public pb::Provider::Service {
 public:
  explicit ProviderService(std::shared_ptr<const framework::Provider> provider)
      : server_(provider ? std::make_unique<framework::Server>(std::move(provider)) : nullptr) {}

  grpc::Status GetSchema(grpc::ServerContext*, const pb::GetProviderSchema::Request*,
                         pb::GetProviderSchema::Response* response) override {
    return Guard("GetSchema", response, [&] {
      if (!server_) {
        response->mutable_provider()->mutable_block();
        return;
      }
      framework::GetSchemaResponse s = server_->GetSchema();
      ToProto(s.provider, response->mutable_provider());
      for (const auto& [name, schema] : s.resource_schemas) {
        ToProto(schema, &(*response->mutable_resource_schemas())[name]);
      }
      for (const auto& [name, schema] : s.data_source_schemas) {
        ToProto(schema, &(*response->mutable_data_source_schemas())[name]);
      }
      ToProto(s.diagnostics, response->mutable_diagnostics());
    });
  }

  grpc::Status PrepareProviderConfig(grpc::ServerContext*,
                                     const pb::PrepareProviderConfig::Request* request,
                                     pb::PrepareProviderConfig::Response* response) override {
    return Guard("PrepareProviderConfig", response, [&] {
      if (!Served(response)) return;
      framework::PrepareProviderConfigResponse r =
          server_->PrepareProviderConfig(request->config().msgpack());
      if (r.prepared_config)
        response->mutable_prepared_config()->set_msgpack(std::move(*r.prepared_config));
      ToProto(r.diagnostics, response->mutable_diagnostics());
    });
  }

  grpc::Status ValidateResourceTypeConfig(
      grpc::ServerContext*, const pb::ValidateResourceTypeConfig::Request* request,
      pb::ValidateResourceTypeConfig::Response* response) override {
    return Guard("ValidateResourceTypeConfig", response, [&] {
      if (!Served(response)) return;
      ToProto(
          server_->ValidateResourceTypeConfig(request->type_name(), request->config().msgpack()),
          response->mutable_diagnostics());
    });
  }

  grpc::Status ValidateDataSourceConfig(grpc::ServerContext*,
                                        const pb::ValidateDataSourceConfig::Request* request,
                                        pb::ValidateDataSourceConfig::Response* response) override {
    return Guard("ValidateDataSourceConfig", response, [&] {
      if (!Served(response)) return;
      ToProto(server_->ValidateDataSourceConfig(request->type_name(), request->config().msgpack()),
              response->mutable_diagnostics());
    });
  }

  grpc::Status UpgradeResourceState(grpc::ServerContext*,
                                    const pb::UpgradeResourceState::Request* request,
                                    pb::UpgradeResourceState::Response* response) override {
    return Guard("UpgradeResourceState", response, [&] {
      if (!Served(response)) return;
      framework::UpgradeResourceStateRequest req;
      req.type_name = request->type_name();
      req.version = request->version();
      req.raw_state.json = request->raw_state().json();
      req.raw_state.flatmap.insert(request->raw_state().flatmap().begin(),
                                   request->raw_state().flatmap().end());
      framework::UpgradeResourceStateResponse r = server_->UpgradeResourceState(req);
      if (r.upgraded_state)
        response->mutable_upgraded_state()->set_msgpack(std::move(*r.upgraded_state));
      ToProto(r.diagnostics, response->mutable_diagnostics());
    });
  }

  grpc::Status Configure(grpc::ServerContext*, const pb::Configure::Request* request,
                         pb::Configure::Response* response) override {
    return Guard("Configure", response, [&] {
      if (!Served(response)) return;
      ToProto(server_->Configure(request->quorvane_version(), request->config().msgpack()),
              response->mutable_diagnostics());
    });
  }

  grpc::Status ReadResource(grpc::ServerContext* context, const pb::ReadResource::Request* request,
                            pb::ReadResource::Response* response) override {
    const CallCancellation call(context);
    const base::CancellationScope on_this_thread(&call);
    return Guard("ReadResource", response, [&] {
      if (!Served(response)) return;
      framework::ReadResourceRequest req;
      req.type_name = request->type_name();
      req.current_state = request->current_state().msgpack();
      req.private_data = request->private_();
      framework::ReadResourceResponse r = server_->ReadResource(req);
      if (r.new_state) response->mutable_new_state()->set_msgpack(std::move(*r.new_state));
      ToProto(r.diagnostics, response->mutable_diagnostics());
      response->set_private_(std::move(r.private_data));
    });
  }

  grpc::Status PlanResourceChange(grpc::ServerContext* context,
                                  const pb::PlanResourceChange::Request* request,
                                  pb::PlanResourceChange::Response* response) override {
    const CallCancellation call(context);
    const base::CancellationScope on_this_thread(&call);
    return Guard("PlanResourceChange", response, [&] {
      if (!Served(response)) return;
      // The states stay in the request's own buffers: they can be megabytes.
      framework::PlanResourceChangeView req;
      req.type_name = request->type_name();
      req.prior_state = request->prior_state().msgpack();
      req.proposed_new_state = request->proposed_new_state().msgpack();
      req.config = request->config().msgpack();
      req.prior_private = request->prior_private();
      framework::PlanResourceChangeResponse r = server_->PlanResourceChangeFromView(req);
      if (r.planned_state)
        response->mutable_planned_state()->set_msgpack(std::move(*r.planned_state));
      for (const framework::AttributePath& path : r.requires_replace) {
        ToProto(path, response->add_requires_replace());
      }
      response->set_planned_private(std::move(r.planned_private));
      ToProto(r.diagnostics, response->mutable_diagnostics());
      response->set_legacy_type_system(r.legacy_type_system);
    });
  }

  grpc::Status ApplyResourceChange(grpc::ServerContext* context,
                                   const pb::ApplyResourceChange::Request* request,
                                   pb::ApplyResourceChange::Response* response) override {
    const CallCancellation call(context);
    const base::CancellationScope on_this_thread(&call);
    return Guard(
        "ApplyResourceChange", response,
        [&] {
          if (!Served(response)) return;
          framework::ApplyResourceChangeView req;
          req.type_name = request->type_name();
          req.prior_state = request->prior_state().msgpack();
          req.planned_state = request->planned_state().msgpack();
          req.config = request->config().msgpack();
          req.planned_private = request->planned_private();
          framework::ApplyResourceChangeResponse r = server_->ApplyResourceChangeFromView(req);
          if (r.new_state) response->mutable_new_state()->set_msgpack(std::move(*r.new_state));
          response->set_private_(std::move(r.private_data));
          ToProto(r.diagnostics, response->mutable_diagnostics());
          response->set_legacy_type_system(r.legacy_type_system);
        },
        // The host records whatever state the answer carries; after a failure
        // we know nothing newer than the prior state, and answering without
        // one would make the host forget a resource that may exist.
        [&] { *response->mutable_new_state() = request->prior_state(); });
  }

  grpc::Status ImportResourceState(grpc::ServerContext* context,
                                   const pb::ImportResourceState::Request* request,
                                   pb::ImportResourceState::Response* response) override {
    const CallCancellation call(context);
    const base::CancellationScope on_this_thread(&call);
    return Guard("ImportResourceState", response, [&] {
      if (!Served(response)) return;
      framework::ImportResourceStateResponse r =
          server_->ImportResourceState(request->type_name(), request->id());
      for (framework::ImportedResource& imported : r.imported_resources) {
        pb::ImportResourceState::ImportedResource* p = response->add_imported_resources();
        p->set_type_name(std::move(imported.type_name));
        p->mutable_state()->set_msgpack(std::move(imported.state));
        p->set_private_(std::move(imported.private_data));
      }
      ToProto(r.diagnostics, response->mutable_diagnostics());
    });
  }

  grpc::Status ReadDataSource(grpc::ServerContext* context, const pb::ReadDataSource::Request* request,
                              pb::ReadDataSource::Response* response) override {
    const CallCancellation call(context);
    const base::CancellationScope on_this_thread(&call);
    return Guard("ReadDataSource", response, [&] {
      if (!Served(response)) return;
      framework::ReadDataSourceResponse r =
          server_->ReadDataSource(request->type_name(), request->config().msgpack());
      if (r.state) response->mutable_state()->set_msgpack(std::move(*r.state));
      ToProto(r.diagnostics, response->mutable_diagnostics());
    });
  }

  grpc::Status Stop(grpc::ServerContext*, const pb::Stop::Request*,
                    pb::Stop::Response* response) override {
    return Guard("Stop", response, [&] {
      if (!server_) {
        response->set_error(kNoProvider);
        return;
      }
      response->set_error(server_->Stop());
    });
  }

 private:
  // False (with the error diagnostic added) when there is no definition to serve.
  template <class Response>
  bool Served(Response* response) const {
    if (server_) return true;
    AddError(response->mutable_diagnostics(), kNoProvider);
    return false;
  }

  const std::unique_ptr<framework::Server> server_;
};

}  // namespace

std::unique_ptr<grpc::Service> NewProviderService(
    std::shared_ptr<const framework::Provider> provider) {
  return std::make_unique<ProviderService>(std::move(provider));
}

}  // namespace plugin
