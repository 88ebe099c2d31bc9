// The GFX picture container: the signature "RXGF", a count of named UTF-8 text fields ("File",
// "Width", "Height" and "OriginalSize" required) and a raw-deflated BMP to the end of the data.
// TGfxImage parses the header, TGfxBitmapStore makes the picture's levels from the compressed
// BMP as it is inflated, and LoadGfxStore is its picture decoder. Platform-neutral. Writing
// containers is left out.
#pragma once

#include "RixLib/Graphics/rixBitmaps.h"
#include "RixLib/Graphics/rixImages.h"
#include "RixLib/Graphics/rixPictureMemory.h"
#include "RixLib/Win32/tyrTypes.h"
#include "RixLib/rixHashLists.h"
#include "RixLib/rixStreams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// The most bytes a container's header may take, signature and fields: a real header is a few
// hundred bytes. A longer one is damage, declined once that many bytes were read; the bound
// also keeps a header within the first bytes any forward stream keeps.
constexpr int64_t GfxMaxHeaderBytes = 64 * 1024;

// The most bytes a picture's deflated BMP may inflate to: its header's pixels, but never more
// than the BMP reader takes, at 4 bytes a pixel (row padding included) plus the BMP headers.
// Sides of 0 or less give the headers' room only.
int64_t GfxInflateLimit(int32_t width, int32_t height);

// A GFX picture whose compressed BMP cannot give a picture: damaged deflate data, a BMP the
// reader declines, data that ends early, or a source that changed or went since loading. The
// message names the picture and says why. Neither a stop nor a want of memory: the picture is
// left out for good.
RIX_DECLARE_EXCEPTION(EGfxPictureDamaged, TCommonException)

// The parsed container header. Used by one thread at a time.
class TGfxImage : public TCommonObject {
public:
    TGfxImage();
    // Frees the fields.
    void Dispose() override;

    // Reads the container's header from the stream's position, leaving the stream at the
    // compressed picture, which it does not read. False for anything that is not a complete
    // header within GfxMaxHeaderBytes with the four required fields, integer "Width", "Height"
    // and "OriginalSize", and "Width" and "Height" above 0; the stream is then back where it
    // was, and no more than GfxMaxHeaderBytes of it were read. An EOutOfMemory the stream
    // raises (an inflater short of memory) passes on, the stream back where it was: the
    // header may be read once memory is there.
    bool LoadFromStream(TStream* stream, const WideString& name);

    // The first value given for the name; nullptr when missing.
    TFieldValue* FindField(const WideString& name);
    bool GetFieldText(const WideString& name, WideString& text);
    // False when missing or not a decimal integer.
    bool GetFieldInt(const WideString& name, int32_t& value);

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    const WideString& FileName() const { return m_file; }
    int32_t OriginalSize() const { return m_originalSize; }
    TCommonPixelFormat* PixelFormat() const { return m_format; }
    const WideString& Name() const { return m_name; }
    // The header's bytes as they were read, "RXGF" to the last field: what the data must
    // still hold when it is read again.
    const std::vector<uint8_t>& HeaderBytes() const { return m_header; }

private:
    void ClearFields();

    TOwned<THashList> m_fields;
    int32_t m_width = 0;
    int32_t m_height = 0;
    WideString m_file;
    int32_t m_originalSize = 0;
    TCommonPixelFormat* m_format = nullptr;
    WideString m_name;
    std::vector<uint8_t> m_header;
};

// A store over one TGfxImage (owned) and the way to its compressed BMP: its facts are the
// opened name, "Width" x "Height" and "A8R8G8B8". Every level is made on its first request,
// under the store's lock, by inflating the BMP as it is read and halving its rows as they come
// (ReadBmpLevel), within GfxInflateLimit of the header's size: level 0 is the BMP read whole,
// in its own size and format; level n >= 1 is level 0 converted to "A8R8G8B8" and halved n
// times. No whole inflated copy is made, and no level 0 unless it is asked. The BMP is
// inflated as far as it reaches and no further: whatever follows it, inside the deflate data
// or after it, is never read.
//
// Over a stream that can be opened again the store keeps the opener, where the header stands
// and its bytes, and the stream's size when it was known; each level opens the data again,
// finds the same header there and inflates what follows. Over any other stream it keeps the
// compressed bytes, charged to the picture memory while the store lives.
//
// GetLevel raises EPictureMemory when the memory refuses the level, EZOutOfMemory when the
// inflater's own memory fails, and EAbort when the progress method says stop: the level is
// left empty and a later GetLevel makes it. It
// raises EGfxPictureDamaged for damage (see there), and from then on every GetLevel of any
// level raises the same at once, without reading again; the compressed bytes are let go.
class TGfxBitmapStore : public TSysBitmapStore {
public:
    struct TPayload; // where the compressed BMP is

    TGfxBitmapStore(TGfxImage* image, const WideString& name, THookFactory hookFactory,
                    void* hookData, std::unique_ptr<TPayload> payload);
    ~TGfxBitmapStore() override;
    void Dispose() override;
    void LoadLevel(int32_t index, TMipLevelRecord& level) override;
    bool MakesLevelsOnDemand() const override { return true; }

    TGfxImage* Image() const { return m_image; }

private:
    // The level's bitmap, made from the compressed BMP; raises what ReadBmpLevel raises and
    // EGfxPictureDamaged for a source that changed or went.
    TOwned<TSysBitmap> MakeLevel(int32_t index);
    [[noreturn]] void Fail(const std::string& reason);

    TGfxImage* m_image;
    std::unique_ptr<TPayload> m_payload;
    std::string m_damage; // the message every GetLevel raises once the picture proved damaged
};

// The picture decoder (TImageDecoder): reads the header only and answers a store for data
// with the signature; nullptr with the stream's position restored for anything else, a
// damaged header, or data after the header that can neither be opened again nor be copied
// (a stream of unknown size). Over a stream that cannot be opened again it copies the
// compressed bytes, charged first, and raises EPictureMemory (the position restored) when
// the memory refuses them. An EOutOfMemory the stream raises (an inflater short of memory)
// passes on, the position restored. Raises nothing else.
TRef<TBitmapStore> LoadGfxStore(TStream* stream, const WideString& name, THookFactory hookFactory,
                                void* hookData);

// Appends LoadGfxStore to the picture-loader registry for ".rixgfx", ".bmp", ".dib", ".png" and
// ".gif". Called once at start-up, before any other picture decoder registers.
void RegisterGfxImageLoader();
