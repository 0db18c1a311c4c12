// Whether this build runs under a sanitizer, or its tests under valgrind's
// memcheck (QUIRE_MEMCHECK), whose runtime reserves address space and keeps
// freed memory of its own, so that memory bounds do not hold.
#ifndef QUIRE_TESTS_SUPPORT_SANITIZERS_H
#define QUIRE_TESTS_SUPPORT_SANITIZERS_H

namespace quire::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(QUIRE_MEMCHECK)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace quire::test

#endif
