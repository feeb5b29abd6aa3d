#include "apiclient/stratova.h"

#include "apiclient/url.h"
#include "platform/build_target.h"

namespace apiclient {

std::string DefaultUserAgent() {
  return "stratova/v5 (" + std::string(platform::kBuildOS) + "; " +
         std::string(platform::kBuildArch) + ")";
}

std::string ListRange::HeaderValue() const {
  std::string value;
  if (!Field.empty()) value = Field + " ";
  value += FirstID + ".." + LastID;
  if (Max != 0 || Descending) {
    value += "; ";
    std::string opts;
    if (Max != 0) opts = "max=" + std::to_string(Max);
    if (Descending) {
      if (!opts.empty()) opts += ",";
      opts += "order=desc";
    }
    value += opts;
  }
  return value;
}

void ListRange::SetHeader(Request& request) const { request.Headers.Set("Range", HeaderValue()); }

RequestPayload RequestPayload::Text(std::string text) {
  RequestPayload p;
  p.body_ = StringBody(std::move(text));
  return p;
}

RequestPayload RequestPayload::Stream(std::shared_ptr<const RequestBody> body) {
  RequestPayload p;
  p.body_ = std::move(body);
  return p;
}

RequestPayload RequestPayload::JSON(std::string encoded) {
  RequestPayload p;
  p.body_ = StringBody(std::move(encoded));
  p.json_ = true;
  return p;
}

ResultTarget ResultTarget::Bytes(std::string* out) {
  ResultTarget t;
  t.bytes_ = out;
  return t;
}

ResultTarget ResultTarget::Decoder(std::function<base::Error(std::string_view)> decode) {
  ResultTarget t;
  t.decode_ = std::move(decode);
  return t;
}

base::Error ResultTarget::Accept(std::string_view body) const {
  if (bytes_ != nullptr) bytes_->assign(body);
  if (decode_) return decode_(body);
  return {};
}

std::string FormatPath(std::string_view path_template, std::initializer_list<std::string_view> ids) {
  std::string out;
  auto id = ids.begin();
  for (size_t i = 0; i < path_template.size(); ++i) {
    if (path_template.compare(i, 2, "%v") == 0 && id != ids.end()) {
      out += PathEscape(*id++);
      ++i;
    } else {
      out.push_back(path_template[i]);
    }
  }
  return out;
}

Service::Service(std::shared_ptr<RoundTripper> client) : client_(std::move(client)) {}

base::Result<Request> Service::NewRequest(std::string_view method, std::string_view path,
                                          const RequestPayload& body,
                                          const QueryOptions* query) const {
  Request request;
  request.Method = std::string(method);
  request.URL = URL + std::string(path);
  if (query != nullptr && !query->empty()) {
    request.URL += request.URL.find('?') == std::string::npos ? "?" : "&";
    request.URL += EncodeQuery(*query);
  }
  if (auto parsed = ParseURL(request.URL); !parsed.ok()) return parsed.error();
  request.Body = body.body();
  if (body.is_json()) request.Headers.Set("Content-Type", "application/json");
  request.Headers.Set("Accept", "application/json");
  request.Headers.Set("User-Agent", DefaultUserAgent());
  return request;
}

base::Error Service::Do(const ResultTarget& result, std::string_view method,
                        std::string_view path, const RequestPayload& body,
                        const QueryOptions* query, const ListRange* range) const {
  auto request = NewRequest(method, path, body, query);
  if (!request.ok()) return request.error();
  if (range != nullptr) range->SetHeader(*request);
  auto response = client_->RoundTrip(*request);
  if (!response.ok()) {
    return base::Error::WrapPrefix(MethodTitle(request->Method) + " " + RedactURL(request->URL),
                                   response.error());
  }
  return result.Accept(response->Body);
}

base::Error Service::Get(const ResultTarget& result, std::string_view path,
                         const QueryOptions* query, const ListRange* range) const {
  return Do(result, "GET", path, {}, query, range);
}

base::Error Service::Post(const ResultTarget& result, std::string_view path,
                          const RequestPayload& body) const {
  return Do(result, "POST", path, body);
}

base::Error Service::Patch(const ResultTarget& result, std::string_view path,
                           const RequestPayload& body) const {
  return Do(result, "PATCH", path, body);
}

base::Error Service::Put(const ResultTarget& result, std::string_view path,
                         const RequestPayload& body) const {
  return Do(result, "PUT", path, body);
}

base::Error Service::Delete(const ResultTarget& result, std::string_view path) const {
  return Do(result, "DELETE", path);
}

}  // namespace apiclient
