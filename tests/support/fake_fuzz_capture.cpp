#include "support/fake_fuzz_capture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fake {

void CaptureForFuzzing(std::string_view kind, std::string_view selector, std::string_view payload) {
  static const char* const dir = std::getenv("QV_FUZZ_CAPTURE");
  if (dir == nullptr || *dir == '\0') return;
  std::string content(selector);
  content += '\n';
  content += payload;
  // Named by content, so the same message from many tests is one file.
  const std::filesystem::path folder = std::filesystem::path(dir) / std::string(kind);
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::ofstream(folder / std::to_string(std::hash<std::string>{}(content)), std::ios::binary) << content;
}

}  // namespace fake
