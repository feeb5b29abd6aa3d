#include <windows.h>

#include "platform/wide_text.h"

// <windows.h> names its own LoadLibrary macro.
#undef LoadLibrary

#include "platform/dynamic_library.h"

namespace platform {

base::Result<void*> LoadLibrary(const std::string& name) {
  HMODULE library = ::LoadLibraryW(Widen(name).c_str());
  if (library == nullptr) {
    return base::Error::New("cannot load " + name + ": " + SystemErrorText(::GetLastError()));
  }
  return reinterpret_cast<void*>(library);
}

void* LibrarySymbol(void* library, const char* symbol) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), symbol));
}

}  // namespace platform
