#include "RixLib/Graphics/rixGfxImage.h"

#include "RixLib/Graphics/rixBmpReader.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrZLib.h"
#include "RixLib/rixNumberText.h"
#include "RixLib/rixStreamUtils.h"
#include "RixLib/rixUTF8.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>

namespace {

// Room for the BMP's own headers beside the pixels: file header, info header and a full
// colour table. Rows never take more than 4 bytes per pixel, padding included.
constexpr int64_t GfxHeaderAllowance = 14 + 40 + 1024;

} // namespace

int64_t GfxInflateLimit(int32_t width, int32_t height) {
    int64_t pixels = width > 0 && height > 0 ? int64_t(width) * int64_t(height) : 0;
    return std::min(pixels, BmpMaxPixels) * 4 + GfxHeaderAllowance;
}

bool IsGfxSignature(TStream* stream) {
    uint8_t bytes[4];
    return stream->ReadData(bytes, 4) == 4 && std::memcmp(bytes, "RXGF", 4) == 0;
}

bool ReadGfxString(TStream* stream, WideString& text) {
    uint8_t length[2];
    if (stream->ReadData(length, 2) != 2)
        return false;
    int32_t count = length[0] | (length[1] << 8);
    AnsiString bytes(size_t(count), '\0');
    if (count > 0 && stream->ReadData(bytes.data(), count) != count)
        return false;
    try {
        text = UTF8ToWide(bytes);
    } catch (const EInvalidUTF8Char&) {
        return false;
    }
    return true;
}

// ---- TGfxImage -------------------------------------------------------------------------------

TGfxImage::TGfxImage() : m_fields(new THashList(251)) {}

void TGfxImage::Dispose() {
    ClearFields();
    m_fields.reset();
    TCommonObject::Dispose();
}

void TGfxImage::ClearFields() {
    if (m_fields)
        m_fields->ClearBuckets(true);
    m_header.clear();
}

bool TGfxImage::LoadFromStream(TStream* stream, const WideString& name) {
    int64_t start = stream->Position();
    // The header is read through a forward stream that keeps its bytes and ends at the bound:
    // a field that would reach past it reads short, and nothing beyond the bound is inflated.
    TForwardStream reader(stream, GfxMaxHeaderBytes, GfxMaxHeaderBytes);
    auto parse = [&]() -> bool {
        ClearFields();
        if (!IsGfxSignature(&reader))
            return false;
        uint8_t countBytes[2];
        if (reader.ReadData(countBytes, 2) != 2)
            return false;
        int32_t count = countBytes[0] | (countBytes[1] << 8);
        for (int32_t i = 0; i < count; ++i) {
            WideString field, value;
            if (!ReadGfxString(&reader, field) || !ReadGfxString(&reader, value))
                return false;
            TOwned<TFieldValue> entry(new TFieldValue(std::move(value)));
            if (m_fields->Ensure(field)->Add(entry.get()) < 0)
                return false;
            entry.release();
        }
        if (!GetFieldText(u"File", m_file) || !GetFieldInt(u"Width", m_width) ||
            !GetFieldInt(u"Height", m_height) || !GetFieldInt(u"OriginalSize", m_originalSize))
            return false;
        // The size bounds how far the picture may inflate; a picture without one is not one.
        if (m_width <= 0 || m_height <= 0)
            return false;
        m_format = PixelFormatA8R8G8B8();
        m_name = name;
        const std::span<const uint8_t> head = reader.Head();
        m_header.assign(head.begin(), head.begin() + (reader.Position() - start));
        return true;
    };
    bool ok = false;
    std::exception_ptr refusal;
    try {
        ok = parse();
    } catch (const EOutOfMemory&) {
        refusal = std::current_exception();
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        try {
            stream->SetPosition(start);
        } catch (...) {
        }
    }
    if (refusal)
        std::rethrow_exception(refusal);
    return ok;
}

TFieldValue* TGfxImage::FindField(const WideString& name) {
    TKeyItem* entry = nullptr;
    if (!m_fields || !m_fields->Find(name, entry) || !entry)
        return nullptr;
    return entry->GetAs<TFieldValue>(0);
}

bool TGfxImage::GetFieldText(const WideString& name, WideString& text) {
    TFieldValue* field = FindField(name);
    if (!field)
        return false;
    text = field->Value;
    return true;
}

bool TGfxImage::GetFieldInt(const WideString& name, int32_t& value) {
    TFieldValue* field = FindField(name);
    if (!field || field->Value.empty())
        return false;
    int32_t parsed = 0;
    if (TryTextToInt(field->Value, parsed) != 0)
        return false;
    value = parsed;
    return true;
}

// ---- TGfxBitmapStore -------------------------------------------------------------------------

struct TGfxBitmapStore::TPayload {
    TStreamOpener Opener;        // empty when the compressed bytes are held
    int64_t HeaderStart = 0;     // where "RXGF" stands in the stream the opener opens
    int64_t StreamSize = -1;     // that stream's size at loading; -1 when it was not known
    TOwned<TMemoryStream> Bytes; // without an opener: the compressed BMP
    TPictureCharge Charge;       // what Bytes holds of the picture memory
};

namespace {

// Whether the stream holds the bytes from its position on.
bool HoldsBytes(TStream* stream, const std::vector<uint8_t>& bytes) {
    uint8_t block[4096];
    for (size_t at = 0; at < bytes.size();) {
        const int32_t n = int32_t(std::min(bytes.size() - at, sizeof block));
        if (stream->ReadData(block, n) != n || std::memcmp(block, bytes.data() + at, size_t(n)))
            return false;
        at += size_t(n);
    }
    return true;
}

} // namespace

TGfxBitmapStore::TGfxBitmapStore(TGfxImage* image, const WideString& name, THookFactory hookFactory,
                                 void* hookData, std::unique_ptr<TPayload> payload)
    : TSysBitmapStore(name, hookFactory, hookData, PixelFormatA8R8G8B8(), image->Width(),
                      image->Height()),
      m_image(image), m_payload(std::move(payload)) {}

TGfxBitmapStore::~TGfxBitmapStore() = default;

void TGfxBitmapStore::Dispose() {
    TSysBitmapStore::Dispose();
    m_payload.reset(); // the compressed bytes' charge, or the opener's hold on the source
    FreeAndNil(m_image);
}

void TGfxBitmapStore::Fail(const std::string& reason) {
    m_damage = "GFX picture \"" + WideToUTF8(Name()) + "\": " + reason;
    m_payload.reset(); // nothing more will be made of it
    throw EGfxPictureDamaged(m_damage);
}

TOwned<TSysBitmap> TGfxBitmapStore::MakeLevel(int32_t index) {
    TPayload& payload = *m_payload;
    TOwned<TStream> opened;
    TStream* compressed = payload.Bytes.get();
    if (payload.Opener) {
        opened = payload.Opener();
        if (!opened)
            Fail("the data is gone");
        if (opened->Size() != payload.StreamSize)
            Fail("the data changed since it was loaded");
        opened->SetPosition(payload.HeaderStart);
        if (!HoldsBytes(opened.get(), m_image->HeaderBytes()))
            Fail("the data changed since it was loaded");
        compressed = opened.get();
    } else {
        compressed->SetPosition(0);
    }
    // Data of unknown size (an entry inflating as it is read) goes through a forward stream:
    // the inflater gives back what it read past the deflate data's end, a seek back that the
    // forward stream only notes.
    std::optional<TForwardStream> forward;
    if (compressed->Size() < 0)
        compressed = &forward.emplace(compressed, 0);
    // ReadBmpLevel reads no further than the BMP reaches, within the limit: the inflater
    // itself needs no bound.
    TInflateStream inflated(compressed, -1);
    return ReadBmpLevel(
        &inflated, index, GfxInflateLimit(m_image->Width(), m_image->Height()),
        [this](float fraction, const TBitmap* level) { return DoProgress(fraction, level); });
}

void TGfxBitmapStore::LoadLevel(int32_t index, TMipLevelRecord& level) {
    level = TMipLevelRecord{};
    if (index < 0)
        return;
    if (!m_damage.empty())
        throw EGfxPictureDamaged(m_damage);
    TOwned<TSysBitmap> made;
    try {
        made = MakeLevel(index);
    } catch (const EGfxPictureDamaged&) {
        throw;
    } catch (const EOutOfMemory&) {
        throw; // the picture memory's refusal among them: made when there is room
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const EAbort&) {
        throw; // stopped: made at the next request
    } catch (const EZDecompressionError& e) {
        Fail("its deflate data is damaged (" + e.Message() + ")");
    } catch (const Exception& e) {
        Fail(e.Message());
    } catch (const std::exception& e) {
        Fail(e.what());
    }
    level = TMipLevelRecord{made.release(), true, index};
    DoProgress(1.0f, level.Bitmap);
}

TRef<TBitmapStore> LoadGfxStore(TStream* stream, const WideString& name, THookFactory hookFactory,
                                void* hookData) {
    int64_t start = 0;
    auto restore = [&] {
        try {
            stream->SetPosition(start);
        } catch (...) {
        }
    };
    try {
        start = stream->Position();
        bool signature = IsGfxSignature(stream);
        stream->SetPosition(start);
        if (!signature)
            return nullptr;
        TOwned<TGfxImage> image(new TGfxImage);
        if (!image->LoadFromStream(stream, name))
            return nullptr;
        auto payload = std::make_unique<TGfxBitmapStore::TPayload>();
        payload->HeaderStart = start;
        payload->StreamSize = stream->Size();
        payload->Opener = stream->Opener();
        if (!payload->Opener) {
            // The bytes to the end are the picture; without a size there is no end to copy to.
            const int64_t rest = payload->StreamSize - stream->Position();
            if (payload->StreamSize < 0 || rest < 0) {
                restore();
                return nullptr;
            }
            payload->Charge = TPictureCharge(rest, "TGfxBitmapStore");
            payload->Bytes.reset(new TMemoryStream);
            // Sized first: grown while copying, its room would double past the charge.
            try {
                payload->Bytes->SetSize(rest);
            } catch (const EStreamError&) {
                throw EPictureMemory("TGfxBitmapStore: no room for the compressed picture");
            }
            payload->Bytes->SetPosition(0);
            if (payload->Bytes->CopyFrom(stream, rest) != rest) {
                restore();
                return nullptr;
            }
        }
        TRef<TBitmapStore> store = TRef<TBitmapStore>::Adopt(
            new TGfxBitmapStore(image.get(), name, hookFactory, hookData, std::move(payload)));
        image.release();
        return store;
    } catch (const EOutOfMemory&) {
        restore();
        throw;
    } catch (...) {
    }
    restore();
    return nullptr;
}

void RegisterGfxImageLoader() {
    RegisterImageLoader(LoadGfxStore, {u".rixgfx", u".bmp", u".dib", u".png", u".gif"});
}
