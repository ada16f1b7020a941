// Bytes of the process heap in use, whoever allocated them (the driver too): glibc's count, or the
// sanitizer's in the sanitizer build, where glibc's allocator is not the one in use.
#pragma once

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define HEAP_BYTES_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_BYTES_ASAN 1
#endif
#endif

#ifdef HEAP_BYTES_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testing_support {

inline long long liveHeapBytes()
{
#ifdef HEAP_BYTES_ASAN
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    return static_cast<long long>(mallinfo2().uordblks);
#endif
}

} // namespace testing_support
