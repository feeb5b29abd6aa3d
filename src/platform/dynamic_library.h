// Shared libraries loaded when first needed rather than at process start, so
// that a library with a large dependency tree costs nothing to a run that
// never uses it.
#pragma once

#include <string>

#include "base/error.h"

namespace platform {

// Loads the library `name` (a file name the system's loader searches for) and
// keeps it loaded for the rest of the process.
base::Result<void*> LoadLibrary(const std::string& name);

// The address of `symbol` in a loaded library, or null.
void* LibrarySymbol(void* library, const char* symbol);

}  // namespace platform
