#include "support/fake_platform.h"

#include <fmt/chrono.h>
#include <openssl/evp.h>
#include <openssl/rand.h>


#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/mutex.h"
#include "platform/files.h"
#include "support/fake_http_server.h"
#include "support/fake_platform_state.h"

namespace fake {
namespace {

// Drops one leading slash and cuts at the others, so "/apps/x" gives two segments and "/apps/x/"
// gives three, the last one empty. "/" and "" give none. Nothing is decoded here: an escaped slash
// stays inside its segment until Serve decodes the arguments.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return segments;
  while (true) {
    auto slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

std::string Base64(std::string_view data) {
  // Every started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock also writes a
  // terminating NUL, hence the extra byte. For "a:b" the buffer has 5 bytes and n is 4, so the
  // resize below cuts the NUL off again.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// One registered endpoint. Serve compares the segments one by one and uses literals, the number of
// segments that are not placeholders, to choose between several matches.
struct Route {
  std::string method;
  std::vector<std::string> segments;  // "{}" for a placeholder
  int literals = 0;
  FakePlatform::Handler handler;
};

constexpr char kStoragePrefix[] = "/storage/";

// A JSON answer without the named members, for answers that lack fields.
std::string WithoutMembers(const std::string& body, const std::vector<std::string>& names) {
  // A body that is not JSON, such as an HTML error page, is parsed as discarded instead of
  // throwing, and is returned unchanged at the end.
  json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  auto strip = [&names](json& object) {
    // Erasing by key throws on anything but an object, so numbers, strings and null pass through
    // untouched. Only the top level of an object, or of each array item, is stripped: removing
    // "name" from [{"id":1,"name":"a"}] leaves [{"id":1}], while a nested "name" would stay.
    if (!object.is_object()) return;
    for (const std::string& name : names) object.erase(name);
  };
  if (parsed.is_array()) {
    for (json& item : parsed) strip(item);
  } else {
    strip(parsed);
  }
  return parsed.is_discarded() ? body : parsed.dump();
}

}  // namespace

// Names are compared in lower case and the first match wins. An absent header and one sent with an
// empty value both give ""; HasHeader tells the two apart.
std::string RecordedRequest::Header(std::string_view name) const {
  const std::string want = Lower(name);
  for (const auto& [k, v] : headers) {
    if (Lower(k) == want) return v;
  }
  return "";
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  const std::string want = Lower(name);
  for (const auto& [k, v] : headers) {
    if (Lower(k) == want) return true;
  }
  return false;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hexadecimal digits after the percent sign. "%2F" becomes "/", while "%2"
    // at the end of the text or "%zz" is copied as it stands. A plus sign is not turned into a
    // space.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Returns false for a body that is not valid JSON, an empty one included, and leaves out discarded
// in that case.
bool Call::ParseBody(json& out) const {
  out = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  return !out.is_discarded();
}

std::string Call::Query(std::string_view name) const {
  auto q = request.target.find('?');
  if (q == std::string::npos) return "";
  std::string_view query = std::string_view(request.target).substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    // The pair is split at its first "=" before decoding, so an escaped "&" or "=" inside a value
    // survives: for "?a=1%262", Query("a") gives "1&2". The first pair with the name wins, and a
    // name without "=" gives "", just as a missing one does.
    if (PercentDecode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? "" : PercentDecode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "";
}

Reply JSONReply(int status, const json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

Reply ErrorReply(int status, const std::string& id, const std::string& message) {
  return JSONReply(status, json{{"id", id}, {"message", message}});
}

Reply NotFound(const std::string& resource) {
  Reply r = ErrorReply(404, "not_found", "Couldn't find that " + resource + ".");
  // ErrorReply has already turned the body into text, so it is parsed again to add the extra
  // member.
  json body = json::parse(r.body);
  body["resource"] = resource;
  r.body = body.dump();
  return r;
}

Reply BadRequest(const std::string& message) { return ErrorReply(400, "bad_request", message); }

std::string FakeState::NewID() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  // The high four bits of byte 6 become 0100 and the top two bits of byte 8 become 10, which marks
  // a random (version 4) UUID. For example 0x7f turns into 0x4f in byte 6, and 0xff into 0xbf in
  // byte 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // A dash goes before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

std::string FakeState::Now() {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::time(nullptr)));
}

struct FakePlatform::Impl {
  FakePlatformOptions options;
  std::unique_ptr<HttpServer> server;
  int port = 0;

  base::Mutex secure_mu;
  std::unique_ptr<HttpServer> secure_server QV_GUARDED_BY(secure_mu);
  int secure_port QV_GUARDED_BY(secure_mu) = 0;
  std::string certificate_file QV_GUARDED_BY(secure_mu);

  mutable base::Mutex state_mu;
  FakeState state QV_GUARDED_BY(state_mu);

  mutable base::Mutex mu;
  std::vector<Route> routes QV_GUARDED_BY(mu);
  std::vector<RecordedRequest> requests QV_GUARDED_BY(mu);
  std::vector<Fault> faults QV_GUARDED_BY(mu);
  std::chrono::milliseconds latency QV_GUARDED_BY(mu){0};
  std::string warning QV_GUARDED_BY(mu);
  std::optional<std::string> expected_auth QV_GUARDED_BY(mu);
  // AnswerTogether's meeting.
  std::set<std::string> together QV_GUARDED_BY(mu);
  std::set<std::string> arrived QV_GUARDED_BY(mu);
  std::chrono::milliseconds patience QV_GUARDED_BY(mu){0};
  bool waited_in_vain QV_GUARDED_BY(mu) = false;
  std::condition_variable meeting;

  void Serve(const ServerRequest& req, ServerResponse& res);
  std::optional<Fault> TakeFault(const RecordedRequest& rec);
};

void FakePlatform::Impl::Serve(const ServerRequest& req, ServerResponse& res) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.target = req.target;
  rec.path = req.target.substr(0, req.target.find('?'));
  rec.headers = req.headers;
  rec.body = req.body;
  rec.body_size = req.body_size;
  rec.body_sha256 = req.body_sha256;
  rec.arrived = std::chrono::steady_clock::now();

  std::chrono::milliseconds delay;
  std::optional<Reply> reply;
  std::optional<std::string> auth;
  std::string warning_text;
  {
    base::MutexLock lock(mu);
    requests.push_back(rec);
    delay = latency;
    auth = expected_auth;
    warning_text = warning;
    const std::string line = rec.method + " " + rec.path;
    if (together.count(line) > 0 && arrived.size() < together.size()) {
      arrived.insert(line);
      if (arrived.size() == together.size()) {
        meeting.notify_all();
      } else if (!lock.AwaitFor(meeting, patience, [this]() QV_REQUIRES(mu) {
                   return arrived.size() == together.size();
                 })) {
        waited_in_vain = true;
      }
    }
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);

  const std::optional<Fault> fault = TakeFault(rec);
  if (fault && fault->delay.count() > 0) std::this_thread::sleep_for(fault->delay);
  if (fault && !fault->drop_answer && !fault->own_answer) reply = fault->reply;
  const bool storage = rec.path.rfind(kStoragePrefix, 0) == 0;
  if (!reply && !storage && auth && rec.Header("Authorization") != *auth) {
    reply = ErrorReply(401, "unauthorized", "Invalid credentials provided.");
  }
  if (!reply) {
    const std::vector<std::string> segments = SplitPath(rec.path);
    const Route* best = nullptr;
    FakePlatform::Handler handler;
    std::vector<std::string> args;
    {
      base::MutexLock lock(mu);
      for (const Route& route : routes) {
        if (route.method != rec.method || route.segments.size() != segments.size()) continue;
        bool match = true;
        for (size_t i = 0; i < segments.size() && match; ++i) {
          if (route.segments[i] != "{}" && route.segments[i] != segments[i]) match = false;
        }
        if (match && (best == nullptr || route.literals > best->literals)) best = &route;
      }
      if (best != nullptr) {
        handler = best->handler;
        for (size_t i = 0; i < segments.size(); ++i) {
          if (best->segments[i] == "{}") args.push_back(PercentDecode(segments[i]));
        }
      }
    }
    if (!handler) {
      reply = ErrorReply(404, "not_found", "The requested API endpoint was not found. Are you "
                                           "using the right HTTP verb (i.e. `GET` vs. `POST`), "
                                           "and did you specify your intended version with the "
                                           "`Accept` header?");
    } else {
      Call call{rec, std::move(args)};
      base::MutexLock lock(state_mu);
      try {
        reply = handler(call, state);
      } catch (const std::exception& e) {
        reply = ErrorReply(500, "internal_error", std::string("fake platform: ") + e.what());
      }
    }
  }

  res.status = reply->status;
  res.reason = reply->reason;
  res.headers = reply->headers;
  if (!reply->content_type.empty()) res.headers.emplace_back("Content-Type", reply->content_type);
  if (!rec.Header("Request-Id").empty()) res.headers.emplace_back("Request-Id", rec.Header("Request-Id"));
  if (!storage && !warning_text.empty() && reply->status >= 200 && reply->status <= 299) {
    res.headers.emplace_back("X-Stratova-Warning", warning_text);
  }
  res.body = std::move(reply->body);
  res.drop_connection = fault && fault->drop_answer;
  if (fault) {
    res.cut_body_at = fault->cut_body_at;
    res.trickle_interval = fault->trickle_interval;
    if (fault->stall_body_at) {
      res.cut_body_at = fault->stall_body_at;
      res.stall_after_cut = true;
    }
    if (!fault->drop_members.empty()) res.body = WithoutMembers(res.body, fault->drop_members);
  }
}

std::optional<Fault> FakePlatform::Impl::TakeFault(const RecordedRequest& rec) {
  base::MutexLock lock(mu);
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (!it->method.empty() && it->method != rec.method) continue;
    if (rec.path.rfind(it->path_prefix, 0) != 0) continue;
    if (it->exact_path && rec.path != it->path_prefix) continue;
    if (it->skip > 0) {
      --it->skip;
      return std::nullopt;
    }
    Fault fault = *it;
    if (it->count > 0 && --it->count == 0) faults.erase(it);
    return fault;
  }
  return std::nullopt;
}

FakePlatform::FakePlatform(FakePlatformOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->state.release_pending_polls = options.release_pending_polls;
  // The server must be running before its port is known, since a requested port of 0 means any
  // free one. URL(), and with it base_url, depends on impl_->port being set first.
  impl_->server = std::make_unique<HttpServer>(
      options.host, options.port,
      [this](const ServerRequest& req, ServerResponse& res) { impl_->Serve(req, res); });
  impl_->port = impl_->server->port();
  impl_->state.base_url = URL();

  RegisterAccountEndpoints(*this);
  RegisterAppEndpoints(*this);
  RegisterConfigEndpoints(*this);
  RegisterAppExtrasEndpoints(*this);
  RegisterAddonEndpoints(*this);
  RegisterDeliveryEndpoints(*this);
  RegisterDomainEndpoints(*this);
  RegisterSpaceEndpoints(*this);
  RegisterPipelineEndpoints(*this);
  RegisterTeamEndpoints(*this);

  Handle("PUT", "/storage/{}", [](const Call& call, FakeState& state) {
    const RecordedRequest& req = call.request;
    state.storage_uploads.push_back(
        {req.method, call.args[0], req.Header("Content-Length"), req.body_size, req.body_sha256});
    // Bodies above kMaxKeptBody arrive empty but with their true size, so the sizes differ and any
    // older object under the key is removed; a later GET then answers 404 instead of returning
    // stale bytes. An upload that really is empty has 0 on both sides and is stored. The upload is
    // listed in storage_uploads either way.
    if (req.body_size == req.body.size()) {
      state.storage[call.args[0]] = req.body;
    } else {
      state.storage.erase(call.args[0]);
    }
    Reply r;
    r.content_type = "text/plain";
    return r;
  });
  Handle("GET", "/storage/{}", [](const Call& call, FakeState& state) {
    auto it = state.storage.find(call.args[0]);
    Reply r;
    r.content_type = "application/octet-stream";
    if (it == state.storage.end()) {
      r.status = 404;
      r.content_type = "application/xml";
      r.body = "<Error><Code>NoSuchKey</Code></Error>";
      return r;
    }
    r.body = it->second;
    return r;
  });
}

FakePlatform::~FakePlatform() {
  // The servers are stopped explicitly because their threads run Serve on this Impl, and
  // HttpServer's destructor joins them. Members are destroyed in reverse order of declaration, so
  // otherwise server would outlive the routes, state and mutexes its threads use.
  impl_->secure_server.reset();
  impl_->server.reset();
  if (!impl_->certificate_file.empty()) std::remove(impl_->certificate_file.c_str());
}

std::string FakePlatform::SecureURL() {
  base::MutexLock lock(impl_->secure_mu);
  if (!impl_->secure_server) {
    TlsIdentity identity = NewSelfSignedIdentity(impl_->options.host);
    auto file = platform::File::CreateTemporary(platform::TemporaryDirectory(), "fake-platform-ca-", "");
    if (!file.ok()) throw std::runtime_error("fake platform: cannot write the certificate file");
    const std::string& pem = identity.certificate_pem;
    if (file->Write(pem.data(), pem.size()) || file->Close()) {
      throw std::runtime_error("fake platform: cannot write the certificate file");
    }
    impl_->certificate_file = file->path();
    impl_->secure_server = std::make_unique<HttpServer>(
        impl_->options.host, 0,
        [this](const ServerRequest& req, ServerResponse& res) { impl_->Serve(req, res); },
        std::move(identity));
    impl_->secure_port = impl_->secure_server->port();
  }
  // By name: Schannel, the Windows program's TLS, matches no certificate to
  // an address.
  const std::string name = impl_->options.host == "127.0.0.1" ? "localhost" : impl_->options.host;
  return "https://" + name + ":" + std::to_string(impl_->secure_port);
}

std::string FakePlatform::SecureStorageURL(std::string_view key) {
  return SecureURL() + kStoragePrefix + std::string(key);
}

std::string FakePlatform::CertificateFile() {
  // Makes sure the file exists. It is called before the lock is taken because SecureURL locks the
  // same mutex.
  SecureURL();
  base::MutexLock lock(impl_->secure_mu);
  return impl_->certificate_file;
}

void FakePlatform::SetBuildPendingPolls(int polls) {
  base::MutexLock lock(impl_->state_mu);
  impl_->state.build_pending_polls = polls;
}

void FakePlatform::SetBuildOutcome(std::string status) {
  base::MutexLock lock(impl_->state_mu);
  impl_->state.build_outcome = std::move(status);
}

void FakePlatform::SetSlugBlobMethod(std::string method) {
  base::MutexLock lock(impl_->state_mu);
  impl_->state.slug_blob_method = std::move(method);
}

std::vector<StorageUpload> FakePlatform::StorageUploads() const {
  base::MutexLock lock(impl_->state_mu);
  return impl_->state.storage_uploads;
}

// Needs no lock: the host and port are set in the constructor and not changed afterwards.
std::string FakePlatform::URL() const {
  return "http://" + impl_->options.host + ":" + std::to_string(impl_->port);
}

int FakePlatform::port() const { return impl_->port; }

void FakePlatform::Handle(std::string method, std::string path_template, Handler handler) {
  Route route;
  route.method = std::move(method);
  route.segments = SplitPath(path_template);
  for (const auto& s : route.segments) {
    // A placeholder has to be a whole segment. "/storage/{}" counts one literal, while a segment
    // like "{}.json" would be matched literally.
    if (s != "{}") ++route.literals;
  }
  route.handler = std::move(handler);
  base::MutexLock lock(impl_->mu);
  impl_->routes.push_back(std::move(route));
}

std::vector<RecordedRequest> FakePlatform::Requests() const {
  base::MutexLock lock(impl_->mu);
  return impl_->requests;
}

// The path must match exactly, in its escaped form and without the query, so a request to
// "/apps?x=1" is found under "/apps".
std::vector<RecordedRequest> FakePlatform::RequestsTo(std::string_view method,
                                                      std::string_view path) const {
  base::MutexLock lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

void FakePlatform::ClearRequests() {
  base::MutexLock lock(impl_->mu);
  impl_->requests.clear();
}

void FakePlatform::AddFault(Fault fault) {
  base::MutexLock lock(impl_->mu);
  impl_->faults.push_back(std::move(fault));
}

void FakePlatform::AnswerTogether(std::vector<std::string> lines,
                                  std::chrono::milliseconds patience) {
  base::MutexLock lock(impl_->mu);
  impl_->together = std::set<std::string>(lines.begin(), lines.end());
  impl_->arrived.clear();
  impl_->patience = patience;
  impl_->waited_in_vain = false;
}

bool FakePlatform::MetTogether() const {
  base::MutexLock lock(impl_->mu);
  return !impl_->together.empty() && impl_->arrived == impl_->together && !impl_->waited_in_vain;
}

// The next n requests under the prefix, whatever their method, get this answer. An n of 0 keeps
// the fault until ClearFaults.
void FakePlatform::Fail429(int n, std::string path_prefix) {
  Fault f;
  f.path_prefix = std::move(path_prefix);
  f.count = n;
  f.reply = ErrorReply(429, "rate_limit",
                       "Your account reached the API rate limit\nPlease wait a few minutes "
                       "before making new requests");
  AddFault(std::move(f));
}

// Answers with an HTML page where a client expects JSON, to exercise error handling that cannot
// rely on an id or message.
void FakePlatform::FailHtml(int status, int n, std::string path_prefix) {
  Fault f;
  f.path_prefix = std::move(path_prefix);
  f.count = n;
  f.reply.status = status;
  f.reply.content_type = "text/html";
  f.reply.body = "<html><head><title>Application Error</title></head><body><h1>" +
                 std::to_string(status) + "</h1><p>Something went wrong.</p></body></html>";
  AddFault(std::move(f));
}

void FakePlatform::FailOnce(std::string method, std::string path_prefix, int status,
                            std::string id, std::string message) {
  Fault f;
  f.method = std::move(method);
  f.path_prefix = std::move(path_prefix);
  f.count = 1;
  f.reply = ErrorReply(status, id, message);
  AddFault(std::move(f));
}

void FakePlatform::RedirectOnce(std::string method, std::string path_prefix,
                                std::string location) {
  Fault f;
  f.method = std::move(method);
  f.path_prefix = std::move(path_prefix);
  f.reply.status = 302;
  f.reply.content_type.clear();
  f.reply.headers = {{"Location", std::move(location)}};
  AddFault(std::move(f));
}

// The handler still runs, so the change is made but the client sees only a closed connection. This
// is the case where a blind retry could repeat the change.
void FakePlatform::DropAnswerOnce(std::string method, std::string path_prefix) {
  Fault f;
  f.method = std::move(method);
  f.path_prefix = std::move(path_prefix);
  f.drop_answer = true;
  AddFault(std::move(f));
}

void FakePlatform::ClearFaults() {
  base::MutexLock lock(impl_->mu);
  impl_->faults.clear();
}

// Applies to requests recorded from now on; one that is already waiting has copied the old value.
void FakePlatform::SetLatency(std::chrono::milliseconds latency) {
  base::MutexLock lock(impl_->mu);
  impl_->latency = latency;
}

void FakePlatform::SetWarning(std::string text) {
  base::MutexLock lock(impl_->mu);
  impl_->warning = std::move(text);
}

void FakePlatform::RequireBasicAuth(std::string user, std::string password) {
  {
    base::MutexLock lock(impl_->mu);
    // The full header value is stored, so Serve needs just a string comparison. User "a" with
    // password "b" gives "Basic YTpi".
    impl_->expected_auth = "Basic " + Base64(user + ":" + password);
  }
  // The block above has released mu by now, so this method never holds both locks. The account's
  // email follows the user name.
  base::MutexLock lock(impl_->state_mu);
  impl_->state.account["email"] = user;
}

void FakePlatform::SetReleasePendingPolls(int polls) {
  base::MutexLock lock(impl_->state_mu);
  impl_->state.release_pending_polls = polls;
}

void FakePlatform::SetReleaseOutcome(std::string status) {
  base::MutexLock lock(impl_->state_mu);
  impl_->state.release_outcome = std::move(status);
}

void FakePlatform::SetDrainLogChannelPendingAttempts(int attempts) {
  base::MutexLock lock(impl_->state_mu);
  impl_->state.drain_log_channel_pending = attempts;
}

// Runs f under the state lock, so several reads and changes form one step that no handler can
// interleave with. f must not call the platform's other state accessors, which lock the same
// mutex.
void FakePlatform::WithState(const std::function<void(FakeState&)>& f) {
  base::MutexLock lock(impl_->state_mu);
  f(impl_->state);
}

// Returns a copy made under the lock, or a null JSON value when there is no such object.
json StoredObject(FakePlatform& platform, const std::string& kind, const std::string& id) {
  json object;
  platform.WithState([&](FakeState& s) {
    auto& objects = s.objects[kind];
    if (auto it = objects.find(id); it != objects.end()) object = it->second;
  });
  return object;
}

std::string FakePlatform::CreateApp(const std::string& name, const std::string& region,
                                    const std::string& team) {
  base::MutexLock lock(impl_->state_mu);
  FakeState& s = impl_->state;
  json app = s.NewApp(name, region, "");
  if (!team.empty()) {
    const json& t = s.EnsureTeam(team);
    // The team is stored under both names, each with just its id and name. This has to happen
    // before AddApp, which takes the app over.
    app["organization"] = json{{"id", t["id"]}, {"name", t["name"]}};
    app["team"] = app["organization"];
  }
  return s.AddApp(std::move(app));
}

bool FakePlatform::HasApp(std::string_view name_or_id) const {
  base::MutexLock lock(impl_->state_mu);
  return impl_->state.FindApp(name_or_id) != nullptr;
}

std::map<std::string, std::string> FakePlatform::ConfigVars(std::string_view app) const {
  base::MutexLock lock(impl_->state_mu);
  // The pointer leads into the guarded state and is used only under this lock. Config vars,
  // buildpacks and releases are keyed by the app's id, so the name or id passed in is resolved to
  // the app first. An unknown app gives an empty map, the same as an app without variables.
  json* a = impl_->state.FindApp(app);
  if (a == nullptr) return {};
  return impl_->state.config_vars[(*a)["id"].get<std::string>()];
}

// No value removes the variable, whereas an empty string is stored as a value. An unknown app is
// ignored silently.
void FakePlatform::SetConfigVar(std::string_view app, const std::string& name,
                                std::optional<std::string> value) {
  base::MutexLock lock(impl_->state_mu);
  json* a = impl_->state.FindApp(app);
  if (a == nullptr) return;
  auto& vars = impl_->state.config_vars[(*a)["id"].get<std::string>()];
  if (value) {
    vars[name] = *value;
  } else {
    vars.erase(name);
  }
}

std::vector<std::string> FakePlatform::Buildpacks(std::string_view app) const {
  base::MutexLock lock(impl_->state_mu);
  json* a = impl_->state.FindApp(app);
  if (a == nullptr) return {};
  return impl_->state.buildpacks[(*a)["id"].get<std::string>()];
}

// Statuses come in stored order, which NewestReleaseID reads as oldest first. An unknown app gives
// an empty list.
std::vector<std::string> FakePlatform::ReleaseStatuses(std::string_view app) const {
  base::MutexLock lock(impl_->state_mu);
  json* a = impl_->state.FindApp(app);
  std::vector<std::string> out;
  if (a == nullptr) return out;
  for (const auto& r : impl_->state.releases[(*a)["id"].get<std::string>()]) {
    out.push_back(r["status"].get<std::string>());
  }
  return out;
}

std::string FakePlatform::AppID(std::string_view name_or_id) const {
  base::MutexLock lock(impl_->state_mu);
  json* a = impl_->state.FindApp(name_or_id);
  return a == nullptr ? std::string() : (*a)["id"].get<std::string>();
}

std::string FakePlatform::NewestReleaseID(std::string_view app) const {
  base::MutexLock lock(impl_->state_mu);
  json* a = impl_->state.FindApp(app);
  if (a == nullptr) return "";
  const auto& releases = impl_->state.releases[(*a)["id"].get<std::string>()];
  // Covers an app without releases, where back() would be undefined.
  return releases.empty() ? std::string() : releases.back()["id"].get<std::string>();
}

std::string FakePlatform::StorageURL(std::string_view key) const {
  return URL() + kStoragePrefix + std::string(key);
}

void FakePlatform::PutStorageObject(const std::string& key, std::string data) {
  base::MutexLock lock(impl_->state_mu);
  impl_->state.storage[key] = std::move(data);
}

// Distinguishes a missing object (no value) from a stored empty one (an empty string).
std::optional<std::string> FakePlatform::StorageObject(const std::string& key) const {
  base::MutexLock lock(impl_->state_mu);
  auto it = impl_->state.storage.find(key);
  if (it == impl_->state.storage.end()) return std::nullopt;
  return it->second;
}

}  // namespace fake
