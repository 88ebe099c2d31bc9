/*
 * Decodes MS ADPCM blocks to 16-bit PCM. ReadMsAdpcmParams must accept the format first, because
 * DecodeMsAdpcmBlock relies on its bounds for channels, coefficients and samples per block. Each
 * block carries its own starting state, so blocks decode independently and in any order.
 */
#include "KivLib2/Music/MsAdpcm.h"

#include <algorithm>
#include <climits>

namespace {

// Factors in 256ths for the next Delta, indexed by the raw nibble: 0 to 7 are positive steps, 8 to
// 15 stand for -8 to -1. Small steps shrink Delta (230/256), while -8 triples it (768/256).
constexpr int32_t AdaptationTable[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                         768, 614, 512, 409, 307, 230, 230, 230};

// Keeps AdaptationTable x Delta inside 32 bits.
constexpr int32_t MaxDelta = INT32_MAX / 768;

int16_t Get16(const uint8_t* p) {
    return static_cast<int16_t>(p[0] | (p[1] << 8));
}

struct TChannelState {
    int32_t Coef1 = 0, Coef2 = 0, Delta = 0, Sample1 = 0, Sample2 = 0;
    bool TowardZero = false;

    // With samples 100 and 50, coefficients 512 and -256 and Delta 16, the sum 38400 predicts 150;
    // nibble 15 is -1, giving 134. Delta becomes 230 x 16 >> 8 = 14, raised to the floor of 16.
    int16_t Step(uint32_t nibble) {
        int32_t signedNibble = (nibble & 8) ? int32_t(nibble) - 16 : int32_t(nibble);
        // 64-bit sums, and a delta bound far above any encoder's, keep damaged blocks from
        // overflowing.
        int64_t sum = int64_t(Sample1) * Coef1 + int64_t(Sample2) * Coef2;
        // The two roundings part on negative sums: -1 / 256 is 0, but -1 >> 8 is -1.
        int64_t predicted = (TowardZero ? sum / 256 : sum >> 8) + int64_t(signedNibble) * Delta;
        predicted = std::clamp<int64_t>(predicted, -32768, 32767);
        Sample2 = Sample1;
        Sample1 = int32_t(predicted);
        Delta = std::clamp(AdaptationTable[nibble] * Delta >> 8, 16, MaxDelta);
        return static_cast<int16_t>(predicted);
    }
};

} // namespace

bool ReadMsAdpcmParams(const TMediaInfo& info, TMsAdpcmParams& params) {
    const TWaveFormat& f = info.Format;
    if (f.FormatTag != WaveFormatMsAdpcm || f.Channels < 1 || f.Channels > 2)
        return false;
    params = {};
    params.Channels = f.Channels;
    params.BlockAlign = f.BlockAlign;
    int32_t header = 7 * params.Channels;
    if (params.BlockAlign < header)
        return false;
    const uint8_t* x = info.FormatExtra;
    int32_t samplesPerBlock = static_cast<uint16_t>(Get16(x));
    params.CoefCount = static_cast<uint16_t>(Get16(x + 2));
    if (params.CoefCount < 1 || params.CoefCount > 7)
        return false;
    for (int32_t i = 0; i < params.CoefCount; ++i) {
        params.Coef[i][0] = Get16(x + 4 + 4 * i);
        params.Coef[i][1] = Get16(x + 6 + 4 * i);
    }
    // Two samples sit in the header, then two nibbles per byte across the channels.
    int32_t fits = 2 + (params.BlockAlign - header) * 2 / params.Channels;
    // A declared count beyond the block's room would read past its end. A mono block of 256 bytes
    // fits 2 + 249 x 2 = 500 samples.
    params.SamplesPerBlock = std::min(samplesPerBlock, fits);
    return params.SamplesPerBlock >= 2;
}

int64_t MsAdpcmOutputBytes(const TMsAdpcmParams& params, int64_t count) {
    if (params.BlockAlign <= 0 || count <= 0)
        return 0;
    // Dividing first drops a trailing partial block.
    return count / params.BlockAlign * params.SamplesPerBlock * params.Channels * 2;
}

bool DecodeMsAdpcmBlock(const TMsAdpcmParams& params, const uint8_t* block, int16_t* out) {
    const int32_t n = params.Channels;
    TChannelState state[2];
    for (int32_t c = 0; c < n; ++c) {
        uint8_t predictor = block[c];
        if (predictor >= params.CoefCount)
            return false;
        state[c].TowardZero = params.PredictionTowardZero;
        state[c].Coef1 = params.Coef[predictor][0];
        state[c].Coef2 = params.Coef[predictor][1];
        state[c].Delta = Get16(block + n + 2 * c);
        state[c].Sample1 = Get16(block + 3 * n + 2 * c);
        state[c].Sample2 = Get16(block + 5 * n + 2 * c);
        // Sample2 is the older of the two header samples, so it is written first.
        out[c] = static_cast<int16_t>(state[c].Sample2);
        out[n + c] = static_cast<int16_t>(state[c].Sample1);
    }
    const uint8_t* p = block + 7 * n;
    int32_t total = (params.SamplesPerBlock - 2) * n;
    int16_t* o = out + 2 * n;
    // The high nibble comes first; in stereo the nibbles alternate left and right.
    for (int32_t i = 0; i < total; ++i) {
        uint32_t nibble = (i & 1) ? (p[i >> 1] & 0x0F) : (p[i >> 1] >> 4);
        o[i] = state[n == 2 ? (i & 1) : 0].Step(nibble);
    }
    return true;
}
