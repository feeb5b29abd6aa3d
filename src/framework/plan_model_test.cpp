// Planning driven by random prior states and configurations, checked against a
// deliberately simple model of the rules, and checked to converge: applying a
// plan and planning the same configuration again gives no change.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "framework/diagnostics.h"
#include "framework/plan.h"

namespace framework {
namespace {

// One row of the table that the schema, the model and the generator all read, so an attribute
// added to it reaches all three. A row with a new value type also needs a case in Gen::Known, or
// it is only ever drawn as null.
struct Decl {
  const char* name;
  Attribute attribute;
};

// The id attribute is not in this table: WithIdAttribute adds it to the schema, and the model and
// the generator treat it separately.
std::vector<Decl> Decls() {
  return {
      {"req", Attribute::String().Required()},
      {"opt", Attribute::String().Optional()},
      {"oc", Attribute::String().Optional().Computed()},
      {"comp", Attribute::String().Computed()},
      {"fn", Attribute::String().Optional().ForcesReplacement()},
      {"fnc", Attribute::String().Optional().Computed().ForcesReplacement()},
      {"def", Attribute::String().Optional().WithDefault(Value::String("d"))},
      {"n", Attribute::Int().Optional()},
      {"m", Attribute::Map(Attribute::String()).Optional()},
      {"mc", Attribute::Map(Attribute::String()).Optional().Computed()},
      {"s", Attribute::Set(Attribute::String()).Optional()},
  };
}

Resource ModelResource() {
  Resource r;
  for (const auto& d : Decls()) r.schema.attributes.emplace(d.name, d.attribute);
  return r;
}

// ---- the model ----

// Null reads as the zero value; nothing else is equal unless identical.
Value Norm(const Value& v) { return v.IsNull() ? Value::Zero(v.type()) : v; }
// An int of 0 and a null int are the same here, as are an empty map and a null one. An unknown
// value is not null, so it passes through Norm untouched and differs from a known value.
bool Same(const Value& a, const Value& b) { return Norm(a) == Norm(b); }

struct ModelPlan {
  bool changed = false;
  bool replace = false;
  std::map<std::string, Value> planned;
  std::vector<std::string> requires_replace;  // sorted
};

// A null prior means a create. The rules are applied per attribute by plan_attrs, which may run
// twice, because replacement is only known once a first plan has been compared with the prior
// state.
ModelPlan Model(const Value& prior, const Value& config) {
  const bool create = prior.IsNull();
  auto plan_attrs = [&](bool as_create) {
    std::map<std::string, Value> out;
    for (const auto& d : Decls()) {
      const Attribute& a = d.attribute;
      const Type t = a.ImpliedType();
      Value c = config.GetAttr(d.name);
      Value p = create ? Value::Null(t) : prior.GetAttr(d.name);
      // The order of the cases is the precedence: an unknown or set configuration value wins over
      // a default, a default over the computed rule, and what remains is planned as null.
      if (c.IsUnknown()) {
        out[d.name] = Value::Unknown(t);
      } else if (!c.IsNull()) {
        out[d.name] = c;
      } else if (!a.default_value.IsNull()) {
        out[d.name] = a.default_value;
      } else if (a.computed) {
        out[d.name] = as_create ? Value::Unknown(t) : p;
      } else {
        out[d.name] = Value::Null(t);
      }
    }
    return out;
  };
  ModelPlan m;
  // On an update the first pass keeps prior values for unset computed attributes, so fnc left out
  // of the configuration cannot cause a replacement by itself.
  m.planned = plan_attrs(create);
  if (!create) {
    for (const auto& d : Decls()) {
      if (d.attribute.force_new && !Same(prior.GetAttr(d.name), m.planned[d.name])) m.replace = true;
    }
    // The second pass plans as for a create. If fn goes from "a" to "b", comp turns from its prior
    // value into unknown, while configured values and defaults stay as they were.
    if (m.replace) m.planned = plan_attrs(true);
  }
  m.planned["id"] = create || m.replace ? Value::Unknown(Type::String()) : prior.GetAttr("id");
  m.changed = create;
  for (const auto& [name, v] : m.planned) {
    Value p = create ? Value::Null(v.type()) : prior.GetAttr(name);
    if (!Same(p, v)) m.changed = true;
  }
  // This compares against the final plan, not the first pass, so an unset fnc that became unknown
  // through another attribute's replacement is listed too. On a create, fn set to "a" is listed
  // although replace stays false.
  for (const auto& d : Decls()) {
    Value p = create ? Value::Null(d.attribute.ImpliedType()) : prior.GetAttr(d.name);
    if (d.attribute.force_new && !Same(p, m.planned[d.name])) m.requires_replace.push_back(d.name);
  }
  // On a create the id is unknown, so it is listed even when no other attribute is.
  if (!m.requires_replace.empty() || m.planned["id"].IsUnknown()) m.requires_replace.push_back("id");
  std::sort(m.requires_replace.begin(), m.requires_replace.end());
  return m;
}

// ---- random values ----

class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}

  // Uniform over 0 to n - 1; the distribution's bounds are inclusive, hence the subtraction. Each
  // call advances the shared generator, so adding or reordering calls changes all later random
  // cases for the same seed.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  Value Known(const Attribute& a) {
    switch (a.type) {
      case ValueType::kString: {
        const char* pool[] = {"", "a", "b"};
        // Index 3 stands for null and is tested before the pool is read, since the pool has only
        // three entries.
        int i = Pick(4);
        return i == 3 ? Value::Null(Type::String()) : Value::String(pool[i]);
      }
      case ValueType::kInt: {
        int i = Pick(4);
        return i == 3 ? Value::Null(Type::Number()) : Value::Int(i);
      }
      case ValueType::kMap:
        switch (Pick(4)) {
          case 0:
            return Value::Null(Type::Map(Type::String()));
          case 1:
            return Value::StringMap({});
          case 2:
            return Value::StringMap({{"k", "v"}});
          default:
            return Value::StringMap({{"k", "w"}});
        }
      case ValueType::kSet:
        switch (Pick(4)) {
          case 0:
            return Value::Null(Type::Set(Type::String()));
          case 1:
            return Value::StringSet({});
          case 2:
            return Value::StringSet({"x"});
          default:
            return Value::StringSet({"x", "y"});
        }
      default:
        return Value::Null(a.ImpliedType());
    }
  }

  Value Prior(const Type& t) {
    // About one prior in five is null, which makes the plan a create.
    if (Pick(5) == 0) return Value::Null(t);
    std::map<std::string, Value> attrs{{"id", Value::String("i-1")}};
    for (const auto& d : Decls()) attrs[d.name] = Known(d.attribute);
    return Value::Object(t, std::move(attrs));
  }

  Value Config(const Type& t, bool allow_unknown) {
    std::map<std::string, Value> attrs;
    for (const auto& d : Decls()) {
      // A configuration cannot set a purely computed attribute, so it is left out and the model
      // reads it as null. Required attributes may still be drawn as null, and planning has to
      // accept that.
      if (d.attribute.IsComputedOnly()) continue;
      Value v = Known(d.attribute);
      if (allow_unknown && Pick(10) == 0) v = Value::Unknown(d.attribute.ImpliedType());
      attrs[d.name] = v;
    }
    return Value::Object(t, std::move(attrs));
  }

  // What an apply might leave for a planned unknown.
  Value Fill(const Value& planned) {
    if (!planned.IsUnknown()) return planned;
    // With no unknowns in the configuration, only unset computed attributes are planned unknown,
    // and those are strings or the map mc. A computed attribute of another type would need its own
    // branch here.
    if (planned.type().kind() == Kind::kMap) return Value::StringMap({{"k", "applied"}});
    return Value::String(Pick(2) == 0 ? "" : "applied");
  }

 private:
  std::mt19937 rng_;
};

std::vector<std::string> SortedPaths(const std::vector<AttributePath>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(FormatPath(p));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PlanModelTest, RandomPlansAgreeWithTheModelAndConverge) {
  // The seed is fixed so that a failure repeats; the trace gives the iteration and both inputs.
  const uint32_t seed = 20261220;
  Gen gen(seed);
  const Resource r = ModelResource();
  const auto schema = std::make_shared<const Schema>(WithIdAttribute(r.schema));
  const Type t = schema->ImpliedType();
  for (int iteration = 0; iteration < 3000; ++iteration) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", iteration " + std::to_string(iteration));
    const Value prior = gen.Prior(t);
    const bool with_unknowns = gen.Pick(4) == 0;
    const Value config = gen.Config(t, with_unknowns);
    SCOPED_TRACE("prior " + prior.DebugString() + "\nconfig " + config.DebugString());

    auto plan = PlanChange(r, schema, prior, config, Meta());
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    const ModelPlan want = Model(prior, config);
    ASSERT_EQ(plan->changed, want.changed) << plan->planned.DebugString();
    // An unchanged plan must be the prior itself under strict equality. The model's planned values
    // may differ from it by null against zero, so they are not compared.
    if (!want.changed) {
      ASSERT_EQ(plan->planned, prior);
      continue;
    }
    ASSERT_EQ(plan->replace, want.replace);
    ASSERT_EQ(SortedPaths(plan->requires_replace), want.requires_replace);
    for (const auto& [name, v] : want.planned) {
      ASSERT_EQ(plan->planned.GetAttr(name), v) << name;
    }
    // A configuration that still holds an unknown would plan that unknown again and never settle,
    // so convergence is checked for known configurations only.
    if (with_unknowns) continue;

    // Apply: unknowns get values; then the same configuration plans no change.
    std::map<std::string, Value> applied;
    for (const auto& [name, v] : plan->planned.Entries()) applied[name] = gen.Fill(v);
    // Overrides what Fill chose, so that the applied object has a definite new id after a create
    // or a replacement and keeps its id after an update in place.
    applied["id"] = plan->planned.GetAttr("id").IsUnknown() ? Value::String("i-2")
                                                            : plan->planned.GetAttr("id");
    const Value state = Value::Object(t, std::move(applied));
    auto again = PlanChange(r, schema, state, config, Meta());
    ASSERT_TRUE(again.ok());
    ASSERT_FALSE(again->changed) << "state " << state.DebugString() << "\nplanned again "
                                 << again->planned.DebugString();
  }
}

}  // namespace
}  // namespace framework
