// The row blend of the software fade: dst := b + floor(weight x (a - b) / 256) per byte, with
// weight 0..256 (0 gives b, 256 gives a). Platform-neutral. Three implementations give the same
// bytes for every weight and byte pair: an integer one (two channels per 32-bit word), an
// SSE2 one (sixteen bytes per step) and an MMX one (eight bytes per step; it is compiled only for
// x86 processors and leaves the MMX state with EMMS, since the target's float arithmetic shares
// those registers).
#pragma once

#include <cstddef>
#include <cstdint>

using TBlendRowProc = void (*)(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t weight,
                               size_t count);

// The integer blend; a weight outside 0..256 is held to that range first.
void BlendRowInteger(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t weight,
                     size_t count);
// The MMX blend; nullptr where the build has none (not an x86 processor).
extern const TBlendRowProc BlendRowMMX;
// The SSE2 blend, sixteen bytes per step with the MMX one's lane arithmetic; nullptr where
// the build has none.
extern const TBlendRowProc BlendRowSSE2;

// The hook every caller goes through. dst may be a or b (same start), never a partial overlap.
void BlendRow(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t weight, size_t count);
TBlendRowProc BlendRowHook();
// Forces an implementation (tests, benchmarks); nullptr goes back to the start-up choice.
void SetBlendRowHook(TBlendRowProc proc);
// The unit's start-up: installs the SSE2 blend when the processor reports SSE2, else the MMX
// blend when it reports MMX (the features detected by the FastDIB unit's start-up, which runs
// first), else the integer one. Until then the integer blend is installed.
void InitializeRowBlendUnit();
