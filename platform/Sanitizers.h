// Which sanitizer this build runs under: GCC names the sanitizers with macros, clang with
// __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define DELVHOLD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DELVHOLD_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define DELVHOLD_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DELVHOLD_TSAN 1
#endif
#endif
#if defined(DELVHOLD_ASAN) || defined(DELVHOLD_TSAN)
#define DELVHOLD_SANITIZED 1
#endif
