// The GFX picture container: the signature "RXGF", a count of named UTF-8 text fields ("File",
// "Width", "Height" and "OriginalSize" required) and a raw-deflated BMP to the end of the data.
// TGfxImage parses and decodes it, TGfxBitmapStore hands it out as a picture store, and
// LoadGfxStore is its picture decoder. Platform-neutral. Writing containers is left out.
#pragma once

#include "RixLib/Graphics/rixBitmaps.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixHashLists.h"
#include "RixLib/rixStreams.h"

#include <cstdint>

// One field's value text.
class TFieldValue : public TCommonObject {
public:
    explicit TFieldValue(WideString value) : Value(std::move(value)) {}
    WideString Value;
};

// Four bytes from the stream's position; true when all came and they are "RXGF".
bool IsGfxSignature(TStream* stream);
// A 2-byte length and that many bytes of UTF-8; false on a short read or invalid UTF-8.
bool ReadGfxString(TStream* stream, WideString& text);

// The most bytes a picture's deflated BMP may inflate to: its header's pixels, but never more
// than the BMP reader takes, at 4 bytes a pixel (row padding included) plus the BMP headers.
// Sides of 0 or less give the headers' room only.
int64_t GfxInflateLimit(int32_t width, int32_t height);

// The parsed container. Used by one thread at a time (its store's lock guards it).
class TGfxImage : public TCommonObject {
public:
    TGfxImage();
    // Frees the fields and the compressed bytes and releases the decoded store.
    void Dispose() override;

    // Reads the container from the stream's position: the fields and, unless headerOnly,
    // the compressed picture (everything to the end of the stream). False for anything that
    // is not a complete header with the four required fields, integer "Width", "Height" and
    // "OriginalSize", and "Width" and "Height" above 0; the stream is then back where it was.
    bool LoadFromStream(TStream* stream, const WideString& name, bool headerOnly);

    // The first value given for the name; nullptr when missing.
    TFieldValue* FindField(const WideString& name);
    bool GetFieldText(const WideString& name, WideString& text);
    // False when missing or not a decimal integer.
    bool GetFieldInt(const WideString& name, int32_t& value);

    // The decoded level-0 bitmap, inflated and read on the first call (which frees the
    // compressed bytes, so decoding is tried once); nullptr when there is no picture or it is
    // damaged. Inflating stops at Width x Height x 4 bytes plus the BMP headers. The bitmap has
    // the BMP's own size and format and belongs to the image.
    TBitmap* GetBitmap();

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    const WideString& FileName() const { return m_file; }
    int32_t OriginalSize() const { return m_originalSize; }
    TCommonPixelFormat* PixelFormat() const { return m_format; }
    const WideString& Name() const { return m_name; }
    bool HasCompressedData() const { return m_compressed != nullptr; }

private:
    void ClearFields();

    TOwned<THashList> m_fields;
    int32_t m_width = 0;
    int32_t m_height = 0;
    WideString m_file;
    int32_t m_originalSize = 0;
    TOwned<TMemoryStream> m_compressed;
    TRef<TBitmapStore> m_store;
    TCommonPixelFormat* m_format = nullptr;
    WideString m_name;
};

// A store over one TGfxImage (owned): its facts are the opened name, "Width" x "Height" and
// "A8R8G8B8"; level 0 is the image's decoded bitmap (not owned by the level), deeper levels
// are halved. A picture whose data is damaged has no level 0.
class TGfxBitmapStore : public TSysBitmapStore {
public:
    TGfxBitmapStore(TGfxImage* image, const WideString& name, THookFactory hookFactory,
                    void* hookData);
    void Dispose() override;
    void LoadLevel(int32_t index, TMipLevelRecord& level) override;

    TGfxImage* Image() const { return m_image; }

private:
    TGfxImage* m_image;
};

// The picture decoder (TImageDecoder): a store for data with the signature, nullptr with the
// stream's position restored for anything else or a damaged header. Never raises.
TRef<TBitmapStore> LoadGfxStore(TStream* stream, const WideString& name, THookFactory hookFactory,
                                void* hookData);

// Appends LoadGfxStore to the picture-loader registry for ".rixgfx", ".bmp", ".dib", ".png" and
// ".gif". Called once at start-up, before any other picture decoder registers.
void RegisterGfxImageLoader();
