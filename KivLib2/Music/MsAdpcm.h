// The project's own MS ADPCM block decoder: the stand-in for the compression manager's codec
// on the host (and the reference it is compared with on the target). Platform-neutral; it
// decodes whole blocks only and checks every value it takes from the format.
#pragma once

#include "KivLib2/Music/MusicTypes.h"

#include <cstdint>

// The decoding values of an MS ADPCM format: its extension holds the samples per block, the
// coefficient count and up to seven coefficient pairs (all that fits the 32 stored bytes).
struct TMsAdpcmParams {
    int32_t Channels = 0;
    int32_t BlockAlign = 0;
    int32_t SamplesPerBlock = 0; // per channel, cut to what a block can hold
    int32_t CoefCount = 0;
    int16_t Coef[7][2] = {};
    // Encoders round the prediction down; the Windows compression manager under Wine rounds
    // it toward zero. The two differ by a step now and then, drifting within a block.
    bool PredictionTowardZero = false;
};

// False when the format is not MS ADPCM with 1 or 2 channels, a block that holds its header,
// 1 to 7 coefficient pairs and at least 2 samples per block.
bool ReadMsAdpcmParams(const TMediaInfo& info, TMsAdpcmParams& params);
// 16-bit PCM bytes that count input bytes (whole blocks only) decode to.
int64_t MsAdpcmOutputBytes(const TMsAdpcmParams& params, int64_t count);
// Decodes one block of BlockAlign bytes into SamplesPerBlock x Channels interleaved samples;
// false (out partly written) when a predictor index is out of range.
bool DecodeMsAdpcmBlock(const TMsAdpcmParams& params, const uint8_t* block, int16_t* out);
