#include "apiclient/http.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace apiclient {
namespace {

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*':
    case '+': case '-': case '.': case '^': case '_': case '`': case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

const std::vector<std::string>& EmptyValues() {
  static const std::vector<std::string> empty;
  return empty;
}

std::string SystemError(int err) { return std::strerror(err); }

class StringBodyImpl : public RequestBody {
 public:
  explicit StringBodyImpl(std::string data) : data_(std::move(data)) {}
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  base::Result<std::unique_ptr<BodyReader>> Open() const override {
    return std::unique_ptr<BodyReader>(new Reader(data_));
  }
  const std::string* InMemory() const override { return &data_; }

 private:
  class Reader : public BodyReader {
   public:
    explicit Reader(const std::string& data) : data_(data) {}
    base::Result<size_t> Read(char* buf, size_t n) override {
      size_t k = std::min(n, data_.size() - pos_);
      std::memcpy(buf, data_.data() + pos_, k);
      pos_ += k;
      return k;
    }

   private:
    const std::string& data_;
    size_t pos_ = 0;
  };
  std::string data_;
};

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

class FileBodyImpl : public RequestBody {
 public:
  FileBodyImpl(std::string path, int64_t size) : path_(std::move(path)), size_(size) {}
  int64_t Size() const override { return size_; }
  base::Result<std::unique_ptr<BodyReader>> Open() const override {
    FilePtr f(std::fopen(path_.c_str(), "rb"));
    if (!f) return base::Error::New("open " + path_ + ": " + SystemError(errno));
    return std::unique_ptr<BodyReader>(new Reader(std::move(f), path_));
  }

 private:
  class Reader : public BodyReader {
   public:
    Reader(FilePtr f, const std::string& path) : f_(std::move(f)), path_(path) {}
    base::Result<size_t> Read(char* buf, size_t n) override {
      size_t k = std::fread(buf, 1, n, f_.get());
      if (k == 0 && std::ferror(f_.get())) {
        return base::Error::New("read " + path_ + ": " + SystemError(errno));
      }
      return k;
    }

   private:
    FilePtr f_;
    std::string path_;
  };
  std::string path_;
  int64_t size_;
};

class FileSinkImpl : public BodySink {
 public:
  FileSinkImpl(FilePtr f, std::string path) : f_(std::move(f)), path_(std::move(path)) {}
  base::Error Write(const char* data, size_t n) override {
    if (std::fwrite(data, 1, n, f_.get()) != n || std::fflush(f_.get()) != 0) {
      return base::Error::New("write " + path_ + ": " + SystemError(errno));
    }
    return {};
  }

 private:
  FilePtr f_;
  std::string path_;
};

}  // namespace

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool ValidHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string CanonicalHeaderKey(std::string_view name) {
  if (!ValidHeaderName(name)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return out;
}

void Header::Set(std::string_view name, std::string value) {
  map_[CanonicalHeaderKey(name)] = {std::move(value)};
}

void Header::SetValues(std::string_view name, std::vector<std::string> values) {
  map_[CanonicalHeaderKey(name)] = std::move(values);
}

void Header::Add(std::string_view name, std::string value) {
  map_[CanonicalHeaderKey(name)].push_back(std::move(value));
}

void Header::Del(std::string_view name) { map_.erase(CanonicalHeaderKey(name)); }

std::string Header::Get(std::string_view name) const {
  const auto& values = Values(name);
  return values.empty() ? std::string() : values.front();
}

bool Header::Has(std::string_view name) const {
  return map_.find(CanonicalHeaderKey(name)) != map_.end();
}

const std::vector<std::string>& Header::Values(std::string_view name) const {
  auto it = map_.find(CanonicalHeaderKey(name));
  return it == map_.end() ? EmptyValues() : it->second;
}

std::shared_ptr<const RequestBody> StringBody(std::string data) {
  return std::make_shared<StringBodyImpl>(std::move(data));
}

base::Result<std::shared_ptr<const RequestBody>> FileBody(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path fs_path(path);
  if (std::filesystem::is_directory(fs_path, ec)) {
    return base::Error::New("read " + path + ": is a directory");
  }
  const auto size = std::filesystem::file_size(fs_path, ec);
  if (ec) return base::Error::New("stat " + path + ": " + ec.message());
  // Opening once here reports an unreadable file when the body is made rather
  // than in the middle of a round trip.
  FilePtr probe(std::fopen(path.c_str(), "rb"));
  if (!probe) return base::Error::New("open " + path + ": " + SystemError(errno));
  return std::shared_ptr<const RequestBody>(
      std::make_shared<FileBodyImpl>(path, static_cast<int64_t>(size)));
}

base::Result<std::unique_ptr<BodySink>> FileSink(const std::string& path) {
  FilePtr f(std::fopen(path.c_str(), "wb"));
  if (!f) return base::Error::New("open " + path + ": " + SystemError(errno));
  return std::unique_ptr<BodySink>(new FileSinkImpl(std::move(f), path));
}

std::string_view StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

std::string MethodTitle(std::string_view method) {
  std::string out(method);
  for (size_t i = 0; i < out.size(); ++i) {
    char c = out[i];
    if (i == 0 && c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 'a' + 'A');
    if (i > 0 && c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace apiclient
