// libcurl linked into the program (QV_LINK_CURL): the table holds its own
// functions, initialised once on first use like the loaded library.
#include "apiclient/curl_library.h"

namespace apiclient {
namespace {

struct Linked {
  CurlLibrary library{};
  bool ok = false;
  std::string error;
};

Linked Init() {
  Linked l;
  l.library = CurlLibrary{
      .global_init = curl_global_init,
      .easy_init = curl_easy_init,
      .easy_cleanup = curl_easy_cleanup,
      .easy_reset = curl_easy_reset,
      .easy_setopt = curl_easy_setopt,
      .easy_perform = curl_easy_perform,
      .easy_getinfo = curl_easy_getinfo,
      .easy_strerror = curl_easy_strerror,
      .slist_append = curl_slist_append,
      .slist_free_all = curl_slist_free_all,
      .share_init = curl_share_init,
      .share_setopt = curl_share_setopt,
      .share_cleanup = curl_share_cleanup,
  };
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    l.error = "curl_global_init failed";
    return l;
  }
  l.ok = true;
  return l;
}

}  // namespace

const CurlLibrary* Curl(std::string* error) {
  static const Linked linked = Init();  // thread-safe, once per process
  if (!linked.ok && error != nullptr) *error = linked.error;
  return linked.ok ? &linked.library : nullptr;
}

}  // namespace apiclient
