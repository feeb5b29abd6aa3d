#include "apiclient/curl_transport.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "apiclient/curl_library.h"
#include "apiclient/url.h"
#include "base/cancellation.h"
#include "base/format.h"
#include "base/mutex.h"
#include "platform/process.h"
#include "platform/trust_store.h"

namespace apiclient {
namespace {

// Only reached once RoundTrip has loaded the library.
struct SlistDeleter {
  void operator()(curl_slist* l) const { Curl()->slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool Append(Slist& list, const std::string& line) {
  curl_slist* next = Curl()->slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  list.release();
  list.reset(next);
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The state of one round trip, shared with libcurl's callbacks.
struct Exchange {
  CURL* handle = nullptr;
  const RequestBody* body = nullptr;
  std::unique_ptr<BodyReader> reader;
  BodySink* sink = nullptr;
  size_t max_answer_bytes = 0;
  bool answer_too_large = false;
  Response response;
  base::Error body_error;
  base::Error sink_error;
  // Whether the request may go on the wire a second time (see OnPrereq).
  bool replayable = true;
  int sendings = 0;
  bool replay_refused = false;
  // False for a HEAD, whose Content-Length is of an answer not sent.
  bool receives_body = true;
  // The cancellation of the call the request belongs to (null: none).
  const base::Cancellation* call = nullptr;
  bool cancelled = false;
};

// Methods whose repetition does no more than their first sending.
bool IsIdempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE" ||
         method == "PUT" || method == "DELETE";
}

// An answer of a size announced up front is received into one block of that
// size: a body grown as it arrives needs the old and the new block at once at
// every step, and leaves the old ones behind as holes in the heap.
void ReserveForLength(Exchange& ex, std::string_view name, std::string_view value) {
  if (!ex.receives_body || ex.sink != nullptr) return;
  if (name.size() != 14 || CanonicalHeaderKey(name) != "Content-Length") return;
  size_t length = 0;
  for (char c : value) {
    if (c < '0' || c > '9' || length > ex.max_answer_bytes) return;
    length = length * 10 + static_cast<size_t>(c - '0');
  }
  if (length <= ex.max_answer_bytes) ex.response.Body.reserve(length);
}

size_t OnHeader(char* data, size_t size, size_t nitems, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * nitems;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    // A new answer begins (after a 100 Continue or a redirect): start over.
    ex->response = Response();
    std::string_view rest = Trim(line);
    auto sp = rest.find(' ');
    ex->response.Proto = std::string(rest.substr(0, sp));
    rest = sp == std::string_view::npos ? std::string_view() : Trim(rest.substr(sp + 1));
    auto sp2 = rest.find(' ');
    std::string code(rest.substr(0, sp2));
    std::string_view reason =
        sp2 == std::string_view::npos ? std::string_view() : Trim(rest.substr(sp2 + 1));
    int value = 0;
    for (char c : code) {
      if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
    }
    ex->response.StatusCode = value;
    if (reason.empty()) reason = StatusText(value);
    ex->response.Status = reason.empty() ? code : code + " " + std::string(reason);
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    ReserveForLength(*ex, name, value);
    ex->response.Headers.Add(name, std::string(value));
  }
  return n;
}

size_t OnWrite(char* data, size_t size, size_t nmemb, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * nmemb;
  const int code = ex->response.StatusCode;
  if (ex->sink != nullptr && code >= 200 && code <= 299) {
    ex->sink_error = ex->sink->Write(data, n);
    if (ex->sink_error) return n == 0 ? 1 : 0;  // any other count aborts
    return n;
  }
  if (n > ex->max_answer_bytes - ex->response.Body.size()) {
    ex->answer_too_large = true;
    return n == 0 ? 1 : 0;  // any other count aborts
  }
  ex->response.Body.append(data, n);
  return n;
}

std::string SizeText(size_t bytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

size_t OnRead(char* buf, size_t size, size_t nitems, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  if (!ex->reader) return 0;
  auto r = ex->reader->Read(buf, size * nitems);
  if (!r.ok()) {
    ex->body_error = r.error();
    return CURL_READFUNC_ABORT;
  }
  return *r;
}

// libcurl rewinds the body when it must send the request again, for example
// on a reused connection that the server had already closed.
// Aborts the transfer once the host has given up the call.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->call == nullptr || !ex->call->Cancelled()) return 0;
  ex->cancelled = true;
  return 1;
}

int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* ex = static_cast<Exchange*>(user);
  if (offset != 0 || origin != SEEK_SET || ex->body == nullptr) return CURL_SEEKFUNC_CANTSEEK;
  auto reader = ex->body->Open();
  if (!reader.ok()) {
    ex->body_error = reader.error();
    return CURL_SEEKFUNC_FAIL;
  }
  ex->reader = std::move(*reader);
  return CURL_SEEKFUNC_OK;
}

// libcurl sends a request again, on a fresh connection, when a reused one
// dies before any answer byte. The platform may have carried out the first
// sending all the same, so a POST or PATCH is not sent twice: called before
// each sending, this refuses the second one.
int OnPrereq(void* user, char* /*primary_ip*/, char* /*local_ip*/, int /*primary_port*/,
             int /*local_port*/) {
  auto* ex = static_cast<Exchange*>(user);
  if (++ex->sendings > 1 && !ex->replayable) {
    ex->replay_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// The system's certificates, or those SSL_CERT_FILE and SSL_CERT_DIR name,
// as OpenSSL and Go programs take them. Looked up once.
const platform::TrustStore& trustStore() {
  static const platform::TrustStore store = platform::SystemTrustStore();
  return store;
}

// The DNS and TLS session caches every handle of a transport shares, with a
// lock per kind of data, as libcurl asks of a share used by many threads.
class SharedCaches {
 public:
  SharedCaches() {
    const CurlLibrary* curl = Curl();
    share_ = curl->share_init();
    if (share_ == nullptr) return;
    curl->share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedCaches::OnLock);
    curl->share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedCaches::OnUnlock);
    curl->share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl->share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl->share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // Every handle that used the share must be gone.
  ~SharedCaches() {
    if (share_ != nullptr) Curl()->share_cleanup(share_);
  }
  SharedCaches(const SharedCaches&) = delete;
  SharedCaches& operator=(const SharedCaches&) = delete;

  // Null when libcurl could not make one; handles then keep their own.
  CURLSH* get() const { return share_; }

 private:
  static void OnLock(CURL*, curl_lock_data data, curl_lock_access,
                     void* user) QV_NO_THREAD_SAFETY_ANALYSIS {
    static_cast<SharedCaches*>(user)->Lock(data).Lock();
  }
  static void OnUnlock(CURL*, curl_lock_data data, void* user) QV_NO_THREAD_SAFETY_ANALYSIS {
    static_cast<SharedCaches*>(user)->Lock(data).Unlock();
  }
  base::Mutex& Lock(curl_lock_data data) {
    const auto i = static_cast<size_t>(data);
    return locks_[i < locks_.size() ? i : 0];
  }

  CURLSH* share_ = nullptr;
  std::array<base::Mutex, CURL_LOCK_DATA_LAST> locks_;
};

class CurlTransport : public RoundTripper {
 public:
  explicit CurlTransport(CurlTransportOptions options) : options_(options) {}

  ~CurlTransport() override {
    for (CURL* h : idle_) Curl()->easy_cleanup(h);
    shared_.reset();  // after the handles that use it
  }

  base::Result<Response> RoundTrip(const Request& request) override {
    std::string load_error;
    const CurlLibrary* curl = Curl(&load_error);
    if (curl == nullptr) return base::Error::New("cannot load libcurl: " + load_error);
    auto url = ParseURL(request.URL);
    if (!url.ok()) return url.error();
    if (url->Scheme != "http" && url->Scheme != "https") {
      return base::Error::New("unsupported protocol scheme " + base::Quote(url->Scheme));
    }
    if (url->Host.empty()) return base::Error::New("no Host in request URL");

    Slist headers;
    bool has_accept = false;
    for (const auto& [name, values] : request.Headers) {
      if (!ValidHeaderName(name)) {
        return base::Error::New("invalid header field name " + base::Quote(name));
      }
      if (name == "Accept") has_accept = true;
      for (const auto& value : values) {
        if (!ValidHeaderValue(value)) {
          return base::Error::New("invalid header field value for " + base::Quote(name));
        }
        // "Name;" is libcurl's spelling of a header with an empty value.
        if (!Append(headers, value.empty() ? name + ";" : name + ": " + value)) {
          return base::Error::New("out of memory building request headers");
        }
      }
    }
    // Suppress what libcurl would add on its own: an Accept the caller did not
    // ask for and the Expect handshake, which costs a round trip per upload.
    if (!has_accept) Append(headers, "Accept:");
    Append(headers, "Expect:");

    // A call the host gave up sends no further request; one under way is
    // aborted by the progress callback below.
    const base::Cancellation* call = base::CurrentCancellation();
    if (call != nullptr && call->Cancelled()) return base::Error::New(base::kCallCancelled);

    Exchange ex;
    ex.call = call;
    ex.body = request.Body.get();
    ex.sink = request.Sink;
    ex.max_answer_bytes = options_.MaxAnswerBytes;
    if (ex.body != nullptr) {
      auto reader = ex.body->Open();
      if (!reader.ok()) return reader.error();
      ex.reader = std::move(*reader);
    }

    Handle handle(this);
    CURL* h = handle.get();
    if (h == nullptr) return base::Error::New("cannot create an HTTP handle");
    ex.handle = h;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl->easy_setopt(h, CURLOPT_URL, request.URL.c_str());
    if (CURLSH* share = Shared()) curl->easy_setopt(h, CURLOPT_SHARE, share);
    curl->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl->easy_setopt(h, CURLOPT_MAXCONNECTS, options_.MaxConnectsPerHandle);
    curl->easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl->easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    // A peer that vanished without closing is noticed within about a minute
    // and a half, not after the system's default of two hours.
    curl->easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 60L);
    curl->easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 10L);
    if (call != nullptr) {
      // Called at least once a second, also while nothing arrives.
      curl->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
      curl->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
      curl->easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    }
    curl->easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl->easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (!trustStore().file.empty()) curl->easy_setopt(h, CURLOPT_CAINFO, trustStore().file.c_str());
    if (!trustStore().dir.empty()) curl->easy_setopt(h, CURLOPT_CAPATH, trustStore().dir.c_str());
    curl->easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl->easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl->easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl->easy_setopt(h, CURLOPT_WRITEDATA, &ex);

    const std::string& method = request.Method;
    const bool sends_body =
        ex.body != nullptr || method == "POST" || method == "PUT" || method == "PATCH";
    if (sends_body) {
      // An upload with the method renamed keeps libcurl from adding a form
      // Content-Type, and sends Content-Length even for an empty body.
      curl->easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl->easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      curl->easy_setopt(h, CURLOPT_READFUNCTION, &OnRead);
      curl->easy_setopt(h, CURLOPT_READDATA, &ex);
      curl->easy_setopt(h, CURLOPT_SEEKFUNCTION, &OnSeek);
      curl->easy_setopt(h, CURLOPT_SEEKDATA, &ex);
      curl->easy_setopt(h, CURLOPT_INFILESIZE_LARGE,
                        static_cast<curl_off_t>(ex.body ? ex.body->Size() : 0));
    } else if (method == "GET") {
      curl->easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl->easy_setopt(h, CURLOPT_NOBODY, 1L);
      ex.receives_body = false;
    } else {
      curl->easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    ex.replayable = IsIdempotent(method);
    if (!ex.replayable) {
      // A libcurl older than the pre-request callback (7.80) gets a fresh
      // connection instead, which it never retries on.
      if (curl->easy_setopt(h, CURLOPT_PREREQFUNCTION, &OnPrereq) != CURLE_OK ||
          curl->easy_setopt(h, CURLOPT_PREREQDATA, &ex) != CURLE_OK) {
        curl->easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      }
    }
    // Redirects never leave https, whatever the first URL: a download must
    // not go on in the clear. A libcurl that cannot restrict them (older
    // than 7.85) follows none, and a redirect is then the answer.
    if (options_.FollowRedirects && !sends_body &&
        curl->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK) {
      curl->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
      curl->easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    }

    const CURLcode rc = curl->easy_perform(h);
    const int perform_errno = errno;
    if (rc != CURLE_OK) {
      if (ex.cancelled) return base::Error::New(base::kCallCancelled);
      if (ex.body_error) return ex.body_error;
      if (ex.sink_error) return ex.sink_error;
      if (ex.answer_too_large) {
        return base::Error::New("the answer is larger than " + SizeText(ex.max_answer_bytes) +
                                ", the most the client accepts");
      }
      // The last answer is the redirect libcurl refused to follow.
      if (rc == CURLE_UNSUPPORTED_PROTOCOL && ex.response.StatusCode >= 300 &&
          ex.response.StatusCode <= 399) {
        return base::Error::New(
            "the answer redirects to a URL that is not https; redirects are followed to https "
            "only");
      }
      if (ex.replay_refused) {
        return base::Error::New("the connection closed before any answer; the " + method +
                                " is not sent again, as the platform may have carried it out");
      }
      // libcurl words a socket it could not open as a connection that failed
      // (or as memory it lacked, for its wake-up pair): say what ran out.
      long os_errno = 0;
      curl->easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
      if (platform::IsOutOfDescriptors(os_errno) || platform::IsOutOfDescriptors(perform_errno)) {
        return base::Error::New("too many open files: the process has no descriptor left for "
                                "a connection to " + url->Host);
      }
      std::string text = errbuf[0] != '\0' ? std::string(errbuf) : curl->easy_strerror(rc);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      return base::Error::New(text);
    }
    return std::move(ex.response);
  }

 private:
  // Checks an easy handle out of the pool for one request and returns it.
  class Handle {
   public:
    explicit Handle(CurlTransport* t) : t_(t), h_(t->Checkout()) {}
    ~Handle() {
      if (h_ != nullptr) t_->Return(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    CURL* get() const { return h_; }

   private:
    CurlTransport* t_;
    CURL* h_;
  };

  CURL* Checkout() {
    {
      base::MutexLock lock(mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    return Curl()->easy_init();
  }

  void Return(CURL* h) {
    // Reset drops the options of this request but keeps the handle's open
    // connections, which is the point of the pool.
    Curl()->easy_reset(h);
    {
      base::MutexLock lock(mu_);
      if (idle_.size() < options_.MaxIdleHandles) {
        idle_.push_back(h);
        return;
      }
    }
    Curl()->easy_cleanup(h);
  }

  // Made on the first request: the library is loaded only then.
  CURLSH* Shared() {
    std::call_once(shared_once_, [this] { shared_ = std::make_unique<SharedCaches>(); });
    return shared_->get();
  }

  const CurlTransportOptions options_;
  std::once_flag shared_once_;
  std::unique_ptr<SharedCaches> shared_;
  base::Mutex mu_;
  std::vector<CURL*> idle_ QV_GUARDED_BY(mu_);
};

}  // namespace

std::shared_ptr<RoundTripper> NewCurlTransport(CurlTransportOptions options) {
  return std::make_shared<CurlTransport>(options);
}

}  // namespace apiclient
