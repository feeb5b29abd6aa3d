#include "stratova/provider.h"

namespace stratova {

std::shared_ptr<const framework::Provider> Provider() { return nullptr; }

}  // namespace stratova
