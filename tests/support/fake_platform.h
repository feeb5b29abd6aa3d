// An in-memory Stratova platform on 127.0.0.1 for tests, benchmarks and the
// demo emulator: the platform's endpoints over real HTTP (fake_http_server.h), a log
// of every request as it arrived, storage URLs for uploads and downloads, and
// fault injection by switch.
//
// Objects live in a FakeState (fake_platform_state.h) guarded by one mutex;
// every handler runs with it held, so the platform behaves as if requests
// were served one at a time while connections are served in parallel.
// All methods are thread-safe.
//
// Endpoints are registered per area (apps, config vars, releases,
// buildpacks...) by the Register*Endpoints functions of
// fake_platform_state.h; a later area adds its own file with one such
// function and one call in the constructor.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fake {

struct FakeState;
struct Call;

// One request as it arrived.
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query exactly as sent (still escaped)
  std::string path;    // the path part of target (still escaped)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // empty for a body larger than kMaxKeptBody (fake_http_server.h)
  uint64_t body_size = 0;
  std::string body_sha256;  // lower-case hexadecimal
  std::chrono::steady_clock::time_point arrived;  // when the platform began to serve it

  // The first value of header `name` (case-insensitive), or empty.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string reason;  // of the status line; empty: the standard phrase
};

// One upload to a storage URL as it arrived.
struct StorageUpload {
  std::string method;
  std::string key;
  std::string content_length;  // the header as sent
  uint64_t size = 0;           // bytes received
  std::string sha256;          // lower-case hexadecimal digest of those bytes
};

// A canned answer given instead of the endpoint's while `count` lasts.
struct Fault {
  std::string method;       // empty: any method
  std::string path_prefix;  // matched against the escaped path; empty: any
  bool exact_path = false;  // path_prefix must be the whole path, not only its start
  int count = 1;            // answers to give; negative: for ever
  int skip = 0;             // matching requests answered as usual before the fault begins
  Reply reply;
  // Instead of `reply`: the endpoint carries the request out as usual, then
  // the connection closes before any byte of its answer.
  bool drop_answer = false;
  // Instead of `reply`: the endpoint's own answer, changed as below.
  bool own_answer = false;
  // The answer is held back this long.
  std::chrono::milliseconds delay{0};
  // Only this many bytes of the answer's body are sent, then the connection
  // closes (see ServerResponse::cut_body_at).
  std::optional<size_t> cut_body_at;
  // The answer's body is sent one byte at a time, this long apart.
  std::chrono::milliseconds trickle_interval{0};
  // Instead of cut_body_at: after this many bytes of the body nothing more is
  // sent, and the connection stays open until the client hangs up or the
  // platform stops (see ServerResponse::stall_after_cut).
  std::optional<size_t> stall_body_at;
  // Members removed from the JSON object of the endpoint's own answer (or
  // from each object of its array).
  std::vector<std::string> drop_members;
};

struct FakePlatformOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  // ReleaseInfo answers "pending" this many times before the final status.
  int release_pending_polls = 1;
};

class FakePlatform {
 public:
  using Handler = std::function<Reply(const Call& call, FakeState& state)>;

  explicit FakePlatform(FakePlatformOptions options = {});
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // "http://127.0.0.1:<port>", the value for the provider's `url`.
  std::string URL() const;
  int port() const;

  // Registers an endpoint. `path_template` has literal segments and "{}"
  // placeholders ("/apps/{}/config-vars"); a placeholder matches one segment,
  // handed to the handler percent-decoded in Call::args. When several
  // templates match, the one with the most literal segments wins.
  void Handle(std::string method, std::string path_template, Handler handler);

  // ---- The request log.
  std::vector<RecordedRequest> Requests() const;
  // Requests with this method whose escaped path equals `path`.
  std::vector<RecordedRequest> RequestsTo(std::string_view method, std::string_view path) const;
  void ClearRequests();

  // ---- Requests made at once.
  // Holds back the answer to each request whose line ("GET /apps/a/config-vars",
  // the path as sent) is one of `lines` until a request of every one of them
  // has arrived, so that they are answered only if they were made at once; a
  // request that waits `patience` in vain is answered all the same. Once all
  // have met, such requests are answered as usual until the next call.
  void AnswerTogether(std::vector<std::string> lines,
                      std::chrono::milliseconds patience = std::chrono::seconds(10));
  // Whether every line of the last AnswerTogether arrived while the others'
  // requests were still held (false when none was given).
  bool MetTogether() const;

  // ---- Fault injection. Faults are checked in the order added, before
  // authentication and routing.
  void AddFault(Fault fault);
  // The next `n` matching requests answer 429 with the platform's JSON body.
  void Fail429(int n, std::string path_prefix = "");
  // The next `n` matching requests answer `status` with an HTML body.
  void FailHtml(int status, int n, std::string path_prefix = "");
  // The next request with `method` under `path_prefix` answers `status` with
  // the platform's error body {"id": id, "message": message}.
  void FailOnce(std::string method, std::string path_prefix, int status, std::string id,
                std::string message);
  // The next request with `method` under `path_prefix` is carried out, but
  // its connection closes before any byte of the answer.
  void DropAnswerOnce(std::string method, std::string path_prefix);
  // The next request with `method` under `path_prefix` answers 302 Found
  // with `location` as its Location header and no body.
  void RedirectOnce(std::string method, std::string path_prefix, std::string location);
  void ClearFaults();
  // Every answer is delayed by `latency` (the delay does not hold the state).
  void SetLatency(std::chrono::milliseconds latency);
  // Every 2xx answer of the API carries X-Stratova-Warning with this text
  // (empty: none).
  void SetWarning(std::string text);
  // API requests must carry HTTP Basic credentials `user`:`password`, else
  // 401 "unauthorized". Storage URLs never need credentials.
  void RequireBasicAuth(std::string user, std::string password);

  // ---- Releases.
  void SetReleasePendingPolls(int polls);
  // The status a release reaches after its pending polls: "succeeded"
  // (default) or "failed".
  void SetReleaseOutcome(std::string status);

  // ---- Add-ons.
  // A new add-on answers "provisioning" to this many looks (default 2); a
  // very large number holds it there until the number is lowered again.
  void SetAddonProvisioningPolls(int polls);
  // The state a provisioning add-on then reaches: "provisioned" (default) or
  // any other.
  void SetAddonProvisioningOutcome(std::string state);
  // Creates a provisioned add-on of the app directly (no request); returns
  // its ID, empty when there is no such app. An empty `name` is generated.
  std::string CreateAddon(const std::string& app, const std::string& plan,
                          const std::string& name = "");

  // ---- Code delivery: sources, builds and slugs.
  // BuildInfo answers "pending" this many times (default 1) before the build
  // reaches its outcome: "succeeded" (default) or "failed". A build whose
  // source is this platform's storage ends "failed" when nothing was uploaded
  // there or the upload's checksum is not the one the build names.
  void SetBuildPendingPolls(int polls);
  void SetBuildOutcome(std::string status);
  // The method slug blobs are returned with (default the lower-case "put").
  void SetSlugBlobMethod(std::string method);
  // Every upload to storage, in order.
  std::vector<StorageUpload> StorageUploads() const;
  // The same endpoints over HTTPS ("https://localhost:<port>"), served with a
  // certificate of its own, started on first use. The certificate file is for
  // the plug-in's SSL_CERT_FILE.
  std::string SecureURL();
  std::string SecureStorageURL(std::string_view key);
  std::string CertificateFile();

  // ---- Log drains.
  // The next `attempts` log drain creates are refused with the platform's
  // "App hasn't yet been assigned a log channel. Please try again
  // momentarily." (status 422).
  void SetDrainLogChannelPendingAttempts(int attempts);

  // ---- Private spaces (fake_platform_spaces.cpp).
  // A created space answers "allocating" to this many SpaceInfo calls, then
  // reaches `outcome` (defaults: 1, "allocated").
  void SetSpaceAllocation(int allocating_polls, std::string outcome = "allocated");
  // The statuses an accepted peering reports to successive PeeringInfo calls;
  // the last one stays (default "provisioning", "active").
  void SetPeeringStatusesAfterAccept(std::vector<std::string> statuses);
  // The statuses a new VPN connection reports to successive
  // VPNConnectionInfo calls; the last one stays (default "pending",
  // "provisioning", "active").
  void SetVPNConnectionStatuses(std::vector<std::string> statuses);
  // Creates a space of `team` directly (no request), allocated unless
  // `allocating`; returns its ID.
  std::string CreateSpace(const std::string& name, const std::string& team = "team-a",
                          bool allocating = false);
  // Adds a member without space permissions; returns the user's ID (empty
  // when there is no such space).
  std::string AddSpaceMember(const std::string& space, const std::string& email);
  // Adds a peering connection "pending-acceptance" to the space; returns its
  // pcx ID (empty when there is no such space). An empty `pcx_id` is generated.
  std::string AddPeering(const std::string& space, const std::string& pcx_id = "");

  // ---- Pipelines (fake_platform_pipelines.cpp).
  // Creates a pipeline directly (no request); returns its ID.
  std::string CreatePipeline(const std::string& name);

  // ---- State, for seeding and checking.
  // Runs `f` with the state lock held.
  void WithState(const std::function<void(FakeState&)>& f);
  // Creates an app directly (no request); returns its ID. With `team`, a
  // team app of that team.
  std::string CreateApp(const std::string& name, const std::string& region = "us",
                        const std::string& team = "");
  bool HasApp(std::string_view name_or_id) const;
  // The app's UUID; empty when there is no such app.
  std::string AppID(std::string_view name_or_id) const;
  // The ID of the app's newest release; empty when it has none.
  std::string NewestReleaseID(std::string_view app) const;
  std::map<std::string, std::string> ConfigVars(std::string_view app) const;
  // Changes a config var as someone outside the provider would (no release).
  void SetConfigVar(std::string_view app, const std::string& name,
                    std::optional<std::string> value);
  std::vector<std::string> Buildpacks(std::string_view app) const;
  // The statuses of the app's releases, oldest first.
  std::vector<std::string> ReleaseStatuses(std::string_view app) const;

  // ---- Storage.
  // The URL under which `key` is stored and served (PUT stores, GET serves).
  std::string StorageURL(std::string_view key) const;
  void PutStorageObject(const std::string& key, std::string data);
  std::optional<std::string> StorageObject(const std::string& key) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fake
