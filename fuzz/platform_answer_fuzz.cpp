// Platform answers decoded into the client's records: each of the client's
// public calls that reads a record (every record type the platform returns,
// lists included) over an in-memory transport whose 200 answer carries the
// payload as its body. Driving the public calls, not the decoders, keeps the
// target valid whatever the decoders look like inside. The selector is the
// call's name ("AppInfo").
//
// Property: no answer crashes or hangs a decoder.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apiclient/http.h"
#include "apiclient/stratova.h"
#include "fuzz_support.h"

namespace {

using apiclient::Service;

// Answers every request with 200 and the body of the current input.
class CannedAnswer : public apiclient::RoundTripper {
 public:
  // Written by the target before each call and read by RoundTrip; this is how the payload reaches
  // the client.
  std::string body;

  // The request is ignored, so its method, path and arguments have no effect, and a call that
  // sends several requests gets the same body for each.
  base::Result<apiclient::Response> RoundTrip(const apiclient::Request&) override {
    apiclient::Response answer;
    // A success status leads the client to decode the body as a record instead of turning the
    // answer into an error.
    answer.StatusCode = 200;
    answer.Status = "200 OK";
    answer.Proto = "HTTP/1.1";
    answer.Headers.Set("Content-Type", "application/json");
    answer.Body = body;
    return answer;
  }
};

// Table requires the `name` member and matches selectors against it; `run` makes the one client
// call that the name stands for.
struct Call {
  std::string name;
  std::function<void(const Service&)> run;
};

// Renaming an entry changes what existing seeds reach, since a selector that no longer matches
// falls back to its hash. Adding one leaves matching selectors alone but can move the hashed ones,
// because the table size is the divisor.
std::vector<Call> AllCalls() {
  // The arguments are fixed fillers, as the transport never looks at them. Results are dropped on
  // purpose: an error is a proper outcome for a malformed body, and only a crash or a hang counts.
  return {
      {"AddOnInfo", [](const Service& s) { (void)s.AddOnInfo("addon"); }},
      {"AddOnInfoByApp", [](const Service& s) { (void)s.AddOnInfoByApp("app", "addon"); }},
      {"AddOnAttachmentInfo", [](const Service& s) { (void)s.AddOnAttachmentInfo("attachment"); }},
      {"AppInfo", [](const Service& s) { (void)s.AppInfo("app"); }},
      {"TeamAppInfo", [](const Service& s) { (void)s.TeamAppInfo("app"); }},
      {"SourceCreate", [](const Service& s) { (void)s.SourceCreate(); }},
      {"BuildInfo", [](const Service& s) { (void)s.BuildInfo("app", "build"); }},
      {"SlugInfo", [](const Service& s) { (void)s.SlugInfo("app", "slug"); }},
      {"BuildpackInstallationList", [](const Service& s) { (void)s.BuildpackInstallationList("app"); }},
      {"ConfigVarInfoForApp", [](const Service& s) { (void)s.ConfigVarInfoForApp("app"); }},
      {"ReleaseInfo", [](const Service& s) { (void)s.ReleaseInfo("app", "release"); }},
      {"ReleaseList", [](const Service& s) { (void)s.ReleaseList("app"); }},
      {"DomainInfo", [](const Service& s) { (void)s.DomainInfo("app", "domain"); }},
      {"SSLEndpointInfo", [](const Service& s) { (void)s.SSLEndpointInfo("app", "endpoint"); }},
      {"LogDrainInfo", [](const Service& s) { (void)s.LogDrainInfo("app", "drain"); }},
      {"InboundRulesetCurrent", [](const Service& s) { (void)s.InboundRulesetCurrent("space"); }},
      {"PeeringInfo", [](const Service& s) { (void)s.PeeringInfo("space", "peering"); }},
      {"PeeringInfoInfo", [](const Service& s) { (void)s.PeeringInfoInfo("space"); }},
      {"SpaceAppAccessInfo", [](const Service& s) { (void)s.SpaceAppAccessInfo("space", "member@example.com"); }},
      {"SpaceInfo", [](const Service& s) { (void)s.SpaceInfo("space"); }},
      {"SpaceNATInfo", [](const Service& s) { (void)s.SpaceNATInfo("space"); }},
      {"VPNConnectionInfo", [](const Service& s) { (void)s.VPNConnectionInfo("space", "vpn"); }},
      {"AccountInfo", [](const Service& s) { (void)s.AccountInfo(); }},
      {"AccountFeatureInfo", [](const Service& s) { (void)s.AccountFeatureInfo("feature"); }},
      {"CollaboratorInfo", [](const Service& s) { (void)s.CollaboratorInfo("app", "collaborator"); }},
      {"TeamInfo", [](const Service& s) { (void)s.TeamInfo("team"); }},
      {"TeamAppCollaboratorInfo", [](const Service& s) { (void)s.TeamAppCollaboratorInfo("app", "collaborator"); }},
      {"TeamMemberList", [](const Service& s) { (void)s.TeamMemberList("team"); }},
      {"PipelineInfo", [](const Service& s) { (void)s.PipelineInfo("pipeline"); }},
      {"PipelineCouplingInfo", [](const Service& s) { (void)s.PipelineCouplingInfo("coupling"); }},
      {"AppFeatureInfo", [](const Service& s) { (void)s.AppFeatureInfo("app", "feature"); }},
      {"AppWebhookInfo", [](const Service& s) { (void)s.AppWebhookInfo("app", "webhook"); }},
      {"FormationInfo", [](const Service& s) { (void)s.FormationInfo("app", "web"); }},
  };
}

}  // namespace

// For the input "AppInfo\n{}" the body becomes "{}", the table finds the entry named "AppInfo",
// and s.AppInfo("app") decodes that body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Kept under its concrete type because the body must still be changed after the service has been
  // built on it. Both statics last for the process, so the client is set up once and not for every
  // input.
  static const auto canned = std::make_shared<CannedAnswer>();
  // Building inside a lambda allows the URL to be set before the service becomes const.
  static const Service service = [] {
    Service s(canned);
    s.URL = "https://api.stratova.com";
    return s;
  }();
  static const fuzzsupport::Table<Call> calls(AllCalls());
  const fuzzsupport::Input in = fuzzsupport::Split(data, size);
  // This must come before the call runs, or the client would decode the previous input's body. The
  // payload is copied because it is a view into the fuzzer's buffer.
  canned->body = std::string(in.payload);
  calls.Pick(in.selector).run(service);
  // Zero tells libFuzzer that the input may be added to the corpus, including one whose call ended
  // in an error.
  return 0;
}
