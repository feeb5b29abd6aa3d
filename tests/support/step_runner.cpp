#include "support/step_runner.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <utility>

#include "base/format.h"
#include "framework/codec.h"
#include "support/fake_fuzz_capture.h"
#include "support/host_internal.h"

namespace testsupport {

namespace {

using internal::AgreesWithConfig;
using internal::Append;
using internal::AttrOf;
using internal::CheckDiagnostics;
using internal::Decode;
using internal::Encode;
using internal::Finish;
using internal::Path;
using internal::Problems;
using internal::Show;

namespace pb = qvplugin5;
using framework::Diagnostics;
using framework::Type;
using framework::Value;

// ---- plan and apply checks ----

// On a create or a replacement, every computed attribute the configuration
// leaves null must be unknown ("known after apply"), inside nested blocks too.
void ExpectUnknownComputed(const HostBlock& block, const Value& config, const Value& planned,
                           const Path& path, const std::set<std::string>& known_at_plan,
                           Problems& p, const char* when) {
  for (const auto& [name, attr] : block.attributes) {
    const Path at = path.Child(name);
    // Exceptions are looked up by the key without indexes, so naming "rule.token" once exempts it
    // in each rule block.
    if (!attr.computed || known_at_plan.count(at.key) != 0) continue;
    // A computed attribute that the configuration sets is not the provider's to choose;
    // AgreesWithConfig holds that one to its configured value instead.
    if (!AttrOf(config, name, attr.type).IsNull()) continue;
    const Value v = AttrOf(planned, name, attr.type);
    if (!v.IsUnknown()) {
      p.Add(
          fmt::format("{}: computed {} is planned as {}, not as unknown", when, at.shown, Show(v)));
    }
  }
  for (const auto& [name, nested] : block.blocks) {
    const Path at = path.Child(name);
    const Value c = AttrOf(config, name, Type());
    const Value v = AttrOf(planned, name, c.type());
    if (!c.IsKnown() || !v.IsKnown()) continue;
    for (size_t i = 0; i < c.Length(); ++i) {
      const Value& ce = c.Elements()[i];
      if (!nested.is_set) {
        // A plan with fewer elements than the configuration is for AgreesWithConfig to report, and
        // CheckPlan runs that first. Here the test only keeps the index in range.
        if (i < v.Length()) {
          ExpectUnknownComputed(*nested.block, ce, v.Elements()[i], at.Index(i), known_at_plan, p,
                                when);
        }
        continue;
      }
      for (const Value& ve : v.Elements()) {
        // Finds the planned partner of a set element by its configured values, with no attribute
        // exempted, and checks just the first match. An element without a match is passed over.
        if (AgreesWithConfig(*nested.block, ce, ve, at, {}, nullptr, when)) {
          ExpectUnknownComputed(*nested.block, ce, ve, at, known_at_plan, p, when);
          break;
        }
      }
    }
  }
}

// The applied state must agree with every known planned value of the
// attributes the configuration sets.
void ExpectAppliedAsPlanned(const HostBlock& block, const Value& config, const Value& planned,
                            const Value& applied, const Path& path, Problems& p, const char* when) {
  for (const auto& [name, attr] : block.attributes) {
    const Path at = path.Child(name);
    // What the configuration leaves null is not compared, so the provider may fill it in during
    // the apply.
    if (AttrOf(config, name, attr.type).IsNull()) continue;
    const Value pv = AttrOf(planned, name, attr.type);
    // A value that was wholly or partly unknown in the plan was promised to nobody, so the apply
    // may settle it freely. Only a wholly known plan binds the result.
    if (!pv.IsWhollyKnown()) continue;
    const Value nv = AttrOf(applied, name, attr.type);
    if (nv != pv) {
      p.Add(fmt::format("{}: {} was planned as {} but applied as {}", when, at.shown, Show(pv),
                        Show(nv)));
    }
  }
  for (const auto& [name, nested] : block.blocks) {
    const Path at = path.Child(name);
    const Value c = AttrOf(config, name, Type());
    const Value pv = AttrOf(planned, name, c.type());
    const Value nv = AttrOf(applied, name, c.type());
    if (!c.IsKnown() || c.Length() == 0 || !pv.IsKnown()) continue;
    // Once this is passed, the applied collection is as long as the planned one, so the loop below
    // may index it up to the planned length.
    if (!nv.IsKnown() || nv.Length() != pv.Length()) {
      p.Add(fmt::format("{}: {} was planned as {} block(s) but applied as {}", when, at.shown,
                        pv.Length(), Show(nv)));
      continue;
    }
    // Applied set elements cannot be paired with planned ones by position, so the set is compared
    // as a whole, and only when nothing in it is unknown. One unknown attribute in one element
    // therefore exempts the entire set.
    if (nested.is_set) {
      if (pv.IsWhollyKnown() && nv != pv) {
        p.Add(fmt::format("{}: {} was planned as {} but applied as {}", when, at.shown, Show(pv),
                          Show(nv)));
      }
      continue;
    }
    // Both lengths bound the loop: a plan whose count differs from the configuration has been
    // reported by CheckPlan, but that does not stop the apply, so the two can still differ here.
    for (size_t i = 0; i < pv.Length() && i < c.Length(); ++i) {
      ExpectAppliedAsPlanned(*nested.block, c.Elements()[i], pv.Elements()[i], nv.Elements()[i],
                             at.Index(i), p, when);
    }
  }
}

// Lists the top-level attributes that differ, joined by "; ", as in "name: prior a, planned b". A
// changed nested block shows up whole under its own name. Attributes can be walked only when both
// sides are objects, so a null side is printed as it is.
std::string Differences(const Value& prior, const Value& planned) {
  if (prior.IsNull() || planned.IsNull()) {
    return fmt::format("prior {}, planned {}", Show(prior), Show(planned));
  }
  std::string out;
  for (const auto& [name, t] : prior.type().Attributes()) {
    const Value a = prior.GetAttr(name), b = planned.GetAttr(name);
    if (a == b) continue;
    if (!out.empty()) out += "; ";
    out += fmt::format("{}: prior {}, planned {}", name, Show(a), Show(b));
  }
  return out;
}

// `object` with each top-level attribute named in `names` replaced by what
// `with` makes of its value.
template <class With>
Value ReplaceAttributes(const Value& object, const std::set<std::string>& names, With with) {
  if (names.empty() || !object.IsKnown()) return object;
  std::map<std::string, Value> attributes = object.Entries();
  for (const std::string& name : names) {
    auto it = attributes.find(name);
    if (it != attributes.end()) it->second = with(name, it->second);
  }
  return Value::Object(object.type(), std::move(attributes));
}

// Only the top-level attribute counts; a path such as rule.id has more than one step and is not
// it.
bool IsIdPath(const framework::AttributePath& path) {
  return path.size() == 1 && path[0].kind == framework::PathStep::Kind::kAttributeName &&
         path[0].name == "id";
}

}  // namespace

// ---- StepRunner ----

struct StepRunner::PlanResult {
  Value planned;
  // Opaque to the host: ApplyPlan sends it back exactly as the plan answered it.
  std::string planned_private;
  std::vector<framework::AttributePath> requires_replace;
  // Whether the plan replaces an existing resource. Plan derives it, since a create also lists
  // paths in requires_replace.
  bool replace = false;
};

// What an apply left behind. It is filled in before the answer's errors are judged, so the caller
// can record the state even when the apply failed.
struct StepRunner::ApplyResult {
  Value new_state;
  std::string private_data;
};

StepRunner::StepRunner(Host& host, std::string type_name)
    : host_(host), type_name_(std::move(type_name)), schema_(host.ResourceSchema(type_name_)) {
  if (schema_ == nullptr) {
    ADD_FAILURE() << "the provider announces no resource type " << type_name_
                  << " (has the host fetched the schema?)";
    static const HostSchema empty{0, {}, HostBlock{}.ImpliedType()};
    schema_ = &empty;
  }
  // A typed null means that nothing exists yet, which makes the first Apply a create.
  state_ = Value::Null(schema_->type);
}

std::string StepRunner::Id() const {
  return state_.IsKnown() ? state_.GetAttr("id").AsString() : "";
}

// Fails only when the call itself fails. The provider's errors are merely recorded in
// diagnostics_, and Apply judges them afterwards, because only it knows which error the step
// expects.
bool StepRunner::Validate(const Value& config, Problems& p) {
  pb::ValidateResourceTypeConfig::Request request;
  request.set_type_name(type_name_);
  Encode(config, request.mutable_config());
  fake::CaptureForFuzzing("value", type_name_, request.config().msgpack());
  pb::ValidateResourceTypeConfig::Response response;
  grpc::Status status =
      host_.stub().ValidateResourceTypeConfig(Host::Context().get(), request, &response);
  if (!status.ok()) {
    p.Add("ValidateResourceTypeConfig: " + status.error_message());
    return false;
  }
  Append(diagnostics_, FromProto(response.diagnostics()));
  return true;
}

// Replaces state_ and private_ with what the provider reads, but only after the answer has passed
// its checks, so a failed refresh leaves both untouched. A null answer is accepted and means that
// the resource is gone; callers that need it to exist test for that themselves.
bool StepRunner::Refresh(Problems& p, const char* when) {
  pb::ReadResource::Request request;
  request.set_type_name(type_name_);
  Encode(state_, request.mutable_current_state());
  request.set_private_(private_);
  fake::CaptureForFuzzing("value", type_name_, request.current_state().msgpack());
  fake::CaptureForFuzzing("private", type_name_ + " read", private_);
  pb::ReadResource::Response response;
  grpc::Status status = host_.stub().ReadResource(Host::Context().get(), request, &response);
  if (!status.ok()) {
    p.Add(fmt::format("{}: ReadResource: {}", when, status.error_message()));
    return false;
  }
  Diagnostics d = FromProto(response.diagnostics());
  Append(diagnostics_, d);
  bool unused = false;
  // With no expected error given, an error during a refresh is a problem even in a step that
  // expects one from its plan or apply.
  if (!CheckDiagnostics(d, "", when, p, &unused)) return false;
  if (!response.has_new_state()) {
    p.Add(fmt::format("{}: ReadResource answered no new_state", when));
    return false;
  }
  auto v = Decode(response.new_state(), schema_->type);
  if (!v.ok()) {
    p.Add(fmt::format("{}: ReadResource new_state: {}", when, v.error().message()));
    return false;
  }
  if (v->IsKnown() && !v->IsWhollyKnown()) {
    p.Add(fmt::format("{}: the read state holds unknown values: {}", when, Show(*v)));
  }
  state_ = *v;
  private_ = response.private_();
  return true;
}

bool StepRunner::Plan(const Value& prior, const std::string& prior_private, const Value& config,
                      PlanResult& out, Problems& p, const char* when,
                      const std::string& expect_error, bool* expected) {
  pb::PlanResourceChange::Request request;
  request.set_type_name(type_name_);
  Encode(prior, request.mutable_prior_state());
  Encode(ProposedNewState(schema_->block, prior, config), request.mutable_proposed_new_state());
  Encode(config, request.mutable_config());
  request.set_prior_private(prior_private);
  fake::CaptureForFuzzing("value", type_name_, request.proposed_new_state().msgpack());
  fake::CaptureForFuzzing("private", type_name_ + " plan", prior_private);
  pb::PlanResourceChange::Response response;
  grpc::Status status = host_.stub().PlanResourceChange(Host::Context().get(), request, &response);
  if (!status.ok()) {
    p.Add(fmt::format("{}: PlanResourceChange: {}", when, status.error_message()));
    return false;
  }
  Diagnostics d = FromProto(response.diagnostics());
  Append(diagnostics_, d);
  bool unused = false;
  if (!CheckDiagnostics(d, expect_error, when, p, expected ? expected : &unused)) return false;
  if (!response.has_planned_state()) {
    p.Add(fmt::format("{}: PlanResourceChange answered no planned_state", when));
    return false;
  }
  auto v = Decode(response.planned_state(), schema_->type);
  if (!v.ok()) {
    p.Add(fmt::format("{}: planned_state: {}", when, v.error().message()));
    return false;
  }
  out.planned = *v;
  out.planned_private = response.planned_private();
  out.requires_replace.clear();
  for (const pb::AttributePath& path : response.requires_replace()) {
    out.requires_replace.push_back(FromProto(path));
  }
  out.replace = !prior.IsNull() && !out.planned.IsNull() && !out.requires_replace.empty() &&
                out.planned != prior;
  return true;
}

void StepRunner::CheckPlan(const Value& config, const Value& prior, const PlanResult& plan,
                           const Step& step, Problems& p, const char* when) {
  if (plan.planned.IsNull()) {
    p.Add(fmt::format("{}: a configured resource is planned as null", when));
    return;
  }
  AgreesWithConfig(schema_->block, config, plan.planned, {}, step.normalised, &p, when);
  const bool create = prior.IsNull();
  // A replacement ends in a new object just as a create does, so its computed values cannot be
  // known yet either. An update in place is exempt and may keep them.
  if (create || plan.replace) {
    ExpectUnknownComputed(schema_->block, config, plan.planned, {}, step.known_at_plan, p, when);
    bool has_id = false;
    // A new object gets a new id, so "id" must be among the paths that force it. One match is
    // enough, and the other paths are judged by the loop below.
    for (const auto& path : plan.requires_replace) has_id |= IsIdPath(path);
    if (!has_id) {
      p.Add(fmt::format("{}: requires_replace of a {} lacks \"id\"", when,
                        create ? "create" : "replacement"));
    }
  }
  for (size_t i = 0; i < plan.requires_replace.size(); ++i) {
    const auto& path = plan.requires_replace[i];
    // Emptiness is tested first because back() on an empty path is undefined. A path such as
    // rule[0] ends at an index and is refused, while rule[0].port ends at a name.
    if (path.empty() || path.back().kind != framework::PathStep::Kind::kAttributeName) {
      p.Add(fmt::format("{}: requires_replace path {} does not end at an attribute name", when,
                        base::Quote(framework::FormatPath(path))));
    }
    // Each path is compared with the earlier ones only, so a pair is reported once. A path named
    // three times gives three reports, one at its second place and two at its third.
    for (size_t j = 0; j < i; ++j) {
      if (plan.requires_replace[j] == path) {
        p.Add(fmt::format("{}: requires_replace names {} twice", when,
                          base::Quote(framework::FormatPath(path))));
      }
    }
  }
}

// Sends a plan for execution and checks the answer. The prior state and configuration must be the
// ones the plan was made from. True means that the answer can be built on; it may still have added
// problems, so the caller has to look at both.
bool StepRunner::ApplyPlan(const Value& prior, const PlanResult& plan, const Value& config,
                           ApplyResult& out, Problems& p, const char* when,
                           const std::string& expect_error, bool* expected) {
  pb::ApplyResourceChange::Request request;
  request.set_type_name(type_name_);
  Encode(prior, request.mutable_prior_state());
  Encode(plan.planned, request.mutable_planned_state());
  Encode(config, request.mutable_config());
  request.set_planned_private(plan.planned_private);
  fake::CaptureForFuzzing("value", type_name_, request.planned_state().msgpack());
  fake::CaptureForFuzzing("private", type_name_ + " apply", plan.planned_private);
  pb::ApplyResourceChange::Response response;
  grpc::Status status = host_.stub().ApplyResourceChange(Host::Context().get(), request, &response);
  if (!status.ok()) {
    p.Add(fmt::format("{}: ApplyResourceChange: {}", when, status.error_message()));
    return false;
  }
  Diagnostics d = FromProto(response.diagnostics());
  Append(diagnostics_, d);
  // A typed null is set beforehand, so that an answer without a usable new_state leaves the caller
  // with a proper value instead of a default one.
  out.new_state = Value::Null(schema_->type);
  out.private_data = response.private_();
  if (!response.has_new_state()) {
    p.Add(fmt::format("{}: ApplyResourceChange answered no new_state", when));
    return false;
  }
  auto v = Decode(response.new_state(), schema_->type);
  if (!v.ok()) {
    p.Add(fmt::format("{}: new_state: {}", when, v.error().message()));
    return false;
  }
  out.new_state = *v;
  // Done before the errors are judged, so the sensitive texts in a failed apply's state are noted
  // too.
  host_.NoteSensitiveValues(schema_->block, *v);
  // The host stores what an apply answers as JSON: the raw state of later upgrades.
  fake::CaptureForFuzzing("state", type_name_, framework::EncodeJson(*v));
  bool unused = false;
  // Judged only now, with the state and private data already in `out`. A provider can report an
  // error and still answer a state, for instance for a resource it had created before failing, and
  // the caller must be able to keep it.
  if (!CheckDiagnostics(d, expect_error, when, p, expected ? expected : &unused)) return false;
  // The checks further down need an object, which a destroy does not leave. A state that is still
  // there after a destroy without errors is a problem, but the call itself counts as done.
  if (plan.planned.IsNull()) {
    if (!v->IsNull()) p.Add(fmt::format("{}: a destroy answered the state {}", when, Show(*v)));
    return true;
  }
  if (v->IsNull()) {
    p.Add(fmt::format("{}: ApplyResourceChange answered a null state", when));
    return false;
  }
  if (!v->IsWhollyKnown())
    p.Add(fmt::format("{}: the applied state holds unknown values: {}", when, Show(*v)));
  if (v->GetAttr("id").AsString().empty())
    p.Add(fmt::format("{}: the applied state has no id", when));
  ExpectAppliedAsPlanned(schema_->block, config, plan.planned, *v, {}, p, when);
  return true;
}

// Plans and applies the removal of whatever the runner holds, also as the first half of a
// replacement. With no state there is nothing to do, so calling it again after a successful
// destroy succeeds at once.
bool StepRunner::DestroyState(Problems& p, const char* when) {
  if (state_.IsNull()) return true;
  const Value null_config = Value::Null(schema_->type);
  PlanResult plan;
  if (!Plan(state_, private_, null_config, plan, p, when)) return false;
  if (!plan.planned.IsNull()) {
    p.Add(fmt::format("{}: the destroy is planned as {}", when, Show(plan.planned)));
    return false;
  }
  // The private data is expected to pass through a destroy plan unaltered. A difference is
  // reported, but the destroy still goes on, so the resource does not outlive the test for that
  // reason.
  if (plan.planned_private != private_) {
    p.Add(fmt::format("{}: the destroy plan changed the private data from {} to {}", when,
                      base::Quote(private_), base::Quote(plan.planned_private)));
  }
  ApplyResult applied;
  const bool ok = ApplyPlan(state_, plan, null_config, applied, p, when);
  // The host keeps what the destroy answered: nothing after a delete, the
  // resource still recorded after a failed one, so the next run deletes again.
  state_ = applied.new_state;
  private_ = applied.private_data;
  return ok;
}

void StepRunner::ExpectChangeAfterFailure(const Value& config, const std::string& expect_error,
                                          Problems& p, const char* when) {
  // As the host's next run does it: a refresh, then a plan. The runner keeps
  // the state the failed apply answered. A plan that refuses the
  // configuration with the apply's error (a value known only at apply, now
  // known from the start) records nothing either.
  const Value held = state_;
  const std::string held_private = private_;
  if (state_.IsNull() || Refresh(p, "refresh after the failed apply")) {
    PlanResult plan;
    bool refused = false;
    if (Plan(state_, private_, config, plan, p, when, expect_error, &refused) && !state_.IsNull() &&
        plan.planned == state_) {
      p.Add(
          fmt::format("{} is empty: the state answered by the failed apply records the "
                      "refused change as made, so the next run would not try it again",
                      when));
    }
  }
  state_ = held;
  private_ = held_private;
}

// Plans the same configuration again and expects the current state as the answer. A difference
// means that each further run would change something, so the report names the attributes, and for
// a replacement also the paths that force it.
void StepRunner::ExpectEmptyPlan(const Value& config, Problems& p, const char* when) {
  PlanResult plan;
  if (!Plan(state_, private_, config, plan, p, when)) return;
  if (plan.planned != state_) {
    std::string replaced;
    if (plan.replace) {
      for (const auto& path : plan.requires_replace) {
        replaced += (replaced.empty() ? "" : ", ") + framework::FormatPath(path);
      }
      replaced = " (it replaces the resource for " + replaced + ")";
    }
    p.Add(fmt::format("{} is not empty{}: {}", when, replaced, Differences(state_, plan.planned)));
  }
}

::testing::AssertionResult StepRunner::Apply(const Step& step) {
  diagnostics_.clear();
  last_plan_ = Value();
  last_plan_replaced_ = false;
  last_applied_ = false;
  Problems p;
  bool expected = false;
  const std::string& expect = step.expect_error;

  auto config = ConfigValue(schema_->block, step.config);
  if (!config.ok()) return ::testing::AssertionFailure() << config.error().message();
  host_.NoteSensitiveValues(schema_->block, *config);
  // What the host knows of the configuration until the apply.
  const Value before_apply = ReplaceAttributes(
      *config, step.unknown_at_plan,
      [](const std::string&, const Value& v) { return Value::Unknown(v.type()); });

  if (!Validate(before_apply, p)) return p.Result();
  if (!CheckDiagnostics(diagnostics_, expect, "validate", p, &expected)) {
    return Finish(expect, expected, p);
  }
  if (!state_.IsNull() && !Refresh(p, "refresh before plan")) return p.Result();

  PlanResult plan;
  if (!Plan(state_, private_, before_apply, plan, p, "plan", expect, &expected)) {
    return Finish(expect, expected, p);
  }
  last_plan_ = plan.planned;
  last_plan_replaced_ = plan.replace;
  CheckPlan(before_apply, state_, plan, step, p, "plan");
  if (step.expect_replace && *step.expect_replace != plan.replace) {
    p.Add(*step.expect_replace
              ? "the plan does not replace the resource"
              : fmt::format("the plan replaces the resource (requires_replace {})", [&] {
                  std::string s;
                  for (const auto& path : plan.requires_replace) {
                    s += " " + framework::FormatPath(path);
                  }
                  return s;
                }()));
  }
  if (!state_.IsNull() && plan.planned == state_) return Finish(expect, expected, p);
  if (plan.planned.IsNull()) return p.Result();

  if (plan.replace) {
    if (!DestroyState(p, "destroy for the replacement")) return p.Result();
    if (!Plan(state_, private_, before_apply, plan, p, "plan of the replacement's create", expect,
              &expected)) {
      return Finish(expect, expected, p);
    }
    CheckPlan(before_apply, state_, plan, step, p, "plan of the replacement's create");
  }
  // The values learnt since the plan take the place of its unknowns.
  plan.planned = ReplaceAttributes(plan.planned, step.unknown_at_plan,
                                   [&config](const std::string& name, const Value& planned) {
                                     return planned.IsUnknown() ? config->GetAttr(name) : planned;
                                   });

  ApplyResult applied;
  const bool ok = ApplyPlan(state_, plan, *config, applied, p, "apply", expect, &expected);
  // The host keeps whatever the apply answered, also after an error, so a
  // resource created before a failure is not forgotten.
  state_ = applied.new_state;
  private_ = applied.private_data;
  last_applied_ = true;
  if (!ok) {
    if (framework::HasErrors(diagnostics_) && !step.changed_despite_error) {
      ExpectChangeAfterFailure(*config, expect, p, "plan after the failed apply");
    }
    return Finish(expect, expected, p);
  }

  ExpectEmptyPlan(*config, p, "plan after apply");
  if (Refresh(p, "refresh after apply")) {
    if (state_.IsNull()) {
      p.Add("refresh after apply: the resource is gone");
    } else {
      ExpectEmptyPlan(*config, p, "plan after refresh");
    }
  }
  return Finish(expect, expected, p);
}

::testing::AssertionResult StepRunner::ImportAndVerify(const ImportStep& step) {
  // Imports by id and compares the result with the state the runner already holds, so the same
  // resource normally has to be applied first. The runner's own state is the same afterwards; what
  // was imported stays in imported_ and imported_private_.
  diagnostics_.clear();
  imported_ = Value();
  imported_private_.clear();
  Problems p;
  bool expected = false;
  pb::ImportResourceState::Request request;
  request.set_type_name(type_name_);
  request.set_id(step.id);
  fake::CaptureForFuzzing("import", type_name_, step.id);
  pb::ImportResourceState::Response response;
  grpc::Status status = host_.stub().ImportResourceState(Host::Context().get(), request, &response);
  if (!status.ok())
    return ::testing::AssertionFailure() << "ImportResourceState: " << status.error_message();
  Diagnostics d = FromProto(response.diagnostics());
  Append(diagnostics_, d);
  if (!CheckDiagnostics(d, step.expect_error, "import", p, &expected)) {
    return Finish(step.expect_error, expected, p);
  }
  // An import may answer several resources, of other types too. The first of this runner's type is
  // the one compared.
  const pb::ImportResourceState::ImportedResource* mine = nullptr;
  for (const auto& r : response.imported_resources()) {
    if (r.type_name() == type_name_) {
      mine = &r;
      break;
    }
  }
  if (mine == nullptr) {
    p.Add(fmt::format("import: no resource of type {} among {} imported", type_name_,
                      response.imported_resources_size()));
    return Finish(step.expect_error, expected, p);
  }
  auto v = Decode(mine->state(), schema_->type);
  if (!v.ok()) {
    p.Add("import: state: " + v.error().message());
    return Finish(step.expect_error, expected, p);
  }
  if (v->GetAttr("id").AsString().empty()) p.Add("import: the imported state has no id");

  // The host reads every imported resource before it records it.
  const Value held = state_;
  const std::string held_private = private_;
  // Refresh works on the runner's members, so the imported resource is put there for one read and
  // the held state restored right after. The restoring stands before the first return, so a failed
  // read does not leave the runner with the imported state.
  state_ = *v;
  private_ = mine->private_();
  const bool read = Refresh(p, "read after import");
  imported_ = state_;
  imported_private_ = private_;
  state_ = held;
  private_ = held_private;
  if (!read) return Finish(step.expect_error, expected, p);
  if (imported_.IsNull()) {
    p.Add(fmt::format("read after import: nothing found for {}", base::Quote(step.id)));
    return Finish(step.expect_error, expected, p);
  }
  if (state_.IsNull()) {
    p.Add("import: there is no state to compare the imported resource with");
  } else {
    // Compares top-level attributes, and nested blocks as wholes. `ignore` is therefore matched
    // against names such as "rule"; an entry like "rule.port" would match nothing.
    for (const auto& [name, t] : schema_->type.Attributes()) {
      if (step.ignore.count(name) != 0) continue;
      const Value a = state_.GetAttr(name), b = imported_.GetAttr(name);
      if (a != b)
        p.Add(fmt::format("import: {} is {} in state but imported as {}", name, Show(a), Show(b)));
    }
  }
  return Finish(step.expect_error, expected, p);
}

::testing::AssertionResult StepRunner::Destroy() {
  diagnostics_.clear();
  Problems p;
  // The result can be dropped because each failing path has added a problem, and those decide the
  // outcome.
  DestroyState(p, "destroy");
  return p.Result();
}

}  // namespace testsupport
