#include "plugin/provider_service.h"

#include <grpcpp/support/message_allocator.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "base/cancellation.h"
#include "base/log.h"
#include "framework/server.h"
#include "plugin/call_pool.h"
#include "qvplugin5.grpc.pb.h"

namespace plugin {
namespace {

namespace pb = qvplugin5;
using Diagnostics = google::protobuf::RepeatedPtrField<pb::Diagnostic>;

// Reaches the host as a diagnostic through Served, or as the error text of Stop.
constexpr const char* kNoProvider = "the plug-in serves no provider definition";

// The host's giving up of a call as gRPC reports it: its deadline passed, it
// cancelled the call, or its connection went away. Asked from the call's
// thread and from the threads its operation starts.
class CallCancellation : public base::Cancellation {
 public:
  explicit CallCancellation(grpc::ServerContextBase* context) : context_(context) {}
  bool Cancelled() const override { return context_ != nullptr && context_->IsCancelled(); }

 private:
  grpc::ServerContextBase* context_;
};

// ---- requests that outlive their call

// The messages of one call of the large-state methods, with the request held
// shared: the states decoded from it keep the request alive, and point into
// its bytes, instead of copies of them. A plan of an app with a million
// config vars otherwise copies hundreds of megabytes, into fresh memory
// whose every page faults in.
template <class Request, class Response>
class SharedRequestMessages final : public grpc::MessageHolder<Request, Response> {
 public:
  SharedRequestMessages() : request_(std::make_shared<Request>()) {
    this->set_request(request_.get());
    this->set_response(&response_);
  }
  void Release() override { delete this; }
  // The call's own hold on the request, let go of once its operation has
  // ended: the request goes as soon as no value decoded from it is left,
  // before the answer is written out.
  void FreeRequest() override { request_.reset(); }
  std::shared_ptr<const Request> request() const { return request_; }

 private:
  std::shared_ptr<Request> request_;
  Response response_;
};

template <class Request, class Response>
class SharedRequestAllocator final : public grpc::MessageAllocator<Request, Response> {
 public:
  grpc::MessageHolder<Request, Response>* AllocateMessages() override {
    return new SharedRequestMessages<Request, Response>();
  }
};

// What keeps `request` alive beyond the call, when its messages are shared;
// null otherwise.
template <class Request, class Response>
std::shared_ptr<const void> RequestOwner(grpc::CallbackServerContext* context,
                                         const Request* request) {
  auto* messages =
      dynamic_cast<SharedRequestMessages<Request, Response>*>(context->GetRpcAllocatorState());
  if (messages == nullptr || messages->request().get() != request) return nullptr;
  return messages->request();
}

// ---- framework to protocol ----

void ToProto(const framework::AttributePath& path, pb::AttributePath* out) {
  // Steps are appended in path order, outermost first as the framework lists them. `kind` decides
  // which member of the step is read: `index` for integer keys, `name` for the other two.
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

// The switch has no default, so a compiler can warn when a severity is added. Anything but an
// error or a warning is sent as INVALID.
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

// Appends to `out` without clearing it, so diagnostics already in the answer are kept.
void ToProto(const framework::Diagnostics& in, Diagnostics* out) {
  for (const framework::Diagnostic& d : in) {
    pb::Diagnostic* p = out->Add();
    p->set_severity(ToProto(d.severity));
    p->set_summary(d.summary);
    p->set_detail(d.detail);
    // mutable_attribute() marks the field as present even if nothing is written to it, so it is
    // called only when the diagnostic has a path.
    if (d.attribute) ToProto(*d.attribute, p->mutable_attribute());
  }
}

// Through the framework's constructor, which makes the text valid UTF-8: an
// exception's text may quote any bytes.
void AddError(Diagnostics* out, std::string summary) {
  ToProto(framework::Diagnostics{framework::ErrorDiagnostic(base::Error::New(std::move(summary)))},
          out);
}

// The block's own version is fixed at 0; the version a schema declares goes into the enclosing
// pb::Schema.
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
    // Recurses, so blocks nested to any depth are converted along with their parent.
    ToProto(b.block, p->mutable_block());
    // Any nesting other than kSet is sent as LIST, so a new kind in the framework needs a case of
    // its own here.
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
  // Satisfied by the answers that have a repeated `diagnostics` field. Guard tests it at compile
  // time, so the branch that uses mutable_diagnostics() is not instantiated for Stop's answer.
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
    // OK says only that the call was answered; diagnostics the body added may still report an
    // error.
    return grpc::Status::OK;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  // Logged as well as answered, so the failure also shows up in the plug-in's own log.
  base::Logf("[ERROR] plugin: {} failed: {}", call, what);
  std::string summary = std::string("internal error in ") + call + ": " + what;
  if constexpr (HasDiagnostics<Response>) {
    // The order matters. Clear drops the fields a body had filled before it threw, `recover` then
    // puts back what must survive, and the error comes last; clearing after `recover` would wipe
    // what it restored.
    response->Clear();
    recover();
    AddError(response->mutable_diagnostics(), std::move(summary));
    return grpc::Status::OK;
  } else {
    return grpc::Status(grpc::StatusCode::INTERNAL, summary);
  }
}

// For handlers whose answer needs nothing restored after an exception: the error diagnostic alone,
// or Stop's status, is the whole answer.
template <class Response, class Body>
grpc::Status Guard(const char* call, Response* response, Body&& body) {
  return Guard(call, response, std::forward<Body>(body), [] {});
}

// The calls' bodies, one per method, each run on a thread of the call pool.
// Value fields of an answer are set only when the framework answered a value:
// the host tells "no state" from a null state by the field's presence.
class ProviderCalls {
 public:
  explicit ProviderCalls(std::shared_ptr<const framework::Provider> provider)
      : server_(provider ? std::make_unique<framework::Server>(std::move(provider)) : nullptr) {}

  grpc::Status GetSchema(grpc::ServerContextBase*, const pb::GetProviderSchema::Request*,
                         pb::GetProviderSchema::Response* response) {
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

  grpc::Status PrepareProviderConfig(grpc::ServerContextBase*,
                                     const pb::PrepareProviderConfig::Request* request,
                                     pb::PrepareProviderConfig::Response* response) {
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
      grpc::ServerContextBase*, const pb::ValidateResourceTypeConfig::Request* request,
      pb::ValidateResourceTypeConfig::Response* response) {
    return Guard("ValidateResourceTypeConfig", response, [&] {
      if (!Served(response)) return;
      ToProto(
          server_->ValidateResourceTypeConfig(request->type_name(), request->config().msgpack()),
          response->mutable_diagnostics());
    });
  }

  grpc::Status ValidateDataSourceConfig(grpc::ServerContextBase*,
                                        const pb::ValidateDataSourceConfig::Request* request,
                                        pb::ValidateDataSourceConfig::Response* response) {
    return Guard("ValidateDataSourceConfig", response, [&] {
      if (!Served(response)) return;
      ToProto(server_->ValidateDataSourceConfig(request->type_name(), request->config().msgpack()),
              response->mutable_diagnostics());
    });
  }

  grpc::Status UpgradeResourceState(grpc::ServerContextBase*,
                                    const pb::UpgradeResourceState::Request* request,
                                    pb::UpgradeResourceState::Response* response) {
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

  grpc::Status Configure(grpc::ServerContextBase*, const pb::Configure::Request* request,
                         pb::Configure::Response* response) {
    return Guard("Configure", response, [&] {
      if (!Served(response)) return;
      ToProto(server_->Configure(request->quorvane_version(), request->config().msgpack()),
              response->mutable_diagnostics());
    });
  }

  grpc::Status ReadResource(grpc::ServerContextBase* context,
                            const pb::ReadResource::Request* request,
                            pb::ReadResource::Response* response,
                            std::shared_ptr<const void> owner) {
    const CallCancellation call(context);
    const base::CancellationScope on_this_thread(&call);
    return Guard("ReadResource", response, [&] {
      if (!Served(response)) return;
      framework::ReadResourceRequest req;
      req.type_name = request->type_name();
      req.current_state = request->current_state().msgpack();
      req.private_data = request->private_();
      req.owner = std::move(owner);
      framework::ReadResourceResponse r = server_->ReadResource(req);
      if (r.new_state) response->mutable_new_state()->set_msgpack(std::move(*r.new_state));
      ToProto(r.diagnostics, response->mutable_diagnostics());
      response->set_private_(std::move(r.private_data));
    });
  }

  grpc::Status PlanResourceChange(grpc::ServerContextBase* context,
                                  const pb::PlanResourceChange::Request* request,
                                  pb::PlanResourceChange::Response* response,
                                  std::shared_ptr<const void> owner) {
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
      req.owner = std::move(owner);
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

  grpc::Status ApplyResourceChange(grpc::ServerContextBase* context,
                                   const pb::ApplyResourceChange::Request* request,
                                   pb::ApplyResourceChange::Response* response,
                                   std::shared_ptr<const void> owner) {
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
          req.owner = std::move(owner);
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

  grpc::Status ImportResourceState(grpc::ServerContextBase* context,
                                   const pb::ImportResourceState::Request* request,
                                   pb::ImportResourceState::Response* response) {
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

  grpc::Status ReadDataSource(grpc::ServerContextBase* context, const pb::ReadDataSource::Request* request,
                              pb::ReadDataSource::Response* response) {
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

  grpc::Status Stop(grpc::ServerContextBase*, const pb::Stop::Request*,
                    pb::Stop::Response* response) {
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
    // Has to run before the body touches `server_`, which may be null. On false the handler
    // returns at once, and the host receives status OK with this one error.
    if (server_) return true;
    AddError(response->mutable_diagnostics(), kNoProvider);
    return false;
  }

  // Set once in the constructor and shared by all calls. A synchronous gRPC service can run
  // handlers on several threads at a time and this class adds no lock, so the framework server
  // must cope with overlapping calls.
  const std::unique_ptr<framework::Server> server_;
};

// The service as gRPC sees it: every call but Stop waits in line for a thread
// of the call pool, so a flood of calls holds queue entries, not threads; a
// call the host gave up while it waited is not started. Stop is answered at
// once, whatever is in line.
class ProviderService final : public pb::Provider::CallbackService {
 public:
  explicit ProviderService(std::shared_ptr<const framework::Provider> provider)
      : calls_(std::move(provider)) {
    SetMessageAllocatorFor_ReadResource(&read_messages_);
    SetMessageAllocatorFor_PlanResourceChange(&plan_messages_);
    SetMessageAllocatorFor_ApplyResourceChange(&apply_messages_);
  }

#define QV_QUEUED_CALL(Method, Message)                                                  \
  grpc::ServerUnaryReactor* Method(grpc::CallbackServerContext* context,                 \
                                   const pb::Message::Request* request,                  \
                                   pb::Message::Response* response) override {           \
    return Queue(context, request, response, &ProviderCalls::Method);                    \
  }
  QV_QUEUED_CALL(GetSchema, GetProviderSchema)
  QV_QUEUED_CALL(PrepareProviderConfig, PrepareProviderConfig)
  QV_QUEUED_CALL(ValidateResourceTypeConfig, ValidateResourceTypeConfig)
  QV_QUEUED_CALL(ValidateDataSourceConfig, ValidateDataSourceConfig)
  QV_QUEUED_CALL(UpgradeResourceState, UpgradeResourceState)
  QV_QUEUED_CALL(Configure, Configure)
  QV_QUEUED_CALL(ReadResource, ReadResource)
  QV_QUEUED_CALL(PlanResourceChange, PlanResourceChange)
  QV_QUEUED_CALL(ApplyResourceChange, ApplyResourceChange)
  QV_QUEUED_CALL(ImportResourceState, ImportResourceState)
  QV_QUEUED_CALL(ReadDataSource, ReadDataSource)
#undef QV_QUEUED_CALL

  grpc::ServerUnaryReactor* Stop(grpc::CallbackServerContext* context,
                                 const pb::Stop::Request* request,
                                 pb::Stop::Response* response) override {
    grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
    reactor->Finish(calls_.Stop(context, request, response));
    return reactor;
  }

 private:
  template <class Request, class Response>
  using Body = grpc::Status (ProviderCalls::*)(grpc::ServerContextBase*, const Request*, Response*);
  // A method whose request may outlive the call (see SharedRequestMessages).
  template <class Request, class Response>
  using SharingBody = grpc::Status (ProviderCalls::*)(grpc::ServerContextBase*, const Request*,
                                                      Response*, std::shared_ptr<const void>);

  template <class Request, class Response>
  grpc::ServerUnaryReactor* Queue(grpc::CallbackServerContext* context, const Request* request,
                                  Response* response, Body<Request, Response> body) {
    return Run(context, request, response,
               [this, body](grpc::ServerContextBase* c, const Request* q, Response* a) {
                 return (calls_.*body)(c, q, a);
               });
  }

  template <class Request, class Response>
  grpc::ServerUnaryReactor* Queue(grpc::CallbackServerContext* context, const Request* request,
                                  Response* response, SharingBody<Request, Response> body) {
    std::shared_ptr<const void> owner = RequestOwner<Request, Response>(context, request);
    return Run(context, request, response,
               [this, body, context, owner = std::move(owner)](
                   grpc::ServerContextBase* c, const Request* q, Response* a) mutable {
                 grpc::Status status = (calls_.*body)(c, q, a, std::move(owner));
                 if (grpc::RpcAllocatorState* messages = context->GetRpcAllocatorState()) {
                   messages->FreeRequest();
                 }
                 return status;
               });
  }

  // The request, the answer and the context stay valid until the reactor is
  // finished, on whichever thread that happens.
  template <class Request, class Response, class Call>
  grpc::ServerUnaryReactor* Run(grpc::CallbackServerContext* context, const Request* request,
                                Response* response, Call call) {
    grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
    try {
      ProcessCallPool().Submit(
          [context, request, response, call = std::move(call), reactor]() mutable {
            if (context->IsCancelled()) {
              reactor->Finish(grpc::Status::CANCELLED);
              return;
            }
            reactor->Finish(call(context, request, response));
          });
    } catch (const std::exception& e) {
      base::Logf("[ERROR] plugin: a call cannot start: {}", e.what());
      reactor->Finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                   std::string("the call cannot start: ") + e.what()));
    }
    return reactor;
  }

  ProviderCalls calls_;
  SharedRequestAllocator<pb::ReadResource::Request, pb::ReadResource::Response> read_messages_;
  SharedRequestAllocator<pb::PlanResourceChange::Request, pb::PlanResourceChange::Response>
      plan_messages_;
  SharedRequestAllocator<pb::ApplyResourceChange::Request, pb::ApplyResourceChange::Response>
      apply_messages_;
};

}  // namespace

// The service shares ownership of the provider definition, so the caller may drop its own pointer.
// The caller owns the returned service and must keep it alive while a gRPC server uses it, since
// registering a service does not transfer ownership.
std::unique_ptr<grpc::Service> NewProviderService(
    std::shared_ptr<const framework::Provider> provider) {
  return std::make_unique<ProviderService>(std::move(provider));
}

}  // namespace plugin
