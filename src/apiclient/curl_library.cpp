#include "apiclient/curl_library.h"

#include <mutex>

#include "platform/dynamic_library.h"

namespace apiclient {
namespace {

#if defined(_WIN32)
constexpr const char* kLibraryName = "libcurl.dll";
#elif defined(__APPLE__)
constexpr const char* kLibraryName = "libcurl.4.dylib";
#else
constexpr const char* kLibraryName = "libcurl.so.4";
#endif

struct Loaded {
  CurlLibrary library{};
  bool ok = false;
  std::string error;
};

// F is deduced from the table's field, so the symbol is cast to exactly that signature. The first
// missing name stays in error; later ones do not overwrite it.
template <class F>
bool Bind(void* lib, const char* name, F*& out, std::string& error) {
  out = reinterpret_cast<F*>(platform::LibrarySymbol(lib, name));
  if (out == nullptr && error.empty()) error = std::string(kLibraryName) + " lacks " + name;
  return out != nullptr;
}

Loaded Load() {
  Loaded l;
  auto lib = platform::LoadLibrary(kLibraryName);
  if (!lib.ok()) {
    l.error = lib.error().message();
    return l;
  }
  CurlLibrary& c = l.library;
  bool ok = Bind(*lib, "curl_global_init", c.global_init, l.error);
  ok &= Bind(*lib, "curl_easy_init", c.easy_init, l.error);
  ok &= Bind(*lib, "curl_easy_cleanup", c.easy_cleanup, l.error);
  ok &= Bind(*lib, "curl_easy_reset", c.easy_reset, l.error);
  ok &= Bind(*lib, "curl_easy_setopt", c.easy_setopt, l.error);
  ok &= Bind(*lib, "curl_easy_perform", c.easy_perform, l.error);
  ok &= Bind(*lib, "curl_easy_getinfo", c.easy_getinfo, l.error);
  ok &= Bind(*lib, "curl_easy_strerror", c.easy_strerror, l.error);
  ok &= Bind(*lib, "curl_slist_append", c.slist_append, l.error);
  ok &= Bind(*lib, "curl_slist_free_all", c.slist_free_all, l.error);
  ok &= Bind(*lib, "curl_share_init", c.share_init, l.error);
  ok &= Bind(*lib, "curl_share_setopt", c.share_setopt, l.error);
  ok &= Bind(*lib, "curl_share_cleanup", c.share_cleanup, l.error);
  if (ok && c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    l.error = "curl_global_init failed";
    ok = false;
  }
  l.ok = ok;
  return l;
}

}  // namespace

const CurlLibrary* Curl(std::string* error) {
  static const Loaded loaded = Load();  // thread-safe, once per process
  if (!loaded.ok && error != nullptr) *error = loaded.error;
  return loaded.ok ? &loaded.library : nullptr;
}

}  // namespace apiclient
