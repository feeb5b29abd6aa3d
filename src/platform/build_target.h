// Names of the operating system and processor this program was built for, in
// the spelling the platform's user agent uses, the per-user netrc file name
// of that system, and the characters that separate the elements of its paths.
#pragma once

#include <string_view>

namespace platform {

#if defined(_WIN32)
inline constexpr std::string_view kBuildOS = "windows";
inline constexpr std::string_view kNetrcFileName = "_netrc";
inline constexpr std::string_view kPathSeparators = "\\/";
#elif defined(__APPLE__)
inline constexpr std::string_view kBuildOS = "darwin";
inline constexpr std::string_view kNetrcFileName = ".netrc";
inline constexpr std::string_view kPathSeparators = "/";
#elif defined(__FreeBSD__)
inline constexpr std::string_view kBuildOS = "freebsd";
inline constexpr std::string_view kNetrcFileName = ".netrc";
inline constexpr std::string_view kPathSeparators = "/";
#else
inline constexpr std::string_view kBuildOS = "linux";
inline constexpr std::string_view kNetrcFileName = ".netrc";
inline constexpr std::string_view kPathSeparators = "/";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kBuildArch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kBuildArch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr std::string_view kBuildArch = "386";
#elif defined(__arm__) || defined(_M_ARM)
inline constexpr std::string_view kBuildArch = "arm";
#else
inline constexpr std::string_view kBuildArch = "unknown";
#endif

}  // namespace platform
