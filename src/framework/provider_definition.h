// The provider definition: the schema of the provider's own configuration
// block, the registries of resource and data-source types (keyed by type name,
// kept in registration order), and the configure function. Built once at
// start-up, read-only afterwards; safe to share between threads.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "framework/resource.h"
#include "framework/schema.h"

namespace framework {

// Builds the configured record from the handle over the provider block (with
// defaults inserted). Its error becomes the Configure call's diagnostic.
using ConfigureFunc = std::function<base::Result<Meta>(ResourceData& config)>;

// Types by name in registration order. Names are unique (a second Add of a name
// replaces nothing and is a programming error the server reports at start).
template <class T>
class Registry {
 public:
  void Add(std::string name, T item) { items_.emplace_back(std::move(name), std::move(item)); }
  const T* Find(const std::string& name) const {
    for (const auto& [n, item] : items_) {
      if (n == name) return &item;
    }
    return nullptr;
  }
  const std::vector<std::pair<std::string, T>>& items() const { return items_; }
  size_t size() const { return items_.size(); }

 private:
  std::vector<std::pair<std::string, T>> items_;
};

struct Provider {
  Schema schema;
  Registry<Resource> resources;
  Registry<DataSource> data_sources;
  ConfigureFunc configure;  // optional: without it operations get an empty Meta
};

}  // namespace framework
