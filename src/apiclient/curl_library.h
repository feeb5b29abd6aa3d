// libcurl, loaded on first use. Linked at build time, libcurl and the two dozen
// libraries it depends on would be loaded and relocated at every start of the
// plug-in, which the host pays several times per run; most starts (schema,
// validation) never make a request.
#pragma once

#include <curl/curl.h>

#include <string>

namespace apiclient {

// The libcurl functions the transport uses.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* handle);
  void (*easy_reset)(CURL* handle);
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH* share, CURLSHoption option, ...);
  CURLSHcode (*share_cleanup)(CURLSH* share);
};

// The library, loaded and initialised once (thread-safe). Null when it cannot
// be loaded; `error` (when given) then says why.
const CurlLibrary* Curl(std::string* error = nullptr);

}  // namespace apiclient
