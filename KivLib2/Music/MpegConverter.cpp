#include "KivLib2/Music/MpegConverter.h"

#include <mpg123.h>

#include <algorithm>
#include <mutex>

namespace {

std::recursive_mutex& Mpg123Lock() {
    static std::recursive_mutex lock;
    return lock;
}

TMpg123* g_shared = nullptr;
int32_t g_uses = 0;

// Room that guarantees at least one decoded frame per call (1152 stereo samples are 4608).
constexpr int32_t DecodeRoom = 8192;

} // namespace

TMpg123* TMpg123::AddUse() {
    std::lock_guard<std::recursive_mutex> hold(Mpg123Lock());
    if (!g_shared) {
        mpg123_init();
        g_shared = new TMpg123;
    }
    ++g_uses;
    return g_shared;
}

void TMpg123::ReleaseUse() {
    std::lock_guard<std::recursive_mutex> hold(Mpg123Lock());
    if (g_uses > 0 && --g_uses == 0)
        FreeAndNil(g_shared);
}

int32_t TMpg123::UseCount() {
    std::lock_guard<std::recursive_mutex> hold(Mpg123Lock());
    return g_uses;
}

TMpg123::TState TMpg123::Init() {
    std::lock_guard<std::recursive_mutex> hold(Mpg123Lock());
    int error = 0;
    mpg123_handle* h = mpg123_new(nullptr, &error);
    if (!h)
        return nullptr;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Seeks feed the decoder from a frame in the middle: no encoder-delay trimming.
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_format_none(h);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(h) != MPG123_OK) {
        mpg123_delete(h);
        return nullptr;
    }
    return h;
}

void TMpg123::Exit(TState state) {
    if (!state)
        return;
    std::lock_guard<std::recursive_mutex> hold(Mpg123Lock());
    mpg123_delete(static_cast<mpg123_handle*>(state));
}

int32_t TMpg123::Decode(TState state, const uint8_t* input, int32_t inputCount, uint8_t* output,
                        int32_t outputCapacity, int32_t& produced) {
    produced = 0;
    if (!state || outputCapacity <= 0)
        return -1;
    std::lock_guard<std::recursive_mutex> hold(Mpg123Lock());
    size_t done = 0;
    int r = mpg123_decode(static_cast<mpg123_handle*>(state), input,
                          input ? size_t(std::max(inputCount, 0)) : 0, output,
                          size_t(outputCapacity), &done);
    produced = static_cast<int32_t>(std::min<size_t>(done, size_t(outputCapacity)));
    // Samples delivered count as a frame, whatever else the call reports; the next call
    // then reports the need for input.
    if (produced > 0 || r == MPG123_OK || r == MPG123_NEW_FORMAT)
        return 0;
    if (r == MPG123_NEED_MORE)
        return 1;
    return -1;
}

TMpegConverter::TMpegConverter() : m_mpg(TMpg123::AddUse()) {
    ChunkBytes = 4096;
}

TMpegConverter::~TMpegConverter() {
    m_mpg->Exit(DecoderState);
    DecoderState = nullptr;
    TMpg123::ReleaseUse();
}

bool TMpegConverter::Open(const TMediaInfo& info) {
    if (!info.IsVbr && info.FrameBytes > 0)
        ChunkBytes = std::min(6 * info.FrameBytes, 4096);
    if (!TWavConverter::Open(info))
        return false;
    Decoded.Format = info.Format;
    Decoded.EnsureFree(ChunkBytes);
    // Layer I is probed but not played: the first frame tells.
    uint8_t b[4];
    if (Stream) {
        int64_t back = StreamWrapper().Position(Stream);
        StreamWrapper().Seek(Stream, 0, info.DataOffset);
        int32_t got = StreamWrapper().Read(Stream, b, 4);
        StreamWrapper().Seek(Stream, 0, back);
        m_layerOne = got == 4 && IsMpegFrameHeader(b) && ParseMpegHeader(b).Layer == 3;
    }
    // The base open's seek made the decoder state already, unless it had nothing to seek.
    if (!DecoderState)
        DecoderState = m_mpg->Init();
    return true;
}

bool TMpegConverter::ReadInput() {
    const int32_t before = Input.Used();
    if (!TWavConverter::ReadInput())
        return false;
    const int32_t fresh = Input.Used() - before;
    int32_t valid = MpegResyncBuffer(Info, Stream, Input.Data() + before, NextHeader, fresh);
    Input.Truncate(before + valid);
    return true;
}

bool TMpegConverter::DecodeStep() {
    if (m_layerOne || !DecoderState)
        return false;
    int32_t produced = 0;
    int32_t r;
    Decoded.EnsureFree(DecodeRoom);
    try {
        r = m_mpg->Decode(DecoderState, Input.Data(), Input.Used(), Decoded.FreeStart(),
                          Decoded.FreeSpace(), produced);
    } catch (...) {
        r = 0;
        produced = 0;
    }
    if (r == 0)
        Decoded.Commit(produced);
    Input.Clear();
    // The decoder may hold several frames of what it was fed; a call that delivers nothing
    // twice in a row ends the step, so a decoder that keeps answering 0 cannot spin.
    int32_t idle = produced > 0 ? 0 : 1;
    while (r == 0 && idle < 2) {
        if (!Decoded.EnsureFree(DecodeRoom))
            break;
        r = m_mpg->Decode(DecoderState, nullptr, 0, Decoded.FreeStart(), Decoded.FreeSpace(),
                          produced);
        if (r == 0)
            Decoded.Commit(produced);
        idle = produced > 0 ? 0 : idle + 1;
    }
    return Decoded.Used() > 0;
}

bool TMpegConverter::Decode(TLocalBuffer&) {
    if (!DecodeStep())
        return false;
    return TWavConverter::Decode(Decoded);
}

void TMpegConverter::Seek(uint32_t ms) {
    if (MediaInfo.Format.AvgBytesPerSec == 0 || !Stream)
        return;
    m_mpg->Exit(DecoderState);
    DecoderState = nullptr;
    const uint32_t lead = std::min<uint32_t>(ms, 100);
    TMpegInfo fresh;
    int32_t correction = MpegSeekToTime(fresh, Stream, ms - lead, MediaInfo);
    Input.Clear();
    Decoded.Clear();
    Output.Clear();
    NextHeader = 0;
    DecoderState = m_mpg->Init();
    // The position reached lies correction ms before the time asked for (after, when the
    // correction is negative): drop what lies between it and ms.
    const int64_t dropMs = std::max<int64_t>(int64_t(lead) + correction, 0);
    const TWaveFormat& f = MediaInfo.Format;
    const int64_t bytes = dropMs * f.SamplesPerSec / 1000 * f.BlockAlign;
    const int32_t drop = static_cast<int32_t>(std::min<int64_t>(bytes, MaxLocalBufferBytes / 2));
    for (int i = 0; i < 11 && Output.Used() < drop; ++i)
        Fill(static_cast<int32_t>(f.AvgBytesPerSec / 10));
    Output.Consume(drop);
}
