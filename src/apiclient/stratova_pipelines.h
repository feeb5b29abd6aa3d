// Records of the pipelines area (calls in stratova_pipelines.cpp): pipelines
// and the couplings that place an app into a pipeline at a stage.
#pragma once

#include <optional>
#include <string>

#include "apiclient/stratova_common.h"

namespace apiclient {

struct Pipeline {
  std::string CreatedAt{};  // "created_at"
  std::string ID{};
  std::string Name{};
  std::string UpdatedAt{};  // "updated_at"
};

struct PipelineCreateOpts {
  std::string Name{};  // always sent
};

struct PipelineUpdateOpts {
  std::optional<std::string> Name{};
};

struct PipelineCoupling {
  IDRef App{};
  std::string CreatedAt{};  // "created_at"
  std::string ID{};
  IDRef Pipeline{};
  std::string Stage{};
  std::string UpdatedAt{};  // "updated_at"
};

// All three are always sent.
struct PipelineCouplingCreateOpts {
  std::string App{};
  std::string Pipeline{};
  std::string Stage{};
};

}  // namespace apiclient
