// Local sources: the plug-in's archive and checksum of a generated tree of
// 20,000 files (about 200 MB) against `tar -cf - DIR | sha256sum` (the floor:
// reading and hashing, no compression) and `tar -cf - DIR | gzip -1 |
// sha256sum`, measured in the same run on the CPUs the process may use (best
// of three after a warm-up), with the archive sizes; then the peak resident
// set of the plug-in while a slug of 256 MB and one of 1 GB are uploaded to
// the fake platform's storage. Targets: at most 1.1 times the floor on 2 to 5
// CPUs (`taskset -c 2,3`), at most 0.5 times on 6 or more (`taskset -c
// 2-7`), none on one; an archive no larger than 0.96 of what gzip -1 gives;
// at most 64 MB peak, flat in the file's size.
//
//   source_checksum [DIR]   (DIR: where the tree is generated; default a
//                            directory under the temporary directory, kept
//                            for later runs)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "formats/source_archive.h"
#include "platform/process.h"
#include "support/fake_platform.h"
#include "support/provider_fixture.h"
#include "support/step_runner.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 20000;
constexpr double kTimeTargetTwo = 1.1;  // times the floor, on 2 to 5 CPUs
constexpr double kTimeTargetSix = 0.5;  // on 6 or more
constexpr double kSizeTarget = 0.96;    // times gzip -1's archive
constexpr double kPeakTargetMB = 64;    // slug upload
constexpr double kFlatTarget = 1.1;     // 1 GB peak against 256 MB peak
constexpr int kFilesPerDirectory = 100;

// Source-like text: words, numbers and punctuation in lines, with one file in
// ten holding random bytes (images, fonts), the rest compressing as code does.
std::string Content(std::mt19937_64& rng, size_t size, bool binary) {
  static const char* kWords[] = {"return", "const",  "value",  "config", "struct",
                                 "if",     "else",   "for",    "while",  "int",
                                 "string", "error",  "result", "self",   "function",
                                 "import", "module", "export", "class",  "data"};
  std::string out;
  out.reserve(size);
  if (binary) {
    while (out.size() < size) out.push_back(static_cast<char>(rng()));
    return out;
  }
  while (out.size() < size) {
    const int indent = static_cast<int>(rng() % 4) * 2;
    out.append(static_cast<size_t>(indent), ' ');
    const int words = 2 + static_cast<int>(rng() % 8);
    for (int w = 0; w < words; ++w) {
      out += kWords[rng() % 20];
      if (rng() % 5 == 0) out += std::to_string(rng() % 10000);
      out += w + 1 < words ? (rng() % 7 == 0 ? "(" : " ") : ";\n";
    }
  }
  out.resize(size);
  return out;
}

void GenerateTree(const fs::path& root) {
  if (fs::exists(root / ".complete")) return;
  fs::remove_all(root);
  std::mt19937_64 rng(42);
  for (int i = 0; i < kFiles; ++i) {
    const fs::path dir = root / "src" / ("pkg" + std::to_string(i / kFilesPerDirectory));
    if (i % kFilesPerDirectory == 0) fs::create_directories(dir);
    // Mostly small files, a few large ones: about 10 KB on average.
    size_t size = 1000 + rng() % 15000;
    if (i % 500 == 0) size = 200000 + rng() % 300000;
    std::ofstream(dir / ("file" + std::to_string(i) + ".txt"), std::ios::binary)
        << Content(rng, size, i % 10 == 0);
  }
  std::ofstream(root / ".complete") << "ok";
}

double Seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double BestOfThree(const std::function<void()>& f) {
  f();  // warm-up: the tree in the page cache
  double best = 1e9;
  for (int i = 0; i < 3; ++i) best = std::min(best, Seconds(f));
  return best;
}

void RunShell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

std::string ShellOutput(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The plug-in's peak resident set (VmHWM) in MB after it created a slug from
// a sparse file of `size` bytes, uploaded to the fake platform's storage.
double SlugUploadPeakMB(const fs::path& dir, int64_t size) {
  const fs::path file = dir / ("slug-" + std::to_string(size) + ".tgz");
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) std::exit(1);
    ::close(fd);
  }
  fake::FakePlatform platform;
  platform.CreateApp("bench-app");
  testsupport::ConfiguredProvider provider;
  if (!provider.Start(platform)) std::exit(1);
  testsupport::StepRunner slug(provider.host(), "stratova_slug");
  const std::string config =
      R"({"app": "bench-app", "process_types": {"web": "./run"}, "file_path": ")" + file.string() +
      "\"}";
  auto applied = slug.Apply(testsupport::Step::Config(config).WithKnownAtPlan({"checksum"}));
  if (!applied) {
    std::fprintf(stderr, "slug upload failed: %s\n", applied.message());
    std::exit(1);
  }
  const auto uploads = platform.StorageUploads();
  if (uploads.size() != 1 || static_cast<int64_t>(uploads[0].size) != size) std::exit(1);
  const std::string status =
      ShellOutput("grep VmHWM /proc/" + std::to_string(provider.process().pid()) + "/status");
  (void)provider.StopAndScanForSecrets();
  fs::remove(file);
  long kib = 0;
  std::sscanf(status.c_str(), "VmHWM: %ld", &kib);
  return static_cast<double>(kib) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "qv-source-checksum-tree-2";
  GenerateTree(root);
  const std::string tree = root.string();
  const std::string tar = "tar -C " + tree + " -cf - src";
  const std::string tree_mb = ShellOutput("du -sm " + tree + "/src | cut -f1");
  const unsigned cpus = platform::UsableCpuCount();
  std::printf("tree: %d files, %s MB on disk, %u CPUs to use (of %u)\n", kFiles,
              tree_mb.substr(0, tree_mb.find('\n')).c_str(), cpus,
              std::thread::hardware_concurrency());

  formats::ArchiveResult archive;
  const double ours = BestOfThree([&] {
    auto r = formats::archiveDirectory(tree + "/src", nullptr);
    if (!r.ok()) {
      std::fprintf(stderr, "archive failed: %s\n", r.error().message().c_str());
      std::exit(1);
    }
    archive = *r;
  });
  const double floor = BestOfThree([&] { RunShell(tar + " | sha256sum > /dev/null"); });
  const double gzip1 = BestOfThree([&] { RunShell(tar + " | gzip -1 | sha256sum > /dev/null"); });
  const long gzip_size = std::atol(ShellOutput(tar + " | gzip -1 | wc -c").c_str());
  const long tar_size = std::atol(ShellOutput(tar + " | wc -c").c_str());

  std::printf("archive+checksum (plug-in):      %.3f s, %ld bytes\n", ours,
              static_cast<long>(archive.size));
  std::printf("tar | sha256sum (floor):          %.3f s, %ld bytes uncompressed\n", floor,
              tar_size);
  std::printf("tar | gzip -1 | sha256sum:        %.3f s, %ld bytes\n", gzip1, gzip_size);
  auto verdict = [](bool met) { return met ? "met" : "OVER TARGET"; };
  const double time_ratio = ours / floor;
  if (cpus >= 2) {
    const double target = cpus >= 6 ? kTimeTargetSix : kTimeTargetTwo;
    std::printf("time ratio to the floor:          %.2f (target on %s CPUs at most %.1f: %s)\n",
                time_ratio, cpus >= 6 ? "6 or more" : "2 to 5", target,
                verdict(time_ratio <= target));
  } else {
    std::printf("time ratio to the floor:          %.2f (no target on one CPU)\n", time_ratio);
  }
  std::printf("time ratio to gzip -1:            %.2f\n", ours / gzip1);
  const double size_ratio = static_cast<double>(archive.size) / static_cast<double>(gzip_size);
  std::printf("size ratio to gzip -1:            %.3f (target at most %.2f: %s)\n", size_ratio,
              kSizeTarget, verdict(size_ratio <= kSizeTarget));

  const double small = SlugUploadPeakMB(root, int64_t{256} << 20);
  const double large = SlugUploadPeakMB(root, int64_t{1} << 30);
  std::printf("slug upload peak RSS, 256 MB:     %.1f MB\n", small);
  const bool flat = large / small <= kFlatTarget;
  std::printf("slug upload peak RSS, 1 GB:       %.1f MB (target at most %.0f: %s)\n", large,
              kPeakTargetMB, verdict(large <= kPeakTargetMB));
  std::printf("peak RSS ratio 1 GB / 256 MB:     %.2f (flat, target at most %.2f: %s)\n",
              large / small, kFlatTarget, verdict(flat));
  return 0;
}
