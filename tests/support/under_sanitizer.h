// QUILVEX_UNDER_SANITIZER is defined when the tests are built with AddressSanitizer, whose
// shadow memory cannot live under an address-space limit (ulimit -v): such tests skip then.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QUILVEX_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILVEX_UNDER_SANITIZER 1
#endif
#endif
