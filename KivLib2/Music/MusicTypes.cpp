/*
 * Checks and builds wave formats, rounds doubles to int32, and puts stream operations behind a
 * single lock. A plug-in's call enters through one of the callbacks, which casts the pointer back
 * to TStream and calls StreamWrapper(). The wrapper's method takes the lock with a TGuardLock,
 * acts on the stream and lets go on return or on an exception. Callers that use the wrapper
 * directly see the exceptions that the callbacks swallow.
 */
#include "KivLib2/Music/MusicTypes.h"

#include "RixLib/Win32/tyrFileStream.h"
#include "RixLib/Win32/tyrFileUtils.h"

#include <cmath>

bool IsPlayableFormat(const TWaveFormat& format) {
    if (format.Channels == 0 || format.Channels > 2)
        return false;
    if (format.SamplesPerSec < MinPlayableRate || format.SamplesPerSec > MaxPlayableRate)
        return false;
    if (format.BlockAlign == 0 || format.AvgBytesPerSec < MinPlayableAvgBytes)
        return false;
    if (format.FormatTag == WaveFormatPcm) {
        if (format.BitsPerSample != 8 && format.BitsPerSample != 16)
            return false;
    }
    return true;
}

int32_t RoundHalfEven(double x) {
    // NaN compares false with both limits below, so without this test it would reach the cast,
    // whose result is then undefined.
    if (!(x == x))
        return 0;
    if (x >= 2147483647.0)
        return INT32_MAX;
    if (x <= -2147483648.0)
        return INT32_MIN;
    // Relies on the default floating-point rounding mode, in which ties go to the even neighbour:
    // 2.5 gives 2 and 3.5 gives 4.
    return static_cast<int32_t>(std::nearbyint(x));
}

TWaveFormat Pcm16Format(uint16_t channels, uint32_t rate) {
    TWaveFormat f;
    f.FormatTag = WaveFormatPcm;
    f.Channels = channels;
    f.SamplesPerSec = rate;
    f.BlockAlign = static_cast<uint16_t>(channels * 2);
    f.AvgBytesPerSec = f.BlockAlign * rate;
    f.BitsPerSample = 16;
    f.ExtraSize = 0;
    return f;
}

namespace {

// Holds the guard's lock for one call.
class TGuardLock {
public:
    explicit TGuardLock(TStreamWrapper& w) : m_lock(w.Lock()) { m_lock.Enter(); }
    ~TGuardLock() { m_lock.Leave(); }
    TGuardLock(const TGuardLock&) = delete;
    TGuardLock& operator=(const TGuardLock&) = delete;

private:
    TCriticalSection& m_lock;
};

} // namespace

TStream* TStreamWrapper::Open(void* owner, const WideString& name, TStreamOpenHandler handler) {
    TGuardLock hold(*this);
    // The handler runs with the lock held, so a slow open holds up access to other streams too.
    if (handler)
        return handler(owner, name);
    return TFileStream::CreateOpen(name, FileOpenExisting, FileShareRead, FileGenericRead)
        .release();
}

void TStreamWrapper::Close(void* owner, TStream* stream, TStreamCloseHandler handler) {
    TGuardLock hold(*this);
    if (handler)
        handler(owner, stream);
    else
        FreeObject(stream);
}

int64_t TStreamWrapper::Position(TStream* stream) {
    TGuardLock hold(*this);
    return stream->Position();
}

int64_t TStreamWrapper::Seek(TStream* stream, int32_t origin, int64_t offset) {
    TGuardLock hold(*this);
    switch (origin) {
    case 0:
        stream->SetPosition(offset);
        break;
    case 1:
        stream->SetPosition(stream->Position() + offset);
        break;
    case 2:
        // The offset counts back from the end: size 1000 and offset 100 give position 900.
        stream->SetPosition(stream->Size() - offset);
        break;
    default:
        stream->SetPosition(0);
        AssertFailed("Invalid seek origin");
    }
    // Read back from the stream rather than computed, so the caller learns where the stream
    // stands.
    return stream->Position();
}

int32_t TStreamWrapper::Read(TStream* stream, void* buffer, int32_t count) {
    TGuardLock hold(*this);
    if (count <= 0)
        return 0;
    return stream->ReadData(buffer, count);
}

int64_t TStreamWrapper::Size(TStream* stream) {
    TGuardLock hold(*this);
    return stream->Size();
}

TStreamWrapper& StreamWrapper() {
    // A heap object that is not deleted, so a callback running late in shutdown still finds a live
    // lock.
    static TStreamWrapper* wrapper = new TStreamWrapper;
    return *wrapper;
}

namespace {

// A plug-in's C frames must never see a C++ exception: a failing stream reads nothing and
// answers -1 for positions and sizes.
int64_t KIV_CDECL CallbackRead(void* stream, void* buffer, int32_t count) {
    try {
        return StreamWrapper().Read(static_cast<TStream*>(stream), buffer, count);
    } catch (...) {
        return 0;
    }
}

int64_t KIV_CDECL CallbackPosition(void* stream) {
    try {
        return StreamWrapper().Position(static_cast<TStream*>(stream));
    } catch (...) {
        return -1;
    }
}

int64_t KIV_CDECL CallbackSeek(void* stream, int32_t offset, int32_t origin) {
    try {
        // The callback takes offset before origin, the wrapper origin before offset; both are
        // integers, so a mix-up would compile.
        return StreamWrapper().Seek(static_cast<TStream*>(stream), origin, offset);
    } catch (...) {
        return -1;
    }
}

int64_t KIV_CDECL CallbackSize(void* stream) {
    try {
        return StreamWrapper().Size(static_cast<TStream*>(stream));
    } catch (...) {
        return -1;
    }
}

const TDecoderStreamCallbacks g_callbacks{&CallbackRead, &CallbackPosition, &CallbackSeek,
                                          &CallbackSize};

} // namespace

const TDecoderStreamCallbacks* DecoderStreamCallbacks() {
    return &g_callbacks;
}
