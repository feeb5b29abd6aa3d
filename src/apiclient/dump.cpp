#include "apiclient/dump.h"

#include <cctype>
#include <nlohmann/json.hpp>
#include <vector>

#include "apiclient/url.h"
#include "base/bounded_json.h"

namespace apiclient {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsConfigVarsPath(std::string_view url) {
  auto parsed = ParseURL(url);
  std::string_view path = parsed.ok() ? std::string_view(parsed->Path) : url;
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    if (!seg.empty()) segments.push_back(seg);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  const size_t n = segments.size();
  return n >= 3 && segments[n - 3] == "apps" && segments[n - 1] == "config-vars";
}

bool IsSecretMember(std::string_view key) {
  const std::string k = Lower(key);
  return k == "private_key" || k == "secret" || k == "authorization" ||
         k == "pre_shared_key" || k == "password";
}

void MaskMembers(nlohmann::json& node) {
  if (node.is_object()) {
    for (auto& [key, value] : node.items()) {
      if (IsSecretMember(key) && !value.is_null()) {
        value = kRedacted;
      } else {
        MaskMembers(value);
      }
    }
  } else if (node.is_array()) {
    for (auto& element : node) MaskMembers(element);
  }
}

// Keeps the dump on one line whatever the body holds.
std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void AppendHeaders(std::string& out, const Header& headers, const Header* masked = nullptr) {
  for (const auto& [name, values] : headers) {
    const bool secret = IsSecretHeader(name) || (masked != nullptr && masked->Has(name));
    for (const auto& value : values) {
      out += " | ";
      out += name;
      out += ": ";
      out += secret ? std::string(kRedacted) : OneLine(value);
    }
  }
}

}  // namespace

bool IsSecretHeader(std::string_view name) {
  const std::string n = Lower(name);
  if (n == "authorization" || n == "proxy-authorization" || n == "cookie" || n == "set-cookie") {
    return true;
  }
  for (const char* word : {"token", "secret", "password", "api-key", "apikey"}) {
    if (n.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string RedactBody(std::string_view url, std::string_view body) {
  const bool config_vars = IsConfigVarsPath(url);
  auto parsed = base::ParseBoundedJSON(body, "body");
  if (!parsed.ok()) {
    // JSON nested too deep to be walked may still hide secret members.
    if ((config_vars && !body.empty()) || nlohmann::json::accept(body)) return kRedacted;
    return std::string(body);
  }
  nlohmann::json& doc = *parsed;
  if (config_vars) {
    if (doc.is_object()) {
      for (auto& [key, value] : doc.items()) {
        if (!value.is_null()) value = kRedacted;
      }
    } else if (!doc.is_null()) {
      doc = kRedacted;
    }
  }
  MaskMembers(doc);
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string DumpRequest(const Request& request, const Header* masked) {
  auto url = ParseURL(request.URL);
  std::string target = "/";
  std::string host;
  if (url.ok()) {
    host = url->Host;
    if (!url->Path.empty()) target = url->Path;
    if (!url->RawQuery.empty()) target += "?" + url->RawQuery;
  }
  std::string out = "HTTP request: " + request.Method + " " + OneLine(target) + " HTTP/1.1";
  out += " | Host: " + host;
  AppendHeaders(out, request.Headers, masked);
  if (request.Body) {
    out += " | Content-Length: " + std::to_string(request.Body->Size());
    if (const std::string* data = request.Body->InMemory()) {
      out += " | body: " + OneLine(RedactBody(request.URL, *data));
    } else {
      out += " | body: <" + std::to_string(request.Body->Size()) + " bytes streamed>";
    }
  }
  return out;
}

std::string DumpResponse(const Response& response, std::string_view url) {
  std::string out = "HTTP response: " + (response.Proto.empty() ? "HTTP/1.1" : response.Proto) +
                    " " + response.Status;
  AppendHeaders(out, response.Headers);
  if (!response.Body.empty()) out += " | body: " + OneLine(RedactBody(url, response.Body));
  return out;
}

}  // namespace apiclient
