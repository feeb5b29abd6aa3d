// Start-up of the plug-in against a minimal gRPC server built the same way:
// the median time from exec to the first line on standard output, and the
// peak resident set size, of each, measured alternately in the same run.
//
//   startup_bench PLUGIN BASELINE [RUNS]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Sample {
  double millis = 0;
  long peak_rss_kib = 0;
};

// The handshake line is "core|protocol|tcp|127.0.0.1:PORT|grpc|..."; a port
// of 0 or none means the server never started.
bool ServesOnAPort(const std::string& line) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  return std::atoi(line.c_str() + colon + 1) > 0;
}

bool Measure(const char* binary, Sample* sample) {
  int out[2];
  if (::pipe(out) != 0) return false;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 2);
    ::dup2(null, 0);
    char* argv[] = {const_cast<char*>(binary), nullptr};
    ::execve(binary, argv, environ);
    ::_exit(127);
  }
  ::close(out[1]);
  char c = 0;
  bool got_line = false;
  std::string line;
  while (::read(out[0], &c, 1) == 1) {
    if (c == '\n') {
      got_line = true;
      break;
    }
    line += c;
  }
  const auto end = std::chrono::steady_clock::now();
  ::kill(pid, SIGKILL);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  ::close(out[0]);
  sample->millis = std::chrono::duration<double, std::milli>(end - start).count();
  sample->peak_rss_kib = usage.ru_maxrss;
  if (got_line && !ServesOnAPort(line)) {
    std::fprintf(stderr, "%s: no listening port in its handshake line: %s\n", binary, line.c_str());
    return false;
  }
  return got_line;
}

template <class T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PLUGIN BASELINE [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? std::atoi(argv[3]) : 40;
  ::setenv("QV_PLUGIN_MAGIC_COOKIE",
           "00b603a465aa13545ba28d2cc023825e291e8719ea9e08ae6f23c0bad5deb0e1", 1);
  ::setenv("PLUGIN_PROTOCOL_VERSIONS", "5", 1);

  std::vector<double> plugin_ms, base_ms;
  std::vector<long> plugin_rss, base_rss;
  for (int i = 0; i < runs + 2; ++i) {
    Sample p, b;
    if (!Measure(argv[1], &p) || !Measure(argv[2], &b)) {
      std::fprintf(stderr, "a binary did not print its first line\n");
      return 1;
    }
    if (i < 2) continue;  // warm the page cache first
    plugin_ms.push_back(p.millis);
    base_ms.push_back(b.millis);
    plugin_rss.push_back(p.peak_rss_kib);
    base_rss.push_back(b.peak_rss_kib);
  }
  const double pm = Median(plugin_ms), bm = Median(base_ms);
  const long pr = Median(plugin_rss), br = Median(base_rss);
  std::printf("runs: %d\n", runs);
  const double time_ratio = pm / bm;
  const double rss_ratio = static_cast<double>(pr) / static_cast<double>(br);
  std::printf(
      "exec to handshake, median: plugin %.2f ms, minimal gRPC server %.2f ms, ratio %.2f (target "
      "at most 1.3: %s)\n",
      pm, bm, time_ratio, time_ratio <= 1.3 ? "met" : "OVER TARGET");
  std::printf(
      "peak RSS, median:          plugin %ld KiB, minimal gRPC server %ld KiB, ratio %.2f (target "
      "at most 1.5: %s)\n",
      pr, br, rss_ratio, rss_ratio <= 1.5 ? "met" : "OVER TARGET");
  return 0;
}
