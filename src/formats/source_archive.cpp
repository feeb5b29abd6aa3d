#include "formats/source_archive.h"

#include <fmt/format.h>
#include <libdeflate.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "formats/checksum.h"
#include "platform/build_target.h"
#include "platform/files.h"
#include "platform/process.h"

namespace formats {
namespace {

// ---- Parallel gzip members, emitted in order

// Compresses fixed-size chunks on a pool of threads and hands the members to
// the hash (and the sink) in submission order. Memory is bounded by the
// chunks in flight.
class ChunkedGzip {
 public:
  ChunkedGzip(ArchiveSink* sink, const ArchiveOptions& options)
      : sink_(sink),
        level_(options.level),
        chunk_size_(std::max<size_t>(options.chunk_size, 4096)) {
    unsigned threads = options.threads;
    if (threads == 0) threads = platform::UsableCpuCount();
    max_in_flight_ = threads + 2;
    current_ = TakeBuffer();
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
    emitter_ = std::thread([this] { Emit(); });
  }

  ~ChunkedGzip() { Stop(); }

  base::Error Write(const char* data, size_t n) {
    while (n > 0) {
      const size_t k = std::min(n, chunk_size_ - current_.size());
      current_.insert(current_.end(), data, data + k);
      data += k;
      n -= k;
      if (current_.size() == chunk_size_) {
        if (auto err = Submit()) return err;
      }
    }
    return {};
  }

  base::Result<ArchiveResult> Finish() {
    if (!current_.empty()) {
      if (auto err = Submit()) return err;
    }
    {
      base::MutexLock lock(mu_);
      lock.Await(drained_, [this]() QV_REQUIRES(mu_) { return order_.empty() || error_; });
      if (error_) return error_;
    }
    Stop();
    return ArchiveResult{sha_.Checksum(), size_};
  }

 private:
  struct Job {
    std::vector<char> in;
    std::vector<char> out;
    bool done = false;
  };

  std::vector<char> TakeBuffer() {
    std::vector<char> buf;
    {
      base::MutexLock lock(mu_);
      if (!free_.empty()) {
        buf = std::move(free_.back());
        free_.pop_back();
      }
    }
    buf.clear();
    buf.reserve(chunk_size_);
    return buf;
  }

  base::Error Submit() {
    auto job = std::make_shared<Job>();
    job->in = std::move(current_);
    {
      base::MutexLock lock(mu_);
      lock.Await(drained_, [this]() QV_REQUIRES(mu_) { return order_.size() < max_in_flight_ || error_; });
      if (error_) return error_;
      order_.push_back(job);
      work_.push_back(job);
    }
    cv_.notify_all();
    current_ = TakeBuffer();
    return {};
  }

  void Work() {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level_);
    for (;;) {
      std::shared_ptr<Job> job;
      {
        base::MutexLock lock(mu_);
        lock.Await(cv_, [this]() QV_REQUIRES(mu_) { return !work_.empty() || stopping_; });
        if (work_.empty()) break;
        job = std::move(work_.front());
        work_.pop_front();
      }
      job->out.resize(libdeflate_gzip_compress_bound(compressor, job->in.size()));
      const size_t n = libdeflate_gzip_compress(compressor, job->in.data(), job->in.size(),
                                                job->out.data(), job->out.size());
      job->out.resize(n);
      {
        base::MutexLock lock(mu_);
        job->done = true;
      }
      cv_.notify_all();
    }
    libdeflate_free_compressor(compressor);
  }

  void Emit() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        base::MutexLock lock(mu_);
        lock.Await(cv_, [this]() QV_REQUIRES(mu_) { return stopping_ || (!order_.empty() && order_.front()->done); });
        if (order_.empty() || !order_.front()->done) break;
        job = order_.front();
      }
      sha_.Update(job->out.data(), job->out.size());
      size_ += static_cast<int64_t>(job->out.size());
      base::Error err =
          sink_ != nullptr ? sink_->Write(job->out.data(), job->out.size()) : base::Error();
      {
        base::MutexLock lock(mu_);
        order_.pop_front();
        if (err && !error_) error_ = err;
        free_.push_back(std::move(job->in));
      }
      drained_.notify_all();
    }
  }

  void Stop() {
    {
      base::MutexLock lock(mu_);
      if (stopped_) return;
      stopped_ = true;
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
    emitter_.join();
  }

  ArchiveSink* const sink_;
  const int level_;
  const size_t chunk_size_;
  size_t max_in_flight_ = 0;
  std::vector<char> current_;  // the producer's chunk being filled

  base::Mutex mu_;
  std::condition_variable cv_;       // work to do, a job done, stopping
  std::condition_variable drained_;  // a job emitted
  // A job's `done` is also read and written under mu_.
  std::deque<std::shared_ptr<Job>> order_ QV_GUARDED_BY(mu_);  // submitted, not yet emitted
  std::deque<std::shared_ptr<Job>> work_ QV_GUARDED_BY(mu_);   // submitted, not yet taken
  std::vector<std::vector<char>> free_ QV_GUARDED_BY(mu_);     // recycled input buffers
  base::Error error_ QV_GUARDED_BY(mu_);                       // the sink's first error
  bool stopping_ QV_GUARDED_BY(mu_) = false;
  bool stopped_ QV_GUARDED_BY(mu_) = false;
  std::vector<std::thread> workers_;
  std::thread emitter_;
  // Only the emitter touches these until it has been joined.
  Sha256 sha_;
  int64_t size_ = 0;
};

// ---- Tar headers (POSIX ustar, with pax extended headers where needed)

constexpr size_t kBlock = 512;
constexpr int64_t kMaxOctal11 = 077777777777;  // what 11 octal digits hold

void PutOctal(char* field, size_t width, uint64_t value) {
  // width - 1 digits and a NUL.
  std::string digits = fmt::format("{:0{}o}", value, width - 1);
  std::memcpy(field, digits.data(), std::min(digits.size(), width - 1));
  field[width - 1] = '\0';
}

void PutText(char* field, size_t width, std::string_view text) {
  std::memcpy(field, text.data(), std::min(text.size(), width));
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += n;
  }
  return true;
}

// One pax record: "<length> <key>=<value>\n", the length counting itself.
std::string PaxRecord(std::string_view key, std::string_view value) {
  const size_t body = 1 + key.size() + 1 + value.size() + 1;
  size_t length = body + 1;
  while (std::to_string(length).size() + body != length)
    length = std::to_string(length).size() + body;
  return fmt::format("{} {}={}\n", length, key, value);
}

struct TarEntry {
  std::string name;
  platform::FileInfo info;
  std::string link_target;  // symbolic links
};

class TarWriter {
 public:
  explicit TarWriter(ChunkedGzip& out) : out_(out) {}

  base::Error Header(const TarEntry& e) {
    char type = '0';
    switch (e.info.kind) {
      case platform::FileKind::kRegular:
        type = '0';
        break;
      case platform::FileKind::kSymlink:
        type = '2';
        break;
      case platform::FileKind::kCharDevice:
        type = '3';
        break;
      case platform::FileKind::kBlockDevice:
        type = '4';
        break;
      case platform::FileKind::kDirectory:
        type = '5';
        break;
      case platform::FileKind::kFifo:
        type = '6';
        break;
      default:
        return {};
    }
    const int64_t size = e.info.kind == platform::FileKind::kRegular ? e.info.size : 0;
    std::string pax;
    if (e.name.size() > 100) pax += PaxRecord("path", e.name);
    if (e.link_target.size() > 100) pax += PaxRecord("linkpath", e.link_target);
    if (size > kMaxOctal11) pax += PaxRecord("size", std::to_string(size));
    if (e.info.mtime_seconds < 0 || e.info.mtime_seconds > kMaxOctal11) {
      pax += PaxRecord("mtime", std::to_string(e.info.mtime_seconds));
    }
    if (!pax.empty() && (!IsValidUtf8(e.name) || !IsValidUtf8(e.link_target))) {
      pax = PaxRecord("hdrcharset", "BINARY") + pax;
    }
    if (!pax.empty()) {
      TarEntry ext;
      ext.name = "PaxHeader/" + e.name.substr(0, 90);
      ext.info.permissions = 0644;
      ext.info.mtime_seconds = std::clamp<int64_t>(e.info.mtime_seconds, 0, kMaxOctal11);
      if (auto err = Block(ext, 'x', static_cast<int64_t>(pax.size()))) return err;
      if (auto err = Data(pax.data(), pax.size())) return err;
      if (auto err = Pad(pax.size())) return err;
    }
    return Block(e, type, size);
  }

  base::Error Data(const char* data, size_t n) { return out_.Write(data, n); }

  // Zeros up to the next block boundary after `written` bytes of data.
  base::Error Pad(uint64_t written) {
    static const char kZeros[kBlock] = {};
    const size_t rest = static_cast<size_t>(written % kBlock);
    return rest == 0 ? base::Error() : out_.Write(kZeros, kBlock - rest);
  }

  base::Error End() {
    static const char kZeros[2 * kBlock] = {};
    return out_.Write(kZeros, sizeof kZeros);
  }

 private:
  base::Error Block(const TarEntry& e, char type, int64_t size) {
    char h[kBlock] = {};
    PutText(h, 100, e.name);
    PutOctal(h + 100, 8, e.info.permissions & 0777);
    PutOctal(h + 108, 8, 0);  // uid
    PutOctal(h + 116, 8, 0);  // gid
    PutOctal(h + 124, 12, static_cast<uint64_t>(std::min(size, kMaxOctal11)));
    PutOctal(h + 136, 12,
             static_cast<uint64_t>(std::clamp<int64_t>(e.info.mtime_seconds, 0, kMaxOctal11)));
    std::memset(h + 148, ' ', 8);
    h[156] = type;
    PutText(h + 157, 100, e.link_target);
    std::memcpy(h + 257,
                "ustar\0"
                "00",
                8);
    if (type == '3' || type == '4') {
      PutOctal(h + 329, 8, e.info.device_major);
      PutOctal(h + 337, 8, e.info.device_minor);
    }
    unsigned sum = 0;
    for (char c : h) sum += static_cast<unsigned char>(c);
    PutOctal(h + 148, 7, sum);  // six digits and a NUL, then the blank already there
    return out_.Write(h, kBlock);
  }

  ChunkedGzip& out_;
};

// ---- The walk

// The last element of `path`, trailing separators ignored ("a/b/" gives "b";
// on Windows "C:\\src\\app" and "C:/src/app\\" give "app" too).
std::string BaseName(std::string path) {
  const auto& separators = platform::kPathSeparators;
  while (path.size() > 1 && separators.find(path.back()) != std::string_view::npos) {
    path.pop_back();
  }
  if (path.size() == 1 && separators.find(path[0]) != std::string_view::npos) return "/";
  const auto slash = path.find_last_of(separators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class DirectoryArchiver {
 public:
  explicit DirectoryArchiver(TarWriter& tar) : tar_(tar), buf_(size_t{1} << 20) {}

  base::Error Directory(const std::string& path, const std::string& name) {
    auto entries = platform::ReadDirectory(path);
    if (!entries.ok()) return entries.error();
    for (const auto& e : *entries) {
      const std::string child_path = path + "/" + e.name;
      const std::string child_name = name + "/" + e.name;
      if (auto err = Object(child_path, child_name, e.info)) return err;
    }
    return {};
  }

  base::Error Object(const std::string& path, const std::string& name,
                     const platform::FileInfo& info) {
    TarEntry entry{name, info, ""};
    switch (info.kind) {
      case platform::FileKind::kDirectory:
        if (auto err = tar_.Header(entry)) return err;
        return Directory(path, name);
      case platform::FileKind::kRegular:
        return Regular(path, entry);
      case platform::FileKind::kSymlink: {
        auto target = platform::ReadLink(path);
        if (!target.ok()) return target.error();
        entry.link_target = std::move(*target);
        return tar_.Header(entry);
      }
      case platform::FileKind::kFifo:
      case platform::FileKind::kCharDevice:
      case platform::FileKind::kBlockDevice:
        return tar_.Header(entry);
      default:
        return {};  // a socket or an unknown kind has no tar form
    }
  }

 private:
  // The header's size is the one listed; a file that has since grown is cut
  // there and one that shrank is padded with zeros, so the archive stays valid.
  base::Error Regular(const std::string& path, const TarEntry& entry) {
    // The object was listed as a regular file: a link that took its place
    // since is not followed.
    auto file = platform::File::OpenForReading(path, /*follow=*/false);
    if (!file.ok()) return file.error();
    if (auto err = tar_.Header(entry)) return err;
    uint64_t left = static_cast<uint64_t>(entry.info.size);
    while (left > 0) {
      auto n = file->Read(buf_.data(), static_cast<size_t>(std::min<uint64_t>(left, buf_.size())));
      if (!n.ok()) return n.error();
      if (*n == 0) {
        std::fill(buf_.begin(), buf_.end(), '\0');
        while (left > 0) {
          const size_t k = static_cast<size_t>(std::min<uint64_t>(left, buf_.size()));
          if (auto err = tar_.Data(buf_.data(), k)) return err;
          left -= k;
        }
        break;
      }
      if (auto err = tar_.Data(buf_.data(), *n)) return err;
      left -= *n;
    }
    return tar_.Pad(static_cast<uint64_t>(entry.info.size));
  }

  TarWriter& tar_;
  std::vector<char> buf_;
};

}  // namespace

base::Result<ArchiveResult> archiveDirectory(const std::string& directory, ArchiveSink* sink,
                                             const ArchiveOptions& options) {
  auto info = platform::Stat(directory, /*follow=*/true);
  if (!info.ok()) return info.error();
  ChunkedGzip gzip(sink, options);
  TarWriter tar(gzip);
  DirectoryArchiver archiver(tar);
  if (auto err = archiver.Object(directory, BaseName(directory), *info)) return err;
  if (auto err = tar.End()) return err;
  return gzip.Finish();
}

}  // namespace formats
