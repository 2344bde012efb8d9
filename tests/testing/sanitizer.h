// Whether this build runs under AddressSanitizer or ThreadSanitizer, for
// the tests whose expectations differ there: a sanitizer's shadow memory
// needs an unlimited address space, and it reports a fault itself and
// exits instead of dying by the signal.

#ifndef TESTS_TESTING_SANITIZER_H_
#define TESTS_TESTING_SANITIZER_H_

namespace syncer {
namespace testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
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

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_TESTING_SANITIZER_H_
