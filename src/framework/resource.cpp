/*
 * Builds an importer whose function returns the handle it was given, unchanged, as the only
 * element of the result.
 */
#include "framework/resource.h"

#include "framework/resource_data.h"

namespace framework {

Importer Importer::PassThrough() {
  return Importer{[](std::shared_ptr<ResourceData> data, const Meta&)
                      -> base::Result<std::vector<std::shared_ptr<ResourceData>>> {
    return std::vector<std::shared_ptr<ResourceData>>{std::move(data)};
  }};
}

}  // namespace framework
