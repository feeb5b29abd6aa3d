// Resource and data-source declarations: a schema plus operations. Built once at
// start-up and read-only afterwards; the operations may be called from many
// threads at once (each call has its own ResourceData).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "base/error.h"
#include "framework/schema.h"

namespace framework {

class ResourceData;
class ResourceDiff;

// The configured provider record that the configure function returns and every
// operation receives (type-erased; shared, read-only).
class Meta {
 public:
  Meta() = default;
  template <class T>
  static Meta Of(std::shared_ptr<const T> record) {
    Meta m;
    m.type_ = std::type_index(typeid(T));
    m.record_ = std::move(record);
    return m;
  }
  // The record when it is a T, else null (also when nothing was configured).
  template <class T>
  const T* As() const {
    return record_ && type_ == std::type_index(typeid(T)) ? static_cast<const T*>(record_.get())
                                                          : nullptr;
  }
  bool empty() const { return record_ == nullptr; }

 private:
  std::type_index type_ = std::type_index(typeid(void));
  std::shared_ptr<const void> record_;
};

// create, read, update, delete (and a data source's read): an error or nothing;
// the results are left in the handle.
using OperationFunc = std::function<base::Error(ResourceData& data, const Meta& meta)>;
// exists: false means the resource is gone (and is dropped from state).
using ExistsFunc = std::function<base::Result<bool>(ResourceData& data, const Meta& meta)>;
// An import function: receives a handle holding only the import ID and returns
// the handles of the imported resources (usually just that one).
using ImportFunc = std::function<base::Result<std::vector<std::shared_ptr<ResourceData>>>(
    std::shared_ptr<ResourceData> data, const Meta& meta)>;
// The customize-diff hook, run at every plan that is not a destroy.
using CustomizeDiffFunc = std::function<base::Error(ResourceDiff& diff, const Meta& meta)>;
// A rule over a whole configuration, for what no rule of one attribute can
// see (two attributes together). `config` has the schema's type and may still
// hold unknown values: a rule refuses only what it knows.
using ConfigValidateFunc = std::function<ValidationResult(const Value& config)>;

// A stored state in the old flat form: the resource ID and the attributes keyed
// "a", "list.#", "list.0", "block.0.field", "map.%", "map.KEY".
struct InstanceState {
  std::string id;
  std::optional<std::map<std::string, std::string>> attributes;  // absent: no attribute map
};
// A state migration: from the stored schema version to the current one.
using StateMigrateFunc = std::function<base::Result<InstanceState>(int stored_version,
                                                                   InstanceState state,
                                                                   const Meta& meta)>;

struct Importer {
  ImportFunc state;
  // The pass-through importer: the import ID becomes the resource ID and the
  // read that the host runs next fills the rest.
  static Importer PassThrough();
};

struct Resource {
  Schema schema;
  std::string description;  // one-paragraph summary of the type, for the host and the docs
  // How an import ID is formed (or why the type cannot be imported), in one
  // sentence; documentation only, the importer decides.
  std::string import_note;
  OperationFunc create;
  OperationFunc read;
  OperationFunc update;  // absent when every attribute forces replacement
  OperationFunc del;
  ExistsFunc exists;                // optional
  std::optional<Importer> importer;  // absent: import is refused
  CustomizeDiffFunc customize_diff;  // optional
  // Optional; runs when the configuration is validated, after the checks of
  // its attributes.
  ConfigValidateFunc validate_config;
  int schema_version = 0;
  StateMigrateFunc migrate_state;  // optional; used for flat states of older versions
};

struct DataSource {
  Schema schema;
  std::string description;  // one-paragraph summary of the type
  OperationFunc read;
};

}  // namespace framework
