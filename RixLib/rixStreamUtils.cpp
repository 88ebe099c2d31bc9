/*
 * Each adaptor wraps a source stream and moves bytes between it and the caller's array. The
 * partial stream checks the caller's range in Transfer, then runs steps through a small lambda
 * that calls the source, or copies from a read-ahead buffer when a callback is set. The crypt
 * stream holds no position and asks the source where it stands before each transfer to find the
 * key byte. The forward stream serves a read from its kept head first, then has Place bring the
 * source to the position and Take fetch the bytes.
 */
#include "RixLib/rixStreamUtils.h"

#include <algorithm>
#include <cstring>

namespace {

// Also the size of one read-ahead refill, whatever step the callback asked for.
constexpr int32_t kPlainStep = 32768;
// Small enough that the load callback runs often while a picture streams in.
constexpr int32_t kCallbackStep = 256;

} // namespace

// ---- TPartialStream ----

TPartialStream::TPartialStream(TStream* source, bool ownsSource, int64_t start, int64_t size)
    : m_source(source), m_ownsSource(ownsSource), m_start(start), m_size(size) {
    Assert(source != nullptr, "Partial stream without a source");
    // A source that reports a negative size admits no window, not even an empty one at 0.
    int64_t sourceSize = source->GetSize();
    // Compared without forming start + size, which may not fit in 64 bits.
    bool inside = start >= 0 && size >= 0 && start <= sourceSize && size <= sourceSize - start;
    if (!inside) {
        // The destructor does not run for an object whose constructor throws, so an owned source
        // has to be freed here.
        if (ownsSource)
            FreeAndNil(m_source);
        throw EStreamError("Insufficient Source Size");
    }
    m_step = kPlainStep;
    m_stepBuffer.resize(static_cast<size_t>(m_step));
}

void TPartialStream::Dispose() {
    if (m_ownsSource)
        FreeAndNil(m_source);
    TStream::Dispose();
}

void TPartialStream::SetProgressCallback(int32_t step, TPartialStreamCallback callback) {
    m_callback = std::move(callback);
    m_step = m_callback ? std::clamp(step, 1, kCallbackStep) : kPlainStep;
    // CopyFrom reads up to m_step bytes into this buffer, so its size must change together with
    // the step.
    m_stepBuffer.assign(static_cast<size_t>(m_step), 0);
    m_aheadCount = 0;
}

void TPartialStream::SetPosition(int64_t position) {
    if (position < 0)
        throw EStreamError("Incorrect Position");
    m_position = position;
}

void TPartialStream::SetSize(int64_t) {
    throw EStreamError("Stream Cannot be resized");
}

void TPartialStream::PlaceSource() {
    // Only when moved: a forward-only source (an inflate stream) refuses even a seek to
    // where it stands.
    int64_t wanted = m_start + m_position;
    // Callers have checked m_position < m_size first, so the sum stays below the source size
    // measured at construction and cannot overflow.
    if (m_source->GetPosition() != wanted)
        m_source->SetPosition(wanted);
}

void TPartialStream::Progress() {
    if (m_callback)
        m_callback(this);
}

template <class TSpan, class TMove>
int32_t TPartialStream::Transfer(TSpan array, int32_t count, int32_t offset, bool place,
                                 TMove move) {
    int64_t arraySize = static_cast<int64_t>(array.size());
    if (count <= 0 || offset < 0 || offset >= arraySize || m_position >= m_size)
        return 0;
    int64_t remaining = std::min<int64_t>(count, arraySize - offset);
    int32_t moved = 0;
    // Done once, because the source advances with the loop. A callback running during a write must
    // therefore leave the source where it stands.
    if (place)
        PlaceSource();
    while (remaining > 0 && m_position < m_size) {
        // With 1,000 bytes to move and a step of 256, n is 256, 256, 256 and then 232.
        int32_t n = static_cast<int32_t>(
            std::min({m_size - m_position, remaining, static_cast<int64_t>(m_step)}));
        int32_t done = std::min(move(n, offset + moved), n);
        // Runs before m_position advances, so the callback sees the position where the step began.
        // It also runs for a step that moved nothing.
        Progress();
        if (done <= 0)
            break;
        m_position += done;
        moved += done;
        remaining -= done;
    }
    return moved;
}

int32_t TPartialStream::Read(std::span<uint8_t> array, int32_t count, int32_t offset) {
    if (!m_callback)
        return Transfer(array, count, offset, true,
                        [&](int32_t n, int32_t at) { return m_source->Read(array, n, at); });
    // The source is placed only when the buffer is refilled.
    return Transfer(array, count, offset, false, [&](int32_t n, int32_t at) {
        // A count of 0 makes this range empty, so clearing m_aheadCount is enough to force a
        // refill. Changes others make to the source show up only after a refill.
        if (m_position < m_aheadAt || m_position >= m_aheadAt + m_aheadCount) {
            // Refilled from where the window stands: others may have moved the source.
            m_ahead.resize(kPlainStep);
            PlaceSource();
            const int32_t want = int32_t(std::min<int64_t>(kPlainStep, m_size - m_position));
            m_aheadAt = m_position;
            m_aheadCount = std::clamp(m_source->Read(m_ahead, want, 0), 0, want);
            if (m_aheadCount == 0)
                return 0;
        }
        const int64_t from = m_position - m_aheadAt;
        // A step ends early at the buffer's end: at 32,700 in a buffer filled from 0, a step of
        // 256 gets 68 bytes and the next step refills.
        const int32_t got = int32_t(std::min<int64_t>(n, m_aheadCount - from));
        std::memcpy(array.data() + at, m_ahead.data() + from, size_t(got));
        return got;
    });
}

int32_t TPartialStream::Write(std::span<const uint8_t> array, int32_t count, int32_t offset) {
    // Otherwise a later read could hand out the bytes as they were before this write.
    m_aheadCount = 0;
    return Transfer(array, count, offset, true,
                    [&](int32_t n, int32_t at) { return m_source->Write(array, n, at); });
}

int64_t TPartialStream::CopyFrom(TStream* source2, int64_t count) {
    m_aheadCount = 0;
    int64_t written = 0;
    // A position beyond the window's end makes this negative, and nothing is copied.
    count = std::min(count, m_size - m_position);
    if (count <= 0)
        return 0;
    // The source is placed once for the whole copy, so reading source2 must not move it.
    PlaceSource();
    while (count > 0) {
        int32_t ask = static_cast<int32_t>(std::min<int64_t>(count, m_step));
        int32_t got = std::min(source2->Read(m_stepBuffer, ask, 0), ask);
        if (got <= 0)
            break;
        Progress();
        int32_t put = m_source->Write(std::span<const uint8_t>(m_stepBuffer.data(), got), got, 0);
        put = std::clamp(put, 0, got);
        // Advanced before the error is raised, so the position stands just after the bytes the
        // source did accept.
        m_position += put;
        written += put;
        if (put < got)
            throw EStreamWriteError();
        Progress();
        count -= got;
    }
    return written;
}

// ---- TCryptStream ----

TCryptStream::TCryptStream(TStream* source, const AnsiString& key, bool ownsSource)
    : m_source(source), m_ownsSource(ownsSource), m_key(key) {
    Assert(source != nullptr, "Crypt stream without a source");
    Assert(!key.empty(), "Crypt stream with an empty key");
}

void TCryptStream::Dispose() {
    if (m_ownsSource)
        FreeAndNil(m_source);
    TStream::Dispose();
}

void TCryptStream::Apply(uint8_t* bytes, int32_t n, int64_t sourcePosition) const {
    size_t length = m_key.size();
    int64_t keyLength = static_cast<int64_t>(length);
    // The second modulo brings a negative remainder into range: with a key of 3 bytes, position 7
    // gives 1 and position -1 gives 2. An empty key would divide by zero, hence the constructor's
    // assertion.
    size_t k = static_cast<size_t>((sourcePosition % keyLength + keyLength) % keyLength);
    for (int32_t i = 0; i < n; ++i) {
        bytes[i] ^= static_cast<uint8_t>(m_key[k]);
        if (++k == length)
            k = 0;
    }
}

int32_t TCryptStream::Read(std::span<uint8_t> array, int32_t count, int32_t offset) {
    int64_t arraySize = static_cast<int64_t>(array.size());
    Assert(offset >= 0 && offset <= arraySize, "Offset outside the array");
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, arraySize - offset));
    if (n <= 0)
        return 0;
    // Taken before the read, which moves the source past the bytes to be decoded.
    int64_t position = m_source->GetPosition();
    int32_t got = std::clamp(m_source->Read(array, n, offset), 0, n);
    Apply(array.data() + offset, got, position);
    return got;
}

int32_t TCryptStream::Write(std::span<const uint8_t> array, int32_t count, int32_t offset) {
    int64_t arraySize = static_cast<int64_t>(array.size());
    Assert(offset >= 0 && offset <= arraySize, "Offset outside the array");
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, arraySize - offset));
    if (n <= 0)
        return 0;
    // The caller's bytes are const, so they are encoded in a copy.
    std::vector<uint8_t> bytes(array.begin() + offset, array.begin() + offset + n);
    Apply(bytes.data(), n, m_source->GetPosition());
    return m_source->Write(bytes, n, 0);
}

// ---- TForwardStream ----

namespace {
// Also sets how often the step runs while bytes are skipped.
constexpr int32_t kSkipBlock = 8192;
}

TForwardStream::TForwardStream(TStream* source, int64_t headBytes, int64_t bound)
    : m_source(source), m_headBytes(std::max<int64_t>(headBytes, 0)),
      m_bound(bound < 0 ? -1 : bound) {
    Assert(source != nullptr, "Forward stream without a source");
    m_start = std::max<int64_t>(source->GetPosition(), 0);
    m_sourceAt = m_position = m_furthest = m_start;
}

TForwardStream::TForwardStream(TOwned<TStream> source, int64_t headBytes, int64_t bound)
    : TForwardStream(source.get(), headBytes, bound) {
    m_owned = std::move(source);
}

void TForwardStream::Dispose() {
    m_owned.reset();
    m_source = nullptr;
    TStream::Dispose();
}

void TForwardStream::SetPosition(int64_t position) {
    if (position < 0)
        throw EStreamSeekError("Incorrect Position");
    m_position = position;
}

void TForwardStream::SetSize(int64_t) {
    throw EStreamError("Stream Cannot be resized");
}

int32_t TForwardStream::Write(std::span<const uint8_t>, int32_t, int32_t) {
    return 0;
}

// All reading of the source goes through here, which keeps the head, m_sourceAt and m_furthest in
// agreement with it.
int32_t TForwardStream::Take(uint8_t* into, int32_t n) {
    n = int32_t(std::min<int64_t>(n, Limit() - m_sourceAt));
    if (n <= 0)
        return 0;
    const int32_t got = std::clamp(m_source->Read(std::span<uint8_t>(into, size_t(n)), n, 0), 0, n);
    // Bytes that extend the head in order are kept, also from a block that began inside it.
    const int64_t from = HeadEnd() - m_sourceAt;
    // A negative `from` means the block starts past the head's end, as after a jump in a source of
    // known size; keeping it would leave a gap. With 990 of 1,000 head bytes held, a block of 20
    // taken at 990 adds 10.
    if (from >= 0 && from < got && int64_t(m_head.size()) < m_headBytes) {
        const int64_t keep = std::min<int64_t>(got - from, m_headBytes - int64_t(m_head.size()));
        m_head.insert(m_head.end(), into + from, into + from + keep);
    }
    m_sourceAt += got;
    m_furthest = std::max(m_furthest, m_sourceAt);
    // The counters are already updated, so after an EAbort m_sourceAt still tells where the source
    // stands.
    if (m_step && !m_step())
        throw EAbort("");
    return got;
}

bool TForwardStream::Place(int64_t at) {
    if (m_sourceAt == at)
        return true;
    // Checked before the source is touched, so a position at or past the bound causes no rewind.
    if (at >= Limit())
        return false;
    // A size of 0 or more marks a source that can seek directly.
    if (m_source->GetSize() >= 0) {
        m_source->SetPosition(at);
        m_sourceAt = at;
        return true;
    }
    if (m_sourceAt > at) {
        try {
            m_source->SetPosition(0);
        } catch (const EStreamError& e) {
            throw EStreamSeekError("The stream cannot go back (" + e.Message() + ")");
        }
        // Catches a source that ignores the seek without raising.
        if (m_source->GetPosition() != 0)
            throw EStreamSeekError("The stream cannot go back");
        m_sourceAt = 0;
    }
    uint8_t skipped[kSkipBlock];
    // From 1,010 to 20,000 this takes blocks of 8,192, 8,192 and 2,606 bytes.
    while (m_sourceAt < at)
        if (Take(skipped, int32_t(std::min<int64_t>(at - m_sourceAt, kSkipBlock))) <= 0)
            return false;
    return true;
}

int32_t TForwardStream::Read(std::span<uint8_t> array, int32_t count, int32_t offset) {
    const int64_t arraySize = int64_t(array.size());
    if (count <= 0 || offset < 0 || offset >= arraySize)
        return 0;
    const int32_t want = int32_t(std::min<int64_t>(count, arraySize - offset));
    int32_t done = 0;
    if (m_position >= m_start && m_position < HeadEnd()) {
        done = int32_t(std::min<int64_t>(want, HeadEnd() - m_position));
        std::memcpy(array.data() + offset, m_head.data() + (m_position - m_start), size_t(done));
        m_position += done;
    }
    // After the first pass Place finds the source already there. If the source has moved on, a
    // read across the head's end is costly: 20 bytes at 990 with a head of 1,000 take 10 from the
    // head, then rewind and skip 1,000 bytes for the other 10.
    while (done < want && Place(m_position)) {
        const int32_t got = Take(array.data() + offset + done, want - done);
        if (got <= 0)
            break;
        m_position += got;
        done += got;
    }
    return done;
}

bool TForwardStream::Reaches(int64_t end) {
    if (end <= m_furthest)
        return true;
    const int64_t position = m_position;
    // Placing alone proves nothing, since a source of known size may be set past its end; taking
    // the byte at end - 1 does.
    const bool reached = Place(end - 1) && [&] {
        uint8_t last = 0;
        return Take(&last, 1) == 1;
    }();
    // The source stays where the probe left it, so a later read before that point and past the
    // head moves it back.
    m_position = position;
    return reached;
}
