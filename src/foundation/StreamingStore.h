// Copies into memory that is written once and read much later (by another
// thread or by the graphics driver): the stores bypass the caches, so a large
// output list neither evicts the working set nor costs a read of every cache
// line before it is overwritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tobrel {

//! copies bytes (a multiple of 4, both pointers 4-byte aligned) with non-temporal stores; the
//! stores are only ordered with later stores after StreamingStoreFence()
inline void StreamingCopy(void* destination, const void* source, std::size_t bytes)
{
#if defined(__SSE2__)
    char* d = static_cast<char*>(destination);
    const char* s = static_cast<const char*>(source);
    while (bytes >= 4 && (reinterpret_cast<std::uintptr_t>(d) & 15) != 0) {
        int value;
        std::memcpy(&value, s, 4);
        _mm_stream_si32(reinterpret_cast<int*>(d), value);
        d += 4;
        s += 4;
        bytes -= 4;
    }
    for (; bytes >= 64; bytes -= 64, d += 64, s += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), e);
    }
    for (; bytes >= 16; bytes -= 16, d += 16, s += 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    }
    for (; bytes >= 4; bytes -= 4, d += 4, s += 4) {
        int value;
        std::memcpy(&value, s, 4);
        _mm_stream_si32(reinterpret_cast<int*>(d), value);
    }
#else
    std::memcpy(destination, source, bytes);
#endif
}

//! makes the non-temporal stores issued so far visible before any later store (a lock release)
inline void StreamingStoreFence()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

} // namespace tobrel
