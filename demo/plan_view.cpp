/*
 * Turns a plan or a state into text by walking the attributes of an object value next to the
 * schema block that describes them. RenderPlan and RenderState look up each attribute's
 * sensitivity and nested block, then hand the value to Show. Show recurses through lists, sets,
 * maps and objects and passes the matching nested block down, so sensitivity is judged again at
 * each level.
 */
#include "plan_view.h"

#include <algorithm>
#include <sstream>

namespace demo {
namespace {

using framework::Kind;
using framework::Value;

// A name missing from `attributes`, such as that of a nested block, counts as not sensitive; Show
// judges that block's own attributes one level down.
bool Sensitive(const testsupport::HostBlock& block, const std::string& name) {
  auto it = block.attributes.find(name);
  return it != block.attributes.end() && it->second.sensitive;
}

// The nested block `name` of `block`, or null.
const testsupport::HostBlock* Nested(const testsupport::HostBlock* block, const std::string& name) {
  // Accepting null lets Show ask for a deeper block even where it has none, as for the entries of
  // a plain map.
  if (block == nullptr) return nullptr;
  auto it = block->blocks.find(name);
  return it == block->blocks.end() ? nullptr : it->second.block.get();
}

// `block` is the nested block whose elements `v` holds (a list or set of
// them) or is (one element), so that its sensitive attributes stay hidden.
std::string Show(const Value& v, bool sensitive, const std::string& indent,
                 const testsupport::HostBlock* block = nullptr) {
  // Unknown and null come before the sensitivity test, so a sensitive attribute that is unset
  // still prints "null".
  if (v.IsUnknown()) return "(known after apply)";
  if (v.IsNull()) return "null";
  // Returning here hides a sensitive collection whole, before any element is visited.
  if (sensitive) return "(sensitive value)";
  switch (v.type().kind()) {
    case Kind::kString:
      return "\"" + v.AsString() + "\"";
    case Kind::kBool:
      return v.AsBool() ? "true" : "false";
    case Kind::kNumber:
      return v.AsNumber().ToString();
    case Kind::kList:
    case Kind::kSet: {
      if (v.Length() == 0) return "[]";
      std::string out = "[";
      for (const Value& e : v.Elements()) {
        // Elements share the list's block, so it goes down unchanged. With an indent of 4 spaces
        // the elements start at column 8 and the closing bracket at 4.
        out += "\n" + indent + "    " + Show(e, false, indent + "    ", block) + ",";
      }
      return out + "\n" + indent + "]";
    }
    case Kind::kMap:
    case Kind::kObject: {
      if (v.Length() == 0) return "{}";
      std::string out = "{";
      for (const auto& [k, e] : v.Entries()) {
        // An object carries its unset attributes as nulls, which are left out; a null under a map
        // key is an entry of its own and is printed.
        if (e.IsNull() && v.type().kind() == Kind::kObject) continue;
        const bool hidden = block != nullptr && Sensitive(*block, k);
        out +=
            "\n" + indent + "    " + k + " = " + Show(e, hidden, indent + "    ", Nested(block, k));
      }
      return out + "\n" + indent + "}";
    }
    default:
      return v.DebugString();
  }
}

}  // namespace

// Attributes whose old and new values are equal add no line, so a plan without changes gives an
// empty string.
std::string RenderPlan(const testsupport::HostBlock& block, const Value& prior, const Value& planned,
                       const std::vector<std::string>& replaced_by) {
  std::ostringstream out;
  const bool create = prior.IsNull();
  for (const auto& [name, value] : planned.Entries()) {
    const Value old = prior.IsNull() ? Value() : prior.GetAttr(name);
    const bool sensitive = Sensitive(block, name);
    const testsupport::HostBlock* nested = Nested(&block, name);
    if (create) {
      if (value.IsNull()) continue;
      out << "  + " << name << " = " << Show(value, sensitive, "    ", nested) << "\n";
    } else if (value.IsNull() && old.IsKnown() && old == Value::Zero(old.type())) {
      // A legacy provider reads an unset optional attribute back as its zero
      // value; the host treats the two as the same, and so does this view.
      continue;
    } else if (old != value) {
      const bool forces = std::find(replaced_by.begin(), replaced_by.end(), name) != replaced_by.end();
      // Both sides use the same sensitivity, so a changed secret reads "(sensitive value) ->
      // (sensitive value)": the change shows, the contents do not.
      out << (forces ? "-/+ " : "  ~ ") << name << " = " << Show(old, sensitive, "    ", nested)
          << " -> " << Show(value, sensitive, "    ", nested)
          << (forces ? "  # forces replacement" : "") << "\n";
    }
  }
  return out.str();
}

std::string RenderState(const testsupport::HostBlock& block, const Value& state) {
  std::ostringstream out;
  for (const auto& [name, value] : state.Entries()) {
    if (value.IsNull()) continue;
    out << "    " << name << " = "
        << Show(value, Sensitive(block, name), "    ", Nested(&block, name)) << "\n";
  }
  return out.str();
}

}  // namespace demo
