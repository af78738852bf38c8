// Which sanitizer this build runs under, for the few places that must know: a sanitizer's
// runtime makes system calls of its own, and an address sanitizer's allocator keeps freed
// memory aside and no heap of the C library's. Internal to the package.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VELMORANDI_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORANDI_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(VELMORANDI_ADDRESS_SANITIZER)
#define VELMORANDI_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(undefined_behavior_sanitizer)
#define VELMORANDI_SANITIZER_RUNTIME 1
#endif
#endif
