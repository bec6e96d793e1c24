// QUILVEX_UNDER_SANITIZER is defined when the tests are built with AddressSanitizer or
// ThreadSanitizer, whose shadow memory cannot live under an address-space limit (ulimit -v):
// such tests skip then.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILVEX_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUILVEX_UNDER_SANITIZER 1
#endif
#endif
