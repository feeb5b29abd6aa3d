// The acceptance step runner: drives a provider over its qvplugin5.Provider
// service the way a strict host does, and reports every broken promise. It
// works through a Host (host.h), which holds the schemas and the channel.
//
//   testsupport::Host host(process.Connect());          // or an in-process channel
//   ASSERT_TRUE(host.Configure(R"({"api_key": "k"})"));
//   testsupport::StepRunner app(host, "stratova_app");
//   ASSERT_TRUE(app.Apply(Step::Config(R"({"name": "a", "region": "eu"})")));
//   EXPECT_EQ(app.Attr("stack").AsString(), "cedar");
//   ASSERT_TRUE(app.Apply(Step::Config(R"({"name": "b", "region": "eu"})")));  // an update
//   ASSERT_TRUE(app.ImportAndVerify(ImportStep::Id(app.Id())));
//   ASSERT_TRUE(app.Destroy());
//
// One Apply is one run of the host over one resource block:
//   1. the configuration (JSON text, converted with the schema GetSchema
//      announced) is validated;
//   2. a resource already in state is refreshed (ReadResource);
//   3. the proposed new state is computed from configuration and prior state:
//      configured values, and the prior value of every computed attribute the
//      configuration leaves null (nested blocks element by element);
//   4. the plan is checked: every attribute the configuration sets is planned as
//      configured (unless the step names it as normalised); on a create or a
//      replacement every computed attribute the configuration leaves null is
//      unknown (unless the step names it as known at plan time) and
//      requires_replace holds "id";
//   5. a replacement is applied as the host does it: a destroy, then a new plan
//      and apply of a create;
//   6. the new state must be wholly known, have an ID, and agree with every known
//      planned value of the attributes the configuration sets;
//   7. a plan against the new state, and another after a refresh, must be empty
//      (planned == prior); after an apply that failed, a refresh and a plan of
//      the state it answered (the host's next run) must not be empty: the
//      refused change is still to be made (unless the step says the change
//      was made before the failure), or refused again with the same error.
// A plan without change is not applied. Like the host, the runner keeps the
// state every apply answers, also a failed one (a failed destroy included).
//
// Every method returns an AssertionResult whose message lists each problem
// found, so `ASSERT_TRUE(runner.Apply(...))` prints them all. Not thread-safe;
// one runner per resource instance, many runners may share one Host.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "framework/diagnostics.h"
#include "framework/value.h"
#include "support/host.h"

namespace testsupport {

namespace internal {
struct Problems;
}

// ---- Steps over one resource instance ----

// One step over a resource: its configuration and what the checks allow or
// expect. Written as a chain:
//   Step::Config(R"({"name": "a"})").WithNormalised({"name"}).ExpectingReplace()
struct Step {
  // The resource block as JSON text.
  std::string config;
  // Attributes (top-level names, or nested ones as "rule.port") whose planned
  // value may differ from the configured one because a state function or a
  // difference-suppression rule normalises it.
  std::set<std::string> normalised;
  // Computed attributes that a create or a replacement plans as known (set by
  // a customize-diff hook) rather than unknown.
  std::set<std::string> known_at_plan;
  // Non-empty: validation, plan or apply must fail with an error diagnostic
  // containing this text. Whatever state the failed apply answered with is
  // kept, and a plan against it must show a change.
  std::string expect_error;
  // When set, the plan must (true) or must not (false) replace the resource.
  std::optional<bool> expect_replace;
  // The expected error comes after the change reached the platform (a later
  // step failed), so the plan after the failed apply may be empty.
  bool changed_despite_error = false;
  // Top-level attributes whose configured values the host learns only after
  // the plan (from another resource's apply): validated and planned as
  // unknown, then applied with the planned state holding the configured
  // value in their place, as a host does that fills in what it learnt without
  // planning again. The checks after the apply use the whole configuration.
  std::set<std::string> unknown_at_plan;

  static Step Config(std::string json) {
    Step s;
    s.config = std::move(json);
    return s;
  }
  Step WithNormalised(std::set<std::string> keys) const {
    Step s = *this;
    s.normalised = std::move(keys);
    return s;
  }
  Step WithKnownAtPlan(std::set<std::string> keys) const {
    Step s = *this;
    s.known_at_plan = std::move(keys);
    return s;
  }
  Step ExpectingError(std::string text) const {
    Step s = *this;
    s.expect_error = std::move(text);
    return s;
  }
  Step ExpectingReplace(bool replace = true) const {
    Step s = *this;
    s.expect_replace = replace;
    return s;
  }
  Step WithUnknownAtPlan(std::set<std::string> attributes) const {
    Step s = *this;
    s.unknown_at_plan = std::move(attributes);
    return s;
  }
};

struct ImportStep {
  std::string id;
  // Top-level attributes that import and read cannot restore.
  std::set<std::string> ignore;
  // Non-empty: the import must fail with an error diagnostic containing this.
  std::string expect_error;

  static ImportStep Id(std::string id) {
    ImportStep s;
    s.id = std::move(id);
    return s;
  }
  ImportStep Ignoring(std::set<std::string> attributes) const {
    ImportStep s = *this;
    s.ignore = std::move(attributes);
    return s;
  }
  ImportStep ExpectingError(std::string text) const {
    ImportStep s = *this;
    s.expect_error = std::move(text);
    return s;
  }
};

class StepRunner {
 public:
  // The host must have fetched the schema (Configure does) and outlive the runner.
  StepRunner(Host& host, std::string type_name);

  ::testing::AssertionResult Apply(const Step& step);
  // Imports by ID, reads the imported resource as the host does, and compares
  // it with the current state (attribute by attribute, except `ignore`).
  ::testing::AssertionResult ImportAndVerify(const ImportStep& step);
  // Plans and applies the destroy of the current state (nothing when there is
  // none); the state is null afterwards, unless the destroy failed and
  // answered the state it kept.
  ::testing::AssertionResult Destroy();

  // The state the host holds (a null value when there is none), its private
  // bytes and its ID.
  const framework::Value& state() const { return state_; }
  const std::string& private_data() const { return private_; }
  std::string Id() const;
  framework::Value Attr(const std::string& key) const { return At(state_, key); }
  // The state imported by the last ImportAndVerify (after its read).
  const framework::Value& imported() const { return imported_; }
  // Holds the imported state (and its private bytes) from now on, as the host
  // does after an import, so that the next Apply plans against it.
  void AdoptImported() {
    state_ = imported_;
    private_ = imported_private_;
  }

  // What the last Apply planned (null when it did not plan), whether that plan
  // replaced the resource, and whether anything was applied.
  const framework::Value& last_plan() const { return last_plan_; }
  bool last_plan_replaced() const { return last_plan_replaced_; }
  bool last_applied() const { return last_applied_; }
  // Every diagnostic of the calls of the last step.
  const framework::Diagnostics& diagnostics() const { return diagnostics_; }

  const HostSchema& schema() const { return *schema_; }

 private:
  struct PlanResult;
  struct ApplyResult;
  using Problems = internal::Problems;

  bool Validate(const framework::Value& config, Problems& p);
  bool Refresh(Problems& p, const char* when);
  bool Plan(const framework::Value& prior, const std::string& prior_private,
            const framework::Value& config, PlanResult& out, Problems& p, const char* when,
            const std::string& expect_error = "", bool* expected = nullptr);
  void CheckPlan(const framework::Value& config, const framework::Value& prior,
                 const PlanResult& plan, const Step& step, Problems& p, const char* when);
  bool ApplyPlan(const framework::Value& prior, const PlanResult& plan,
                 const framework::Value& config, ApplyResult& out, Problems& p, const char* when,
                 const std::string& expect_error = "", bool* expected = nullptr);
  bool DestroyState(Problems& p, const char* when);
  void ExpectEmptyPlan(const framework::Value& config, Problems& p, const char* when);
  void ExpectChangeAfterFailure(const framework::Value& config, const std::string& expect_error,
                                Problems& p, const char* when);

  Host& host_;
  std::string type_name_;
  const HostSchema* schema_;
  framework::Value state_;
  std::string private_;
  framework::Value imported_;
  std::string imported_private_;
  framework::Value last_plan_;
  bool last_plan_replaced_ = false;
  bool last_applied_ = false;
  framework::Diagnostics diagnostics_;
};

}  // namespace testsupport
