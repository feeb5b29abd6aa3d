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

// One piece of a chunk of the tar stream: bytes the walk wrote (headers, pax
// records, padding), a range of a regular file's content, or the opening of a
// regular file without content (whose failure fails the archive all the same).
struct Piece {
  enum class Kind : uint8_t { kBytes, kFile, kOpenOnly };
  Kind kind = Kind::kBytes;
  size_t length = 0;    // bytes of the stream
  size_t at = 0;        // kBytes: offset in the chunk's bytes; else index in its paths
  uint64_t offset = 0;  // kFile: where in the file the range begins
};

// A chunk of the tar stream as the walk plans it: what to copy and what to
// read, so the reading is done by the threads that compress, side by side.
struct ChunkPlan {
  std::string bytes;
  std::vector<std::string> paths;
  std::vector<Piece> pieces;
  size_t size = 0;
};

// Cuts the tar stream the walk describes into chunks of a fixed size, which
// a pool of threads reads (the files' content) and compresses, each into a
// gzip member; the members go to the hash (and the sink) in order, written
// by whichever thread finishes the chunk next in line. The walk itself only
// lists and plans, so reading and compressing use every CPU, with no thread
// of their own in the way. Memory is bounded by the chunks in flight.
class ChunkedGzip {
 public:
  ChunkedGzip(ArchiveSink* sink, const ArchiveOptions& options)
      : sink_(sink),
        level_(options.level),
        chunk_size_(std::max<size_t>(options.chunk_size, 4096)) {
    unsigned threads = options.threads;
    if (threads == 0) threads = platform::UsableCpuCount();
    max_in_flight_ = 2 * static_cast<size_t>(threads) + 2;
    libdeflate_compressor* sizing = libdeflate_alloc_compressor(level_);
    out_room_ = libdeflate_gzip_compress_bound(sizing, chunk_size_);
    libdeflate_free_compressor(sizing);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  }

  ~ChunkedGzip() { Stop(); }

  // Bytes of the stream as they are.
  base::Error Bytes(const char* data, size_t n) {
    while (n > 0) {
      const size_t k = std::min(n, chunk_size_ - current_.size);
      current_.pieces.push_back({Piece::Kind::kBytes, k, current_.bytes.size(), 0});
      current_.bytes.append(data, k);
      current_.size += k;
      data += k;
      n -= k;
      if (current_.size == chunk_size_) {
        if (auto err = Submit()) return err;
      }
    }
    return {};
  }

  // `size` bytes of the regular file at `path`, read when the chunk is
  // compressed: cut there if it has grown since, padded with zeros if it
  // shrank. A file of no bytes is still opened. A file whose content spans
  // chunks is opened once for each.
  base::Error FileContent(const std::string& path, uint64_t size) {
    if (size == 0) {
      current_.pieces.push_back({Piece::Kind::kOpenOnly, 0, current_.paths.size(), 0});
      current_.paths.push_back(path);
      return {};
    }
    uint64_t offset = 0;
    while (offset < size) {
      const size_t k =
          static_cast<size_t>(std::min<uint64_t>(size - offset, chunk_size_ - current_.size));
      current_.pieces.push_back({Piece::Kind::kFile, k, current_.paths.size(), offset});
      current_.paths.push_back(path);
      current_.size += k;
      offset += k;
      if (current_.size == chunk_size_) {
        if (auto err = Submit()) return err;
      }
    }
    return {};
  }

  base::Result<ArchiveResult> Finish() {
    if (!current_.pieces.empty()) {
      if (auto err = Submit()) return err;
    }
    if (auto err = Drain()) return err;
    Stop();
    return ArchiveResult{sha_.Checksum(), size_};
  }

  // The walk failed with `err` after planning what came before: the error
  // met first in the stream's order (reading a file planned before, or the
  // sink) comes first.
  base::Error FailAfter(base::Error err) {
    if (!current_.pieces.empty()) {
      if (auto earlier = Submit()) return earlier;
    }
    if (auto earlier = Drain()) return earlier;
    return err;
  }

 private:
  struct Job {
    ChunkPlan plan;
    std::unique_ptr<char[]> out;  // room for the largest member of a chunk
    size_t out_size = 0;
    base::Error error;  // of reading the chunk's files
    bool done = false;
  };

  base::Error Submit() {
    auto job = std::make_shared<Job>();
    job->plan = std::move(current_);
    current_ = ChunkPlan();
    current_.bytes.reserve(job->plan.bytes.capacity());
    {
      base::MutexLock lock(mu_);
      lock.Await(drained_,
                 [this]() QV_REQUIRES(mu_) { return order_.size() < max_in_flight_ || error_; });
      if (error_) return error_;
      order_.push_back(job);
      work_.push_back(job);
    }
    cv_.notify_one();
    return {};
  }

  // Waits until every chunk submitted has gone out, or one could not.
  base::Error Drain() {
    base::MutexLock lock(mu_);
    lock.Await(drained_, [this]() QV_REQUIRES(mu_) { return order_.empty() || error_; });
    return error_;
  }

  // The chunk's stream bytes into `in`, reading its files.
  static base::Error Read(const ChunkPlan& plan, std::vector<char>& in) {
    in.resize(plan.size);
    char* out = in.data();
    for (const Piece& piece : plan.pieces) {
      switch (piece.kind) {
        case Piece::Kind::kBytes:
          std::memcpy(out, plan.bytes.data() + piece.at, piece.length);
          break;
        case Piece::Kind::kOpenOnly:
        case Piece::Kind::kFile: {
          // Listed as a regular file: a link that took its place since is
          // not followed.
          auto file = platform::File::OpenForReading(plan.paths[piece.at], /*follow=*/false);
          if (!file.ok()) return file.error();
          size_t got = 0;
          while (got < piece.length) {
            auto n = file->ReadAt(out + got, piece.length - got,
                                  static_cast<int64_t>(piece.offset + got));
            if (!n.ok()) return n.error();
            if (*n == 0) break;
            got += *n;
          }
          std::memset(out + got, 0, piece.length - got);
          break;
        }
      }
      out += piece.length;
    }
    return {};
  }

  void Work() {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level_);
    std::vector<char> in;
    in.reserve(chunk_size_);
    for (;;) {
      std::shared_ptr<Job> job;
      bool failed = false;  // already: the chunk goes nowhere
      {
        base::MutexLock lock(mu_);
        lock.Await(cv_, [this]() QV_REQUIRES(mu_) { return !work_.empty() || stopping_; });
        if (stopping_) break;
        job = std::move(work_.front());
        work_.pop_front();
        failed = static_cast<bool>(error_);
        if (!failed && !free_.empty()) {
          job->out = std::move(free_.back());
          free_.pop_back();
        }
      }
      if (!failed) job->error = Read(job->plan, in);
      if (!failed && !job->error) {
        // Uninitialized, and recycled: a fresh megabyte filled with zeros
        // for every chunk is time and page faults for nothing.
        if (!job->out) job->out = std::make_unique_for_overwrite<char[]>(out_room_);
        job->out_size =
            libdeflate_gzip_compress(compressor, in.data(), in.size(), job->out.get(), out_room_);
      }
      job->plan = ChunkPlan();
      Emit(job);
    }
    libdeflate_free_compressor(compressor);
  }

  // Marks `finished` done, then, unless another thread is at it, hands every
  // done chunk at the head of the line to the hash and the sink, in order.
  void Emit(const std::shared_ptr<Job>& finished) {
    std::shared_ptr<Job> job;
    {
      base::MutexLock lock(mu_);
      finished->done = true;
      if (emitting_) return;
      job = NextToEmit();
    }
    while (job) {
      base::Error err = job->error;
      if (!err) {
        sha_.Update(job->out.get(), job->out_size);
        size_ += static_cast<int64_t>(job->out_size);
        if (sink_ != nullptr) err = sink_->Write(job->out.get(), job->out_size);
      }
      base::MutexLock lock(mu_);
      if (job->out) free_.push_back(std::move(job->out));
      order_.pop_front();
      if (err && !error_) error_ = err;
      job = NextToEmit();
      drained_.notify_all();
    }
  }

  // The chunk at the head of the line when it is done and nothing failed,
  // to be emitted by the caller; null (and no one emitting) otherwise.
  std::shared_ptr<Job> NextToEmit() QV_REQUIRES(mu_) {
    emitting_ = !order_.empty() && order_.front()->done && !error_;
    return emitting_ ? order_.front() : nullptr;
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
  }

  ArchiveSink* const sink_;
  const int level_;
  const size_t chunk_size_;
  size_t max_in_flight_ = 0;
  size_t out_room_ = 0;  // the largest member of a chunk
  ChunkPlan current_;    // the walk's chunk being planned

  base::Mutex mu_;
  std::condition_variable cv_;       // work to do, stopping
  std::condition_variable drained_;  // chunks gone out, or an error
  // A job's `done` is also read and written under mu_.
  std::deque<std::shared_ptr<Job>> order_ QV_GUARDED_BY(mu_);  // submitted, not yet gone out
  std::deque<std::shared_ptr<Job>> work_ QV_GUARDED_BY(mu_);   // submitted, not yet taken
  std::vector<std::unique_ptr<char[]>> free_ QV_GUARDED_BY(mu_);  // recycled member buffers
  base::Error error_ QV_GUARDED_BY(mu_);  // the first chunk that could not be read, or the sink's
  bool emitting_ QV_GUARDED_BY(mu_) = false;
  bool stopping_ QV_GUARDED_BY(mu_) = false;
  bool stopped_ QV_GUARDED_BY(mu_) = false;
  std::vector<std::thread> workers_;
  // Only the thread that is emitting touches these.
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

  base::Error Data(const char* data, size_t n) { return out_.Bytes(data, n); }
  base::Error FileContent(const std::string& path, uint64_t size) {
    return out_.FileContent(path, size);
  }

  // Zeros up to the next block boundary after `written` bytes of data.
  base::Error Pad(uint64_t written) {
    static const char kZeros[kBlock] = {};
    const size_t rest = static_cast<size_t>(written % kBlock);
    return rest == 0 ? base::Error() : out_.Bytes(kZeros, kBlock - rest);
  }

  base::Error End() {
    static const char kZeros[2 * kBlock] = {};
    return out_.Bytes(kZeros, sizeof kZeros);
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
    return out_.Bytes(h, kBlock);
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
  explicit DirectoryArchiver(TarWriter& tar) : tar_(tar) {}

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
  // The content is read as its chunks are compressed; the header's size is
  // the one listed (see ChunkedGzip::FileContent), so the archive stays valid
  // whatever happens to the file meanwhile.
  base::Error Regular(const std::string& path, const TarEntry& entry) {
    if (auto err = tar_.Header(entry)) return err;
    if (auto err = tar_.FileContent(path, static_cast<uint64_t>(entry.info.size))) return err;
    return tar_.Pad(static_cast<uint64_t>(entry.info.size));
  }

  TarWriter& tar_;
};

}  // namespace

base::Result<ArchiveResult> archiveDirectory(const std::string& directory, ArchiveSink* sink,
                                             const ArchiveOptions& options) {
  auto info = platform::Stat(directory, /*follow=*/true);
  if (!info.ok()) return info.error();
  ChunkedGzip gzip(sink, options);
  TarWriter tar(gzip);
  DirectoryArchiver archiver(tar);
  if (auto err = archiver.Object(directory, BaseName(directory), *info)) {
    return gzip.FailAfter(err);
  }
  if (auto err = tar.End()) return gzip.FailAfter(err);
  return gzip.Finish();
}

}  // namespace formats
