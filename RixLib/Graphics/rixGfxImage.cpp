#include "RixLib/Graphics/rixGfxImage.h"

#include "RixLib/Graphics/rixBmpReader.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrZlibUnpack.h"
#include "RixLib/rixNumberText.h"
#include "RixLib/rixUTF8.h"

#include <algorithm>
#include <cstring>
#include <limits>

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
    m_compressed.reset();
    m_store.Reset();
    TCommonObject::Dispose();
}

void TGfxImage::ClearFields() {
    if (m_fields)
        m_fields->ClearBuckets(true);
}

bool TGfxImage::LoadFromStream(TStream* stream, const WideString& name, bool headerOnly) {
    int64_t start = stream->Position();
    auto parse = [&]() -> bool {
        ClearFields();
        m_compressed.reset();
        m_store.Reset();
        if (!IsGfxSignature(stream))
            return false;
        uint8_t countBytes[2];
        if (stream->ReadData(countBytes, 2) != 2)
            return false;
        int32_t count = countBytes[0] | (countBytes[1] << 8);
        for (int32_t i = 0; i < count; ++i) {
            WideString field, value;
            if (!ReadGfxString(stream, field) || !ReadGfxString(stream, value))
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
        if (!headerOnly) {
            int64_t size = stream->Size();
            int64_t rest = size - stream->Position();
            if (size < 0 || rest < 0)
                return false;
            TOwned<TMemoryStream> compressed(new TMemoryStream);
            if (compressed->CopyFrom(stream, rest) != rest)
                return false;
            m_compressed = std::move(compressed);
        }
        m_format = PixelFormatA8R8G8B8();
        m_name = name;
        return true;
    };
    bool ok = false;
    try {
        ok = parse();
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        m_compressed.reset();
        try {
            stream->SetPosition(start);
        } catch (...) {
        }
    }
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

TBitmap* TGfxImage::GetBitmap() {
    if (m_compressed) {
        TOwned<TMemoryStream> compressed = std::move(m_compressed);
        try {
            compressed->SetPosition(0);
            TOwned<TMemoryStream> inflated(new TMemoryStream);
            TOwned<TInflator> inflator(new TInflator);
            inflator->Inflate(compressed.get(), inflated.get(), GfxInflateLimit(m_width, m_height));
            compressed.reset();
            inflated->SetPosition(0);
            // The BMP's own size counts for the pixels, whatever the header said.
            TOwned<TDirectBitmap> bitmap = LoadBmp(inflated.get());
            if (bitmap) {
                TOwned<TSysDirectWrapper> view(new TSysDirectWrapper(bitmap.get(), true));
                bitmap.release();
                m_store = TRef<TBitmapStore>::Adopt(
                    new TWrapperBitmapStore(m_name, nullptr, nullptr, true, view.get()));
                view.release();
            }
        } catch (...) {
            m_store.Reset();
        }
    }
    if (!m_store)
        return nullptr;
    return m_store->GetLevel(0, nullptr, nullptr);
}

// ---- TGfxBitmapStore -------------------------------------------------------------------------

TGfxBitmapStore::TGfxBitmapStore(TGfxImage* image, const WideString& name, THookFactory hookFactory,
                                 void* hookData)
    : TSysBitmapStore(name, hookFactory, hookData, PixelFormatA8R8G8B8(), image->Width(),
                      image->Height()),
      m_image(image) {}

void TGfxBitmapStore::Dispose() {
    FreeAndNil(m_image);
    TSysBitmapStore::Dispose();
}

void TGfxBitmapStore::LoadLevel(int32_t index, TMipLevelRecord& level) {
    level = TMipLevelRecord{};
    if (index == 0 && m_image) {
        level.Bitmap = m_image->GetBitmap();
        level.Owned = false;
        level.Index = 0;
    }
}

TRef<TBitmapStore> LoadGfxStore(TStream* stream, const WideString& name, THookFactory hookFactory,
                                void* hookData) {
    int64_t start = 0;
    try {
        start = stream->Position();
        bool signature = IsGfxSignature(stream);
        stream->SetPosition(start);
        if (!signature)
            return nullptr;
        TOwned<TGfxImage> image(new TGfxImage);
        if (!image->LoadFromStream(stream, name, false))
            return nullptr;
        TRef<TBitmapStore> store = TRef<TBitmapStore>::Adopt(
            new TGfxBitmapStore(image.get(), name, hookFactory, hookData));
        image.release();
        return store;
    } catch (...) {
    }
    try {
        stream->SetPosition(start);
    } catch (...) {
    }
    return nullptr;
}

void RegisterGfxImageLoader() {
    RegisterImageLoader(LoadGfxStore, {u".rixgfx", u".bmp", u".dib", u".png", u".gif"});
}
