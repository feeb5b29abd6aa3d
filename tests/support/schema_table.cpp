#include "support/schema_table.h"

#include <fmt/format.h>

#include <map>

#include "framework/codec.h"
#include "framework/type.h"
#include "framework/value.h"
#include "support/host.h"

namespace testsupport {
namespace {

namespace pb = qvplugin5;
using framework::Kind;
using framework::Type;
using framework::Value;

// Gathers mismatches instead of stopping at the first, so that one run shows all the differences
// of a type. An empty list is the success case.
class Problems {
 public:
  void Add(std::string text) { list_.push_back(std::move(text)); }
  ::testing::AssertionResult Result(const std::string& type_name) const {
    if (list_.empty()) return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure() << type_name << ":";
    for (const std::string& s : list_) r << "\n  - " << s;
    return r;
  }

 private:
  std::vector<std::string> list_;
};

// Writes a type in the notation of the table, going down into element and attribute types: a list
// of strings becomes "list(string)", an object with two attributes "object(a:string,b:number)".
std::string TypeText(const Type& t) {
  switch (t.kind()) {
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kList:
      return "list(" + TypeText(t.Element()) + ")";
    case Kind::kSet:
      return "set(" + TypeText(t.Element()) + ")";
    case Kind::kMap:
      return "map(" + TypeText(t.Element()) + ")";
    case Kind::kObject: {
      std::string text = "object(";
      for (const auto& [name, type] : t.Attributes()) {
        // The text ends in "(" only before the first attribute, since a finished type ends in a
        // word or in ")"; every further attribute gets a comma.
        if (text.back() != '(') text += ",";
        text += name + ":" + TypeText(type);
      }
      return text + ")";
    }
    default:
      return "invalid";
  }
}

// The row's type as the wire writes it: integers and floats are both numbers.
std::string WireTypeText(std::string text) {
  for (const char* number : {"int", "float"}) {
    // The search resumes at the place of the replacement. That ends, because "number" contains
    // neither "int" nor "float". "map(int)" becomes "map(number)", which TypeText also gives for
    // the served type.
    for (size_t at = text.find(number); at != std::string::npos; at = text.find(number, at)) {
      text.replace(at, std::string(number).size(), "number");
    }
  }
  return text;
}

// What is served under one path; CollectServed fills the pointer that fits. The pointers lead into
// the host's schema, so an entry is valid only as long as that schema is.
struct Served {
  const HostAttribute* attribute = nullptr;
  const HostNestedBlock* block = nullptr;
};

// Every served attribute and block by path ("organization.name").
void CollectServed(const HostBlock& block, const std::string& prefix,
                   std::map<std::string, Served>& out) {
  for (const auto& [name, attribute] : block.attributes) {
    // The top-level "id" comes from the framework and has no row in the tables. An "id" inside a
    // nested block has a prefix, is kept, and needs its row.
    if (prefix.empty() && name == "id") continue;
    out[prefix + name].attribute = &attribute;
  }
  for (const auto& [name, nested] : block.blocks) {
    out[prefix + name].block = &nested;
    // A block is entered under its own name as well as through its content, so the table needs a
    // row for "organization" besides the one for "organization.name".
    CollectServed(*nested.block, prefix + name + ".", out);
  }
}

// Both values must have the same type T, as no conversion takes place between them. A mismatch
// reads, for example, "name: required is false, the table says true".
template <class T>
void Compare(Problems& p, const std::string& path, const char* what, const T& want,
             const T& served) {
  if (want != served) {
    p.Add(fmt::format("{}: {} is {}, the table says {}", path, what, served, want));
  }
}

void CompareRows(const HostBlock& block, const std::vector<SchemaRow>& rows, Problems& p) {
  std::map<std::string, Served> served;
  CollectServed(block, "", served);
  std::set<std::string> seen;
  for (const SchemaRow& row : rows) {
    // Noted before the lookup, so that seen holds every path of the table, whatever the comparison
    // of the row finds.
    seen.insert(row.path);
    auto it = served.find(row.path);
    if (it == served.end()) {
      p.Add(fmt::format("{}: in the table but not served", row.path));
      continue;
    }
    const Served& s = it->second;
    const bool row_is_block = row.type == "list-block" || row.type == "set-block";
    if (s.block != nullptr) {
      if (!row_is_block) {
        p.Add(fmt::format("{}: served as a nested block, the table says {}", row.path, row.type));
        continue;
      }
      // The explicit std::string gives both arguments the type of row.type; a bare literal would
      // leave T ambiguous.
      Compare(p, row.path, "nesting", row.type,
              std::string(s.block->is_set ? "set-block" : "list-block"));
      Compare(p, row.path, "min_items", row.min_items, s.block->min_items);
      Compare(p, row.path, "max_items", row.max_items, s.block->max_items);
      // A nested block has no flags of its own on the wire; its presence in a
      // configuration is what "required" (min_items > 0) or "optional" means.
      continue;
    }
    if (row_is_block) {
      p.Add(fmt::format("{}: served as an attribute of type {}, the table says {}", row.path,
                        TypeText(s.attribute->type), row.type));
      continue;
    }
    Compare(p, row.path, "type", WireTypeText(row.type), TypeText(s.attribute->type));
    Compare(p, row.path, "required", row.required, s.attribute->required);
    Compare(p, row.path, "optional", row.optional, s.attribute->optional);
    Compare(p, row.path, "computed", row.computed, s.attribute->computed);
    Compare(p, row.path, "sensitive", row.sensitive, s.attribute->sensitive);
  }
  // The opposite direction: without it, an attribute added to the plug-in but not to the table
  // would go unnoticed.
  for (const auto& [path, unused] : served) {
    if (!seen.count(path)) p.Add(fmt::format("{}: served but not in the table", path));
  }
}

// ---- Replacement, seen through plans

// Two distinct values of a type.
Value Sample(const Type& t, int which) {
  // The two values come from `which` being 0 or 1: false and true, 1 and 2, "sample-a" and
  // "sample-b". A collection holds one such element, under the key "k" in a map.
  switch (t.kind()) {
    case Kind::kBool:
      return Value::Bool(which == 1);
    case Kind::kNumber:
      return Value::Int(which + 1);
    case Kind::kString:
      return Value::String(which == 0 ? "sample-a" : "sample-b");
    case Kind::kList:
      return Value::List(t.Element(), {Sample(t.Element(), which)});
    case Kind::kSet:
      return Value::Set(t.Element(), {Sample(t.Element(), which)});
    case Kind::kMap:
      return Value::Map(t.Element(), {{"k", Sample(t.Element(), which)}});
    default:
      // Other kinds, objects among them, give the same null for both values, so a row of such a
      // type needs its own pair in the options' samples for a change to be visible.
      return Value::Null(t);
  }
}

// A prior state in which every attribute holds its first sample and every
// nested block one element.
Value SampleState(const HostBlock& block, bool top) {
  std::map<std::string, Value> attributes;
  for (const auto& [name, attribute] : block.attributes) {
    attributes.emplace(name, Sample(attribute.type, 0));
  }
  // Assigned rather than emplaced, so it takes the place of the general sample the loop may have
  // stored. Nested blocks get no such value, which is why the recursion passes false.
  if (top) attributes["id"] = Value::String("sample-id");
  for (const auto& [name, nested] : block.blocks) {
    Type element = nested.block->ImpliedType();
    std::vector<Value> one{SampleState(*nested.block, false)};
    // The single element matters later: CheckReplacement changes an attribute of a nested block
    // through the front element of the list or set.
    attributes.emplace(name, nested.is_set ? Value::Set(element, one) : Value::List(element, one));
  }
  return Value::Object(block.ImpliedType(), std::move(attributes));
}

// The configuration that produced `state`: computed-only attributes left out.
Value ConfigOf(const HostBlock& block, const Value& state) {
  std::map<std::string, Value> attributes;
  for (const auto& [name, attribute] : block.attributes) {
    // An attribute that is optional and computed counts as configured and keeps its value; one
    // that is merely computed becomes null, as a configuration may not set it.
    const bool configurable = attribute.required || attribute.optional;
    attributes.emplace(name, configurable ? state.GetAttr(name) : Value::Null(attribute.type));
  }
  for (const auto& [name, nested] : block.blocks) {
    Value elements = state.GetAttr(name);
    std::vector<Value> configured;
    // Each element is converted by itself, so the configuration has as many elements in a block as
    // the state has.
    for (const Value& e : elements.Elements()) configured.push_back(ConfigOf(*nested.block, e));
    Type element = nested.block->ImpliedType();
    attributes.emplace(
        name, nested.is_set ? Value::Set(element, configured) : Value::List(element, configured));
  }
  return Value::Object(block.ImpliedType(), std::move(attributes));
}

// `object` with one attribute replaced.
Value WithAttr(const Value& object, const std::string& name, Value value) {
  std::map<std::string, Value> attributes;
  // Copies every attribute the type names before overriding one, so the new object is complete and
  // keeps the type of the old one.
  for (const auto& [key, type] : object.type().Attributes()) attributes[key] = object.GetAttr(key);
  attributes[name] = std::move(value);
  return Value::Object(object.type(), std::move(attributes));
}

// A configured value given as JSON, read with the block's types.
base::Result<Value> FromJson(const HostBlock& block, const std::string& name,
                             const std::string& json) {
  // Wraps the text in a one-attribute block, so that name "size" with the JSON 3 is read as
  // {"size": 3}, and the attribute is taken out again with its proper type.
  auto config = ConfigValue(block, "{\"" + name + "\": " + json + "}");
  if (!config.ok()) return config.error();
  return config->GetAttr(name);
}

struct PlanOutcome {
  std::vector<std::string> replaced;  // attribute-name steps joined by "."
  std::vector<std::string> errors;
};

// Sends one plan and reduces the answer to paths and error summaries. A failed call is the error
// result; errors the plug-in reports about the change are part of the outcome, so the caller can
// word the two differently.
base::Result<PlanOutcome> Plan(Host& host, const std::string& type_name, const HostSchema& schema,
                               const Value& prior, const Value& config) {
  pb::PlanResourceChange::Request request;
  request.set_type_name(type_name);
  request.mutable_prior_state()->set_msgpack(framework::EncodeMsgpack(prior));
  request.mutable_proposed_new_state()->set_msgpack(
      framework::EncodeMsgpack(ProposedNewState(schema.block, prior, config)));
  request.mutable_config()->set_msgpack(framework::EncodeMsgpack(config));
  pb::PlanResourceChange::Response response;
  grpc::Status status = host.stub().PlanResourceChange(Host::Context().get(), request, &response);
  if (!status.ok()) return base::Error::New("PlanResourceChange: " + status.error_message());
  PlanOutcome out;
  for (const auto& d : FromProto(response.diagnostics())) {
    if (d.severity == framework::Severity::kError) out.errors.push_back(d.summary);
  }
  for (const pb::AttributePath& path : response.requires_replace()) {
    std::string joined;
    for (const auto& step : path.steps()) {
      // Index and key steps are left out, so the path to "name" in the first element of
      // "organization" becomes "organization.name", the same form as in the table.
      if (step.selector_case() != pb::AttributePath::Step::kAttributeName) continue;
      if (!joined.empty()) joined += ".";
      joined += step.attribute_name();
    }
    out.replaced.push_back(joined);
  }
  return out;
}

void CheckReplacement(Host& host, const std::string& type_name, const HostSchema& schema,
                      const std::vector<SchemaRow>& rows, const SchemaCheckOptions& options,
                      Problems& p) {
  // Shared by all rows: a full state and the configuration that matches it. Each row changes one
  // attribute in its own copies, so no row sees the change of another.
  const Value prior = SampleState(schema.block, true);
  const Value config = ConfigOf(schema.block, prior);
  for (const SchemaRow& row : rows) {
    if (options.skip_replacement_check.count(row.path)) continue;
    if (row.type == "list-block" || row.type == "set-block") continue;
    if (!row.required && !row.optional) continue;  // not configurable: nothing to change

    // The block that holds the attribute, and its name in that block.
    const size_t dot = row.path.find('.');
    // "organization.name" splits into the block "organization" and the attribute "name". A path
    // without a dot gives npos, which makes outer the whole path and leaves inner empty, the mark
    // of a top-level attribute.
    const std::string outer = row.path.substr(0, dot);
    const std::string inner = dot == std::string::npos ? "" : row.path.substr(dot + 1);
    if (inner.find('.') != std::string::npos) {
      p.Add(fmt::format("{}: blocks nested twice are not checked; skip it", row.path));
      continue;
    }
    const HostBlock* holder = &schema.block;
    const HostNestedBlock* nested = nullptr;
    if (!inner.empty()) {
      auto it = schema.block.blocks.find(outer);
      if (it == schema.block.blocks.end()) continue;  // reported by CompareRows
      nested = &it->second;
      holder = nested->block.get();
    }
    const std::string name = inner.empty() ? outer : inner;
    auto attribute = holder->attributes.find(name);
    if (attribute == holder->attributes.end()) continue;  // reported by CompareRows
    // The row says configurable but the plug-in does not, so a configured value would be rejected
    // and say nothing about replacement.
    if (!attribute->second.required && !attribute->second.optional) continue;  // ditto

    Value before = Sample(attribute->second.type, 0);
    Value after = Sample(attribute->second.type, 1);
    if (auto sample = options.samples.find(row.path); sample != options.samples.end()) {
      // The pair replaces the general samples for this row, for attributes that accept just
      // certain values. The first becomes the prior value and the second the configured one, so
      // they must differ to show a change.
      auto a = FromJson(*holder, name, sample->second.first);
      auto b = FromJson(*holder, name, sample->second.second);
      if (!a.ok() || !b.ok()) {
        p.Add(fmt::format("{}: sample values do not parse: {}", row.path,
                          (a.ok() ? b.error() : a.error()).message()));
        continue;
      }
      before = *a;
      after = *b;
    }

    Value row_prior = prior;
    Value row_config = config;
    if (nested == nullptr) {
      // The old value goes into the state and the new one into the configuration; the plug-in sees
      // this difference as the user's change.
      row_prior = WithAttr(prior, name, before);
      row_config = WithAttr(config, name, after);
    } else {
      const Type element = nested->block->ImpliedType();
      // Rebuilds the outer object with a block of one element in which the attribute has the value
      // v. It is used for both the state and the configuration, and needs at least one element
      // there, which SampleState and ConfigOf provide.
      auto one = [&](const Value& outer_value, const Value& v) {
        std::vector<Value> elements{
            WithAttr(outer_value.GetAttr(outer).Elements().front(), name, v)};
        return WithAttr(
            outer_value, outer,
            nested->is_set ? Value::Set(element, elements) : Value::List(element, elements));
      };
      row_prior = one(prior, before);
      row_config = one(config, after);
    }
    // The framework's "id" is computed: the configuration leaves it out.
    row_config = WithAttr(row_config, "id", Value::Null(Type::String()));

    auto outcome = Plan(host, type_name, schema, row_prior, row_config);
    if (!outcome.ok()) {
      p.Add(fmt::format("{}: {}", row.path, outcome.error().message()));
      continue;
    }
    // A plan with errors says nothing reliable about replacement, so it is reported as a problem
    // of its own and not compared. Suitable samples or an entry in skip_replacement_check settle
    // such a row.
    if (!outcome->errors.empty()) {
      p.Add(fmt::format("{}: the plan of a change failed: {}", row.path,
                        fmt::join(outcome->errors, "; ")));
      continue;
    }
    bool replaced = false;
    // A block that forces replacement as a whole is named by itself.
    for (const std::string& path : outcome->replaced) {
      // For the row "organization.name" both "organization.name" and "organization" count, as
      // replacing for the block covers its attributes too.
      replaced |= path == row.path || (!inner.empty() && path == outer);
    }
    // Reported in both directions: a replacement the table does not expect is as much a mismatch
    // as one that is missing.
    if (replaced != row.forces_replacement) {
      p.Add(fmt::format("{}: a change {} replacement, the table says it {}", row.path,
                        replaced ? "forces" : "does not force",
                        row.forces_replacement ? "does" : "does not"));
    }
  }
}

}  // namespace

::testing::AssertionResult ServedSchemaMatches(Host& host, const std::string& type_name,
                                               const std::vector<SchemaRow>& rows,
                                               const SchemaCheckOptions& options) {
  Problems p;
  // The schema has to be fetched before the lookup below, and a failed fetch is returned as it is,
  // since there would be nothing to compare.
  if (auto fetched = host.FetchSchema(); !fetched) return fetched;
  const HostSchema* schema = host.ResourceSchema(type_name);
  if (schema == nullptr) return ::testing::AssertionFailure() << type_name << " is not served";
  CompareRows(schema->block, rows, p);
  CheckReplacement(host, type_name, *schema, rows, options, p);
  return p.Result(type_name);
}

::testing::AssertionResult ServedDataSourceSchemaMatches(Host& host, const std::string& type_name,
                                                         const std::vector<SchemaRow>& rows) {
  Problems p;
  if (auto fetched = host.FetchSchema(); !fetched) return fetched;
  const HostSchema* schema = host.DataSourceSchema(type_name);
  if (schema == nullptr) return ::testing::AssertionFailure() << type_name << " is not served";
  // A data source is only read and has no plan, so the comparison of the rows is the whole check.
  CompareRows(schema->block, rows, p);
  return p.Result(type_name);
}

}  // namespace testsupport
