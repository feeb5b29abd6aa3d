/*
 * Binds all of a library's symbols at load time, so an unresolved one fails LoadLibrary with the
 * loader's text rather than a later call.
 */
#include <dlfcn.h>

#include "platform/dynamic_library.h"

namespace platform {

base::Result<void*> LoadLibrary(const std::string& name) {
  void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return base::Error::New(why != nullptr ? why : "cannot load " + name);
  }
  return library;
}

void* LibrarySymbol(void* library, const char* symbol) { return ::dlsym(library, symbol); }

}  // namespace platform
