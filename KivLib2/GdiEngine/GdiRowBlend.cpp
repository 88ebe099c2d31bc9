#include "KivLib2/GdiEngine/GdiRowBlend.h"

#include "RixLib/Win32/FastDIB.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#include <mmintrin.h>
#define KIV_HAVE_MMX 1
#endif

namespace {

int32_t ClampWeight(int32_t weight) {
    return weight < 0 ? 0 : (weight > 256 ? 256 : weight);
}

uint8_t BlendByte(uint8_t a, uint8_t b, int32_t weight) {
    // The arithmetic shift floors a negative product; the sum is always 0..255.
    return uint8_t(b + ((weight * (int32_t(a) - int32_t(b))) >> 8));
}

void BlendTail(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t weight, size_t from,
               size_t count) {
    for (size_t i = from; i < count; ++i)
        dst[i] = BlendByte(a[i], b[i], weight);
}

#ifdef KIV_HAVE_MMX
// One step of 8 bytes. The logical shift leaves each lane in 0..255, so the pack keeps the
// bytes as they are.
__attribute__((target("mmx"))) inline __m64 Step(__m64 va, __m64 vb, __m64 w, __m64 zero) {
    const __m64 dl =
        _mm_mullo_pi16(_mm_sub_pi16(_mm_unpacklo_pi8(va, zero), _mm_unpacklo_pi8(vb, zero)), w);
    const __m64 dh =
        _mm_mullo_pi16(_mm_sub_pi16(_mm_unpackhi_pi8(va, zero), _mm_unpackhi_pi8(vb, zero)), w);
    return _mm_add_pi8(_mm_packs_pu16(_mm_srli_pi16(dl, 8), _mm_srli_pi16(dh, 8)), vb);
}

// Each 16-bit lane holds (a - b) x weight modulo 2^16; its high byte is then floor of the true
// product / 256 modulo 256, and b plus it modulo 256 is the exact blend (the true result lies
// in 0..255). Hence a logical shift, a pack that keeps low bytes, and a wrapping add.
__attribute__((target("mmx"))) void
BlendRowMMXImpl(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t weight, size_t count) {
    weight = ClampWeight(weight);
    const __m64 zero = _mm_setzero_si64();
    const __m64 w = _mm_set1_pi16(int16_t(weight));
    size_t i = 0;
    // Two independent 8-byte steps per pass keep both multipliers busy.
    for (; i + 16 <= count; i += 16) {
        __m64 va0, vb0, va1, vb1;
        std::memcpy(&va0, a + i, 8);
        std::memcpy(&vb0, b + i, 8);
        std::memcpy(&va1, a + i + 8, 8);
        std::memcpy(&vb1, b + i + 8, 8);
        const __m64 r0 = Step(va0, vb0, w, zero);
        const __m64 r1 = Step(va1, vb1, w, zero);
        std::memcpy(dst + i, &r0, 8);
        std::memcpy(dst + i + 8, &r1, 8);
    }
    for (; i + 8 <= count; i += 8) {
        __m64 va, vb;
        std::memcpy(&va, a + i, 8);
        std::memcpy(&vb, b + i, 8);
        const __m64 r = Step(va, vb, w, zero);
        std::memcpy(dst + i, &r, 8);
    }
    _mm_empty();
    BlendTail(dst, a, b, weight, i, count);
}

// The same lane arithmetic as the MMX steps, sixteen bytes at a time; SSE2 leaves the float
// registers alone, so no EMMS.
__attribute__((target("sse2"))) inline __m128i Step16(__m128i va, __m128i vb, __m128i w,
                                                      __m128i zero) {
    const __m128i dl =
        _mm_mullo_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero)), w);
    const __m128i dh =
        _mm_mullo_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero)), w);
    return _mm_add_epi8(_mm_packus_epi16(_mm_srli_epi16(dl, 8), _mm_srli_epi16(dh, 8)), vb);
}

// Called through a pointer from code that may keep the stack only 4-byte aligned (the
// target's convention): realigning keeps spilled vectors on 16-byte slots.
__attribute__((target("sse2"), force_align_arg_pointer)) void
BlendRowSSE2Impl(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t weight, size_t count) {
    weight = ClampWeight(weight);
    const __m128i zero = _mm_setzero_si128();
    const __m128i w = _mm_set1_epi16(int16_t(weight));
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m128i r0 =
            Step16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)), w, zero);
        const __m128i r1 =
            Step16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 16)),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16)), w, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), r0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 16), r1);
    }
    for (; i + 16 <= count; i += 16) {
        const __m128i r = Step16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)), w, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), r);
    }
    BlendTail(dst, a, b, weight, i, count);
}
#endif

TBlendRowProc& Installed() {
    static TBlendRowProc proc = BlendRowInteger;
    return proc;
}

TBlendRowProc StartupChoice() {
    if (BlendRowSSE2 != nullptr && (CPUFeatures().Flags & CPUFeatureSSE2) != 0)
        return BlendRowSSE2;
    if (BlendRowMMX != nullptr && (CPUFeatures().Flags & CPUFeatureMMX) != 0)
        return BlendRowMMX;
    return BlendRowInteger;
}

} // namespace

#ifdef KIV_HAVE_MMX
const TBlendRowProc BlendRowMMX = BlendRowMMXImpl;
const TBlendRowProc BlendRowSSE2 = BlendRowSSE2Impl;
#else
const TBlendRowProc BlendRowMMX = nullptr;
const TBlendRowProc BlendRowSSE2 = nullptr;
#endif

void BlendRowInteger(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t weight,
                     size_t count) {
    weight = ClampWeight(weight);
    const uint32_t wa = uint32_t(weight);
    const uint32_t wb = 256u - wa;
    constexpr uint32_t mask = 0x00FF00FFu;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint32_t va, vb;
        std::memcpy(&va, a + i, 4);
        std::memcpy(&vb, b + i, 4);
        // b x (256 - w) + a x w = 256 b + w (a - b) per lane; no lane exceeds 65280, so the
        // two channels of a pair never carry into each other.
        const uint32_t lo = (((va & mask) * wa + (vb & mask) * wb) >> 8) & mask;
        const uint32_t hi = (((va >> 8) & mask) * wa + ((vb >> 8) & mask) * wb) & ~mask;
        const uint32_t r = lo | hi;
        std::memcpy(dst + i, &r, 4);
    }
    BlendTail(dst, a, b, weight, i, count);
}

void BlendRow(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t weight, size_t count) {
    Installed()(dst, a, b, weight, count);
}

TBlendRowProc BlendRowHook() {
    return Installed();
}

void SetBlendRowHook(TBlendRowProc proc) {
    Installed() = proc != nullptr ? proc : StartupChoice();
}

void InitializeRowBlendUnit() {
    Installed() = StartupChoice();
}
