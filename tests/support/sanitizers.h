// Whether the test binary runs under a sanitizer, for the few checks whose
// figures (resident memory, peaks, descriptors) are then mostly the
// sanitizer's own: its red zones, quarantine, shadow and per-thread histories.
#pragma once

namespace testsupport {

#if defined(__has_feature)
#define QV_TEST_HAS_FEATURE(x) __has_feature(x)
#else
#define QV_TEST_HAS_FEATURE(x) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || QV_TEST_HAS_FEATURE(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__) || QV_TEST_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

#undef QV_TEST_HAS_FEATURE

}  // namespace testsupport
