// A file held in memory that can be opened again: every stream it hands out reads the bytes
// the file held when that stream was opened, through a position of its own, and answers an
// opener that opens the file again. The bytes can be replaced (a file rewritten or cut short)
// or the file removed between opens, its device made to fail (streams that report the whole
// size but stop reading early), and the opens, the reads and the bytes read are counted. For
// readers that keep only an opener and read their data again later. Header only; platform-neutral;
// any thread.
#pragma once

#include "RixLib/rixStreams.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

class TReopenableBytes {
public:
    using TBytes = std::vector<uint8_t>;

    explicit TReopenableBytes(TBytes bytes)
        : m_file(std::make_shared<TFile>(std::make_shared<const TBytes>(std::move(bytes)))) {}

    // What the next opens read; streams already open keep the bytes they had.
    void Replace(TBytes bytes) {
        std::lock_guard<std::mutex> lock(m_file->Lock);
        m_file->Bytes = std::make_shared<const TBytes>(std::move(bytes));
    }
    // The file is gone: the next opens answer nullptr.
    void Remove() {
        std::lock_guard<std::mutex> lock(m_file->Lock);
        m_file->Bytes.reset();
    }
    // A failing device: streams opened from now on read no byte at or after `upTo`, though
    // they report the whole size.
    void StopReadsAt(int64_t upTo) { m_file->ReadableUpTo = upTo; }
    int Opens() const { return m_file->Opens.load(); }
    // The bytes every stream of the file has read so far, and the reads that gave any.
    int64_t BytesRead() const { return m_file->BytesRead.load(); }
    int64_t Reads() const { return m_file->Reads.load(); }

    TOwned<TStream> Open() const { return OpenFile(m_file); }
    TStreamOpener Opener() const {
        return [file = m_file] { return OpenFile(file); };
    }

private:
    struct TFile {
        explicit TFile(std::shared_ptr<const TBytes> bytes) : Bytes(std::move(bytes)) {}
        std::mutex Lock;
        std::shared_ptr<const TBytes> Bytes;
        std::atomic<int> Opens{0};
        std::atomic<int64_t> ReadableUpTo{INT64_MAX};
        std::atomic<int64_t> BytesRead{0};
        std::atomic<int64_t> Reads{0};
    };

    // Read-only: writes move nothing and the size cannot change.
    class TView : public TStream {
    public:
        TView(std::shared_ptr<TFile> file, std::shared_ptr<const TBytes> bytes)
            : m_file(std::move(file)), m_bytes(std::move(bytes)),
              m_readableUpTo(m_file->ReadableUpTo.load()) {}
        int64_t GetPosition() override { return m_position; }
        void SetPosition(int64_t position) override {
            m_position = std::clamp<int64_t>(position, 0, GetSize());
        }
        int64_t GetSize() override { return int64_t(m_bytes->size()); }
        void SetSize(int64_t) override { throw EStreamError("read-only"); }
        int32_t Read(std::span<uint8_t> array, int32_t count, int32_t offset) override {
            if (offset < 0 || count <= 0 || size_t(offset) >= array.size())
                return 0;
            const int64_t n = std::min<int64_t>({int64_t(count), int64_t(array.size()) - offset,
                                                 std::min(GetSize(), m_readableUpTo) - m_position});
            if (n <= 0)
                return 0;
            std::memcpy(array.data() + offset, m_bytes->data() + m_position, size_t(n));
            m_position += n;
            m_file->BytesRead += n;
            ++m_file->Reads;
            return int32_t(n);
        }
        int32_t Write(std::span<const uint8_t>, int32_t, int32_t) override { return 0; }
        TStreamOpener Opener() const override {
            return [file = m_file] { return OpenFile(file); };
        }

    private:
        std::shared_ptr<TFile> m_file;
        std::shared_ptr<const TBytes> m_bytes;
        int64_t m_readableUpTo;
        int64_t m_position = 0;
    };

    static TOwned<TStream> OpenFile(const std::shared_ptr<TFile>& file) {
        ++file->Opens;
        std::shared_ptr<const TBytes> bytes;
        {
            std::lock_guard<std::mutex> lock(file->Lock);
            bytes = file->Bytes;
        }
        if (!bytes)
            return nullptr;
        return TOwned<TStream>(new TView(file, std::move(bytes)));
    }

    std::shared_ptr<TFile> m_file;
};
