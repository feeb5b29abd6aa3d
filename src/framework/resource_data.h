// The operations' handle on one resource instance (ResourceData) and the
// customize-diff hook's handle on one plan (ResourceDiff).
//
// A ResourceData reads through layers, newest first: the values the operation
// set, the planned new value (during apply; the configuration during configure
// and data-source reads), the prior state. Keys are attribute paths as in
// schema.h ("name", "organization.0.name", "config_vars.FOO", "list.#" for a
// count).
//
// Zero values: an unset, null or unknown attribute reads as its type's zero
// value ("", 0, false, an empty collection). GetOk treats an explicit "", 0,
// false or empty collection as not set.
//
// Keys the schema does not have are refused: Set returns an error; a read
// (Get, GetOk, HasChange, GetChange, SetPartial) of one is a fault of the
// operation, which stops a debug build with an assertion and is logged as
// "[ERROR] Get of a key the schema does not have: invalid attribute key ..."
// otherwise (the read then yields a null value of the invalid type).
//
// A handle belongs to one host call (a refresh hands the same one to the
// existence check and to the read) and is not thread-safe; the framework
// creates it, the operations use it, the framework reads the result.
#pragma once

#include <any>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "framework/schema.h"
#include "framework/value.h"

namespace framework {

// One element of a nested block written through Set: attribute name to value.
// Attributes left out become null; values are converted to the declared types.
using Record = std::map<std::string, Value>;

// One write of ResourceData::SetAll: a key and a value of any shape Set
// takes, so that a list of writes reads as {{"name", a.Name}, {"locked", a.Locked}}.
struct AttributeWrite {
  AttributeWrite(std::string k, Value v) : key(std::move(k)), value(std::move(v)) {}
  AttributeWrite(std::string k, const std::string& v)
      : key(std::move(k)), value(Value::String(v)) {}
  AttributeWrite(std::string k, const char* v) : key(std::move(k)), value(Value::String(v)) {}
  AttributeWrite(std::string k, bool v) : key(std::move(k)), value(Value::Bool(v)) {}
  AttributeWrite(std::string k, double v) : key(std::move(k)), value(Value::Float(v)) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  AttributeWrite(std::string k, I v)
      : key(std::move(k)), value(Value::Int(static_cast<int64_t>(v))) {}
  AttributeWrite(std::string k, const std::vector<std::string>& v)
      : key(std::move(k)), value(Value::StringList(v)) {}
  AttributeWrite(std::string k, const base::SortedMap<std::string>& v)
      : key(std::move(k)), value(Value::StringMap(v)) {}
  AttributeWrite(std::string k, std::vector<Record> v) : key(std::move(k)), value(std::move(v)) {}

  std::string key;
  // Records are converted against the schema when written.
  std::variant<Value, std::vector<Record>> value;
};

class ResourceData {
 public:
  // `prior`: the stored state (a null value for a create, an import or a
  // configuration). `planned`: the planned new value during apply, the
  // configuration (with defaults) during configure and data-source reads;
  // absent during read and import. Both are values of the schema's implied type
  // (WithIdAttribute form for resources).
  ResourceData(std::shared_ptr<const Schema> schema, Value prior,
               std::optional<Value> planned = std::nullopt);

  // Get: the current value, or the zero value of the attribute's type.
  Value Get(const std::string& key) const;
  std::string GetString(const std::string& key) const { return Get(key).AsString(); }
  // An integer attribute's value is exact here: the server refuses a
  // configuration or plan whose integers are not whole numbers of the 64-bit
  // range before any operation runs (CheckIntegers).
  int64_t GetInt(const std::string& key) const { return Get(key).AsInt(); }
  double GetFloat(const std::string& key) const { return Get(key).AsDouble(); }
  bool GetBool(const std::string& key) const { return Get(key).AsBool(); }
  // A list or set of strings (elements in list or set order).
  std::vector<std::string> GetStringList(const std::string& key) const {
    return Get(key).AsStringList();
  }
  base::SortedMap<std::string> GetStringMap(const std::string& key) const {
    return Get(key).AsStringMap();
  }
  // Get-if-set: the value and whether it is known and differs from its zero value.
  std::pair<Value, bool> GetOk(const std::string& key) const;

  // Has-change / get-change: the prior value and the current (planned or set)
  // value, each as Get would read it. During a create every attribute that has a
  // known non-null value counts as changed.
  bool HasChange(const std::string& key) const;
  std::pair<Value, Value> GetChange(const std::string& key) const;

  // Set: stores a value for an attribute (or a nested key). The value is
  // converted to the declared type: lists and sets into each other, maps of
  // values into records, numbers and booleans into strings, texts holding a
  // number or "true"/"false" into numbers and booleans. Any other shape, and a
  // key the schema does not have, returns an error and changes nothing.
  base::Error Set(const std::string& key, Value value);
  base::Error Set(const std::string& key, const std::string& v);
  base::Error Set(const std::string& key, const char* v);
  base::Error Set(const std::string& key, bool v);
  base::Error Set(const std::string& key, double v);
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  base::Error Set(const std::string& key, I v) {
    return Set(key, Value::Int(static_cast<int64_t>(v)));
  }
  base::Error Set(const std::string& key, const std::vector<std::string>& v);
  base::Error Set(const std::string& key, const base::SortedMap<std::string>& v);
  base::Error Set(const std::string& key, const std::vector<Record>& v);

  // Several writes in order, each as Set. SetAll returns the error of the
  // last write alone (the earlier ones are ignored, as the attribute lists
  // that end with "return the error of the last write" ask); SetAllCollect
  // returns every failed write, in order, as one error list; SetAllOrWarn,
  // for an operation that goes on whatever a write gives, logs each failed
  // write as "[WARN] Error setting <key>: <message>".
  base::Error SetAll(const std::vector<AttributeWrite>& writes);
  base::Error SetAllCollect(const std::vector<AttributeWrite>& writes);
  void SetAllOrWarn(const std::vector<AttributeWrite>& writes);

  // The resource ID; empty after read or create means the resource is gone.
  void SetId(std::string id);
  const std::string& Id() const { return id_; }

  // Partial mode: while it is on, a failed operation keeps the prior value of
  // every attribute that SetPartial has not marked (a nested key marks its
  // top-level attribute).
  void Partial(bool on) { partial_ = on; }
  void SetPartial(const std::string& key);

  // True during create (and the read a create runs).
  bool IsNewResource() const { return new_resource_; }
  void MarkNewResource(bool on = true) { new_resource_ = on; }

  // The type name of an imported resource; empty: the requested type.
  const std::string& TypeName() const { return type_name_; }
  void SetTypeName(std::string name) { type_name_ = std::move(name); }

  // For the framework: the resulting state, a value of the schema's implied
  // type with "id" set, or a null value when the ID is empty. Attributes the
  // operation did not set keep their planned value (prior value during read);
  // an unknown planned value becomes the prior value during an update and null
  // otherwise. With `operation_failed`, an update's state holds what the
  // operation set and the prior value of everything else, so the next plan
  // shows the refused change again; in partial mode, unmarked attributes keep
  // their prior values and marked ones count as applied. A failed create keeps
  // what it set and the planned values (the host records the object by its ID).
  Value State(bool operation_failed = false) const;
  const Schema& schema() const { return *schema_; }
  const std::shared_ptr<const Schema>& shared_schema() const { return schema_; }
  // The private data the framework carries for this instance (JSON text; empty
  // when there is none).
  const std::string& PrivateData() const { return private_; }
  void SetPrivateData(std::string json) { private_ = std::move(json); }

  // Answers of the platform fetched earlier in this call, for a later step of
  // the same call to use instead of asking again: the existence check keeps
  // the record it fetched and the read that follows takes it; a wait keeps
  // its last poll for the closing read. The handle lives for one call, so
  // nothing is kept across calls. An operation keeps only what it fetched
  // after its last change to that object. Keys and types are the
  // operations' own; an answer is taken at most once (TakeAnswer removes it),
  // and one kept as another type is not found.
  template <class T>
  void KeepAnswer(std::string key, T answer) {
    answers_.insert_or_assign(std::move(key), std::any(std::move(answer)));
  }
  template <class T>
  std::optional<T> TakeAnswer(const std::string& key) {
    auto it = answers_.find(key);
    if (it == answers_.end()) return std::nullopt;
    std::optional<T> answer;
    if (T* kept = std::any_cast<T>(&it->second)) answer = std::move(*kept);
    answers_.erase(it);
    return answer;
  }

 private:
  Value Current(const std::string& attribute) const;
  base::Error Write(const AttributeWrite& write);
  Value Prior(const std::string& attribute) const;

  std::shared_ptr<const Schema> schema_;
  Type type_;
  Value prior_;
  std::optional<Value> planned_;
  std::map<std::string, Value> writes_;  // top-level attribute -> whole written value
  std::string id_;
  bool partial_ = false;
  std::set<std::string> partial_keys_;
  bool new_resource_ = false;
  std::string type_name_;
  std::string private_;
  std::map<std::string, std::any> answers_;
};

// The customize-diff hook's view of one plan: the prior state, the
// configuration and the planned new value.
class ResourceDiff {
 public:
  ResourceDiff(std::shared_ptr<const Schema> schema, Value prior, Value config, Value planned);

  // The planned new value (zero value when unset or unknown).
  Value Get(const std::string& key) const;
  std::string GetString(const std::string& key) const { return Get(key).AsString(); }
  std::pair<Value, bool> GetOk(const std::string& key) const;
  // The prior and the planned value, each as Get would read it.
  std::pair<Value, Value> GetChange(const std::string& key) const;
  bool HasChange(const std::string& key) const;
  // Whether the planned value at `key` is known.
  bool NewValueKnown(const std::string& key) const;
  const std::string& Id() const { return id_; }

  // Set-new: replaces the planned value of a computed attribute (top-level).
  base::Error SetNew(const std::string& key, Value value);
  base::Error SetNew(const std::string& key, const std::string& v);
  // Plans the attribute as unknown.
  base::Error SetNewComputed(const std::string& key);
  // Force-new: marks an attribute whose planned value differs from the prior
  // one as forcing replacement.
  base::Error ForceNew(const std::string& key);

  // For the framework.
  const Value& Planned() const { return planned_; }
  const std::map<std::string, Value>& NewValues() const { return new_values_; }
  const std::set<std::string>& ForcedNew() const { return forced_new_; }

 private:
  std::shared_ptr<const Schema> schema_;
  Value prior_;
  Value config_;
  Value planned_;
  std::string id_;
  std::map<std::string, Value> new_values_;  // top-level attribute -> value set by SetNew
  std::set<std::string> forced_new_;         // top-level attribute names
};

}  // namespace framework
