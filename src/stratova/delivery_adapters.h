// Adapters of the build and slug declarations: their customize-diff hooks and
// import functions written with the Config, turned into the framework's types.
#pragma once

#include <memory>
#include <vector>

#include "framework/resource.h"
#include "framework/resource_data.h"
#include "stratova/config.h"

namespace stratova {

using ConfiguredDiff = base::Error (*)(framework::ResourceDiff& d, const Config& config);
using ConfiguredImportStep = base::Error (*)(framework::ResourceData& d, const Config& config);

inline framework::CustomizeDiffFunc diffWithConfig(ConfiguredDiff op) {
  return [op](framework::ResourceDiff& d, const framework::Meta& meta) -> base::Error {
    const Config* config = meta.As<Config>();
    if (config == nullptr) return base::Error::New("the provider is not configured");
    return op(d, *config);
  };
}

// The import function sets the attributes and the ID on the handle, which
// holds only the import ID when it is called.
inline framework::Importer importWithConfig(ConfiguredImportStep op) {
  return framework::Importer{
      [op](std::shared_ptr<framework::ResourceData> d, const framework::Meta& meta)
          -> base::Result<std::vector<std::shared_ptr<framework::ResourceData>>> {
        const Config* config = meta.As<Config>();
        if (config == nullptr) return base::Error::New("the provider is not configured");
        if (auto err = op(*d, *config)) return err;
        return std::vector<std::shared_ptr<framework::ResourceData>>{std::move(d)};
      }};
}

}  // namespace stratova
