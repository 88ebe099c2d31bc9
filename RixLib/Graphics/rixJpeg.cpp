#include "RixLib/Graphics/rixJpeg.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <utility>

#include <jpeglib.h>

#include <jerror.h>

// The library reports errors through a callback that must not return. It is C code that may
// lack unwind tables, so no C++ exception may cross it: the callbacks below leave it with
// longjmp back into Guarded, and the C++ side raises once the library's frames are gone.
// Every step run under Guarded keeps only trivially destructible locals while it is inside
// the library, so nothing is skipped by the jump.

int32_t JpegScanLimit(int64_t pixels) {
    if (pixels <= 0)
        return MaxJpegScans;
    return int32_t(std::clamp<int64_t>(JpegScanBudget / pixels, MinJpegScans, MaxJpegScans));
}

namespace {

struct TJpegContext {
    jpeg_decompress_struct Info{};
    jpeg_error_mgr Error{};
    jpeg_progress_mgr ProgressMgr{};
    jpeg_source_mgr Source{};
    std::jmp_buf Jump{};
    int MessageCode = 0;
    // An exception a progress report raised inside the library, raised again outside.
    std::exception_ptr Pending;
    TJpegImage* Image = nullptr;
    TFastDIB* Target = nullptr; // the DIB ReadRows fills
    const uint8_t* Bytes = nullptr;
    size_t Count = 0;
    bool Created = false;

    TJpegContext() = default;
    TJpegContext(const TJpegContext&) = delete;
    TJpegContext& operator=(const TJpegContext&) = delete;
    ~TJpegContext() {
        if (Created)
            jpeg_destroy_decompress(&Info);
    }
};

TJpegContext* ContextOf(j_common_ptr info) {
    return static_cast<TJpegContext*>(info->client_data);
}

[[noreturn]] void ErrorExit(j_common_ptr info) {
    TJpegContext* context = ContextOf(info);
    context->MessageCode = info->err->msg_code;
    std::longjmp(context->Jump, 1);
}

void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char* buffer) {
    buffer[0] = 0;
}
void ResetErrorManager(j_common_ptr info) {
    info->err->msg_code = 0;
    info->err->num_warnings = 0;
}

// Calls the image's progress report; an exception it raises is kept and the decode left.
void ReportFromLibrary(TJpegContext* context, TProgressStage stage, int percent) {
    bool raised = false;
    try {
        context->Image->Progress(stage, uint8_t(percent), false, TRect{}, AnsiString());
    } catch (...) {
        context->Pending = std::current_exception();
        raised = true;
    }
    if (raised)
        std::longjmp(context->Jump, 2);
}

void ProgressMonitor(j_common_ptr info) {
    TJpegContext* context = ContextOf(info);
    // Called while input is absorbed too, so the scan count is checked as scans arrive.
    if (info->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(info);
        if (d->input_scan_number > JpegScanLimit(int64_t(d->image_width) * d->image_height))
            ERREXIT(info, JERR_BAD_PROGRESSION);
    }
    if (!context->Image)
        return;
    const jpeg_progress_mgr* p = info->progress;
    double done = 0;
    if (p->pass_limit > 0 && p->total_passes > 0)
        done = (double(p->pass_counter) / double(p->pass_limit) + double(p->completed_passes)) *
               100.0 / double(p->total_passes);
    int percent = int(std::clamp(done, 0.0, 100.0));
    ReportFromLibrary(context, TProgressStage::Running, percent);
}

// The source reads the kept bytes in one piece; past their end it offers an end-of-image
// marker, so a truncated file decodes as far as it goes.
void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr info) {
    static const JOCTET endOfImage[2] = {0xFF, JPEG_EOI};
    WARNMS(info, JWRN_JPEG_EOF);
    info->src->next_input_byte = endOfImage;
    info->src->bytes_in_buffer = 2;
    return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count) {
    if (count <= 0)
        return;
    jpeg_source_mgr* source = info->src;
    while (count > long(source->bytes_in_buffer)) {
        count -= long(source->bytes_in_buffer);
        FillInputBuffer(info);
    }
    source->next_input_byte += size_t(count);
    source->bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

// Runs a step of library calls; false when the library or a progress report left it.
bool Guarded(TJpegContext& context, void (*step)(TJpegContext&)) {
    if (setjmp(context.Jump) != 0)
        return false;
    step(context);
    return true;
}

[[noreturn]] void RaiseJpegError(int code) {
    throw CreateFmt<EJPEG>("JPEG error #%d", code);
}

// Raises what ended a step: the pending exception of a progress report, else the library's
// error.
[[noreturn]] void RaiseFailure(TJpegContext& context) {
    if (context.Pending)
        std::rethrow_exception(std::exchange(context.Pending, nullptr));
    RaiseJpegError(context.MessageCode);
}

// Colour pictures are decoded as blue, green, red; grey ones as one channel. A colour space
// that cannot become one of those (CMYK, YCCK, anything unknown) is refused, and so is a
// size no level of which could be held.
void CheckHeader(j_decompress_ptr info) {
    bool grey = info->jpeg_color_space == JCS_GRAYSCALE && info->num_components == 1;
    bool colour = (info->jpeg_color_space == JCS_YCbCr || info->jpeg_color_space == JCS_RGB) &&
                  info->num_components == 3;
    if (!grey && !colour)
        ERREXIT(info, JERR_CONVERSION_NOTIMPL);
    int64_t w = info->image_width;
    int64_t h = info->image_height;
    if (w <= 0 || h <= 0)
        ERREXIT(info, JERR_EMPTY_IMAGE);
    if (w > MaxJpegSide || h > MaxJpegSide || w * h > MaxJpegPixels)
        ERREXIT1(info, JERR_IMAGE_TOO_BIG, MaxJpegSide);
}

void OpenSource(TJpegContext& context) {
    jpeg_CreateDecompress(&context.Info, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    context.Created = true;
    context.Info.mem->max_memory_to_use = JpegMaxMemory;
    context.Source.init_source = InitSource;
    context.Source.fill_input_buffer = FillInputBuffer;
    context.Source.skip_input_data = SkipInputData;
    context.Source.resync_to_restart = jpeg_resync_to_restart;
    context.Source.term_source = TermSource;
    context.Source.next_input_byte = context.Bytes;
    context.Source.bytes_in_buffer = context.Count;
    context.Info.src = &context.Source;
    jpeg_read_header(&context.Info, TRUE);
    CheckHeader(&context.Info);
}

void Prepare(TJpegContext& context, TJPEGData* data, TJpegImage* image) {
    context.Info.err = jpeg_std_error(&context.Error);
    context.Error.error_exit = ErrorExit;
    context.Error.emit_message = EmitMessage;
    context.Error.output_message = OutputMessage;
    context.Error.format_message = FormatMessage;
    context.Error.reset_error_mgr = ResetErrorManager;
    context.Info.client_data = &context;
    context.Image = image;
    context.Bytes = data ? data->Data()->Memory() : nullptr;
    context.Count = data ? size_t(data->Data()->Size()) : 0;
}

void StartDecompress(TJpegContext& context) {
    jpeg_start_decompress(&context.Info);
}

void FinishDecompress(TJpegContext& context) {
    jpeg_finish_decompress(&context.Info);
}

// Output rows come top-down; row i goes to the DIB's picture row i (memory row height-1-i).
void ReadRows(TJpegContext& context) {
    jpeg_decompress_struct& info = context.Info;
    TFastDIB* dib = context.Target;
    int32_t last = dib->RowCount() - 1;
    constexpr int MaxRows = 16;
    JSAMPROW rows[MaxRows];
    int perCall = std::clamp(info.rec_outbuf_height, 1, MaxRows);
    while (info.output_scanline < info.output_height) {
        int32_t first = int32_t(info.output_scanline);
        int n = std::min<int>(perCall, int(info.output_height - info.output_scanline));
        for (int i = 0; i < n; ++i)
            rows[i] = dib->ScanLine(last - (first + i));
        if (jpeg_read_scanlines(&info, rows, JDIMENSION(n)) == 0)
            break; // the source cannot suspend; never loop on no progress
    }
}

void ReadBufferedPasses(TJpegContext& context);

} // namespace

// Gives the decode steps access to the image's private palette.
struct TJpegDecodeRun {
    static void FillPaletteFromMap(TJpegImage& image, const jpeg_decompress_struct& info) {
        image.m_palette.clear();
        int count = std::clamp(info.actual_number_of_colors, 0, 256);
        image.m_palette.reserve(256);
        bool grey = info.out_color_components == 1;
        for (int i = 0; i < count; ++i) {
            TJpegPaletteEntry entry;
            if (grey) {
                entry.Red = entry.Green = entry.Blue = info.colormap[0][i];
            } else {
                // The map's components come in the output order: blue, green, red.
                entry.Blue = info.colormap[0][i];
                entry.Green = info.colormap[1][i];
                entry.Red = info.colormap[2][i];
            }
            image.m_palette.push_back(entry);
        }
        image.m_paletteBuilt = true;
    }
    static TOwned<TFastDIB> Decode(TJpegImage& image, uint8_t scale);
};

namespace {

void ReadBufferedPasses(TJpegContext& context) {
    jpeg_decompress_struct& info = context.Info;
    while (!jpeg_input_complete(&info)) {
        jpeg_start_output(&info, info.input_scan_number);
        ReadRows(context);
        jpeg_finish_output(&info);
    }
}

void StartFinalPass(TJpegContext& context) {
    jpeg_start_output(&context.Info, context.Info.input_scan_number);
}

void FinishFinalPass(TJpegContext& context) {
    jpeg_finish_output(&context.Info);
}

} // namespace

TOwned<TFastDIB> TJpegDecodeRun::Decode(TJpegImage& image, uint8_t scale) {
    TJpegContext context;
    Prepare(context, image.m_data, &image);
    if (!Guarded(context, OpenSource))
        RaiseFailure(context);
    jpeg_decompress_struct& info = context.Info;
    info.progress = &context.ProgressMgr;
    context.ProgressMgr.progress_monitor = ProgressMonitor;

    info.scale_num = 1;
    info.scale_denom = 1u << std::min<uint8_t>(scale, 3);
    info.do_block_smoothing = image.Smoothing ? TRUE : FALSE;
    bool greyData = info.jpeg_color_space == JCS_GRAYSCALE;
    info.out_color_space = greyData ? JCS_GRAYSCALE : JCS_EXT_BGR;
    bool quantize = image.PixelFormat == 1 || greyData;
    if (quantize) {
        info.quantize_colors = TRUE;
        info.desired_number_of_colors = 236;
    }
    if (image.Performance == 1) {
        info.dct_method = JDCT_IFAST;
        info.two_pass_quantize = FALSE;
        info.dither_mode = JDITHER_ORDERED;
    }
    bool buffered = image.ProgressiveDisplay && jpeg_has_multiple_scans(&info);
    // The final pass of a buffered decode goes back to the settings chosen above.
    J_DCT_METHOD finalDct = info.dct_method;
    boolean finalTwoPass = info.two_pass_quantize;
    J_DITHER_MODE finalDither = info.dither_mode;
    if (buffered) {
        info.buffered_image = TRUE;
        info.enable_2pass_quant = info.two_pass_quantize;
        info.dct_method = JDCT_IFAST;
        info.two_pass_quantize = FALSE;
        info.dither_mode = JDITHER_ORDERED;
    }

    image.Progress(TProgressStage::Starting, 0, false, TRect{}, AnsiString());

    bool paletteSupplied = false;
    std::vector<JSAMPLE> mapRows[3];
    JSAMPROW mapPointers[3] = {};
    if (!image.m_palette.empty() && image.PixelFormat == 1) {
        // Pictures decoded with one palette share it.
        int count = int(std::min<size_t>(image.m_palette.size(), 256));
        int components = greyData ? 1 : 3;
        for (int c = 0; c < components; ++c) {
            mapRows[c].resize(size_t(count));
            for (int i = 0; i < count; ++i) {
                const TJpegPaletteEntry& e = image.m_palette[size_t(i)];
                mapRows[c][size_t(i)] = greyData ? e.Red
                                        : c == 0 ? e.Blue
                                        : c == 1 ? e.Green
                                                 : e.Red;
            }
            mapPointers[c] = mapRows[c].data();
        }
        info.colormap = mapPointers;
        info.actual_number_of_colors = count;
        paletteSupplied = true;
    } else {
        image.m_palette.clear();
        image.m_paletteBuilt = false;
    }

    if (!Guarded(context, StartDecompress))
        RaiseFailure(context);
    int32_t bits = quantize ? 8 : 24;
    if (int(info.output_components) != (quantize ? 1 : 3))
        RaiseJpegError(JERR_CONVERSION_NOTIMPL);
    int64_t w = info.output_width;
    int64_t h = info.output_height;
    if (w <= 0 || h <= 0 || w > MaxJpegSide || h > MaxJpegSide || w * h > MaxJpegPixels)
        RaiseJpegError(JERR_IMAGE_TOO_BIG);
    TOwned<TFastDIB> dib(new TFastDIB());
    dib->SetSize(int32_t(w), int32_t(h), bits);
    context.Target = dib.get();

    bool ok = true;
    if (buffered) {
        ok = Guarded(context, ReadBufferedPasses);
        if (ok) {
            info.dct_method = finalDct;
            info.two_pass_quantize = finalTwoPass;
            info.dither_mode = finalDither;
            if (finalTwoPass && quantize)
                info.colormap = nullptr; // the final pass chooses its own map
            ok = Guarded(context, StartFinalPass) && Guarded(context, ReadRows) &&
                 Guarded(context, FinishFinalPass);
        }
    } else {
        ok = Guarded(context, ReadRows);
    }
    if (ok && quantize && !paletteSupplied && info.colormap)
        FillPaletteFromMap(image, info);
    if (ok)
        ok = Guarded(context, FinishDecompress);
    context.Target = nullptr;

    bool aborted = false;
    if (!ok) {
        bool quiet = false;
        if (context.Pending) {
            try {
                std::rethrow_exception(context.Pending);
            } catch (const EAbort&) {
                quiet = true;
            } catch (...) {
            }
        }
        if (!quiet)
            RaiseFailure(context);
        aborted = true;
        context.Pending = nullptr;
    }
    try {
        image.Progress(TProgressStage::Ending, aborted ? 0 : 100, false, TRect{}, AnsiString());
    } catch (const EAbort&) {
        if (!aborted)
            throw;
    }
    if (!aborted && image.m_paletteBuilt)
        image.Changed();
    return dib;
}

// ---- TJPEGData ---------------------------------------------------------------------------

TJPEGData::TJPEGData() : m_data(new TMemoryStream()) {}

void TJPEGData::Dispose() {
    FreeObject(std::exchange(m_data, nullptr));
    TCommonRefObject::Dispose();
}

// ---- TJpegImage --------------------------------------------------------------------------

TJpegImage::TJpegImage() = default;

void TJpegImage::Dispose() {
    if (TJPEGData* data = std::exchange(m_data, nullptr))
        data->Release();
    TProgress::Dispose();
}

void TJpegImage::Progress(TProgressStage stage, uint8_t percent, bool redraw, const TRect& rect,
                          const AnsiString& message) {
    if (OnProgress.Code)
        OnProgress.Code(OnProgress.Data, this, stage, percent, redraw, rect, message);
}

void TJpegImage::LoadFromStream(TStream* stream) {
    const int64_t size = stream->Size();
    int64_t remaining = size - stream->Position();
    if (size < 0) {
        // Unknown size: the copy stops where the stream ends, or just past the bound.
        ResetData();
        m_data->Data()->CopyFrom(stream, MaxJpegFileBytes + 1);
        remaining = m_data->Data()->Size();
    }
    if (remaining > MaxJpegFileBytes)
        throw EJPEG("JPEG file too large");
    if (size >= 0)
        ReadData(int32_t(std::max<int64_t>(remaining, 0)), stream);
    else
        ReadHeader();
}

void TJpegImage::ReadData(int32_t count, TStream* stream) {
    ResetData();
    if (count > 0) {
        m_data->Data()->CopyFrom(stream, count);
        if (m_data->Data()->Size() < count)
            throw EStreamReadError();
    }
    ReadHeader();
}

void TJpegImage::ResetData() {
    if (TJPEGData* old = std::exchange(m_data, nullptr))
        old->Release();
    m_headerRead = false;
    m_progressive = false;
    m_data = new TJPEGData();
}

void TJpegImage::ReadHeader() {
    if (m_data->Data()->Size() > 0) {
        TJpegContext context;
        Prepare(context, m_data, nullptr);
        if (!Guarded(context, OpenSource))
            RaiseFailure(context);
        m_data->Width = int32_t(context.Info.image_width);
        m_data->Height = int32_t(context.Info.image_height);
        m_data->Grayscale = context.Info.jpeg_color_space == JCS_GRAYSCALE;
        m_progressive = jpeg_has_multiple_scans(&context.Info) != FALSE;
    }
    m_headerRead = true;
    Changed();
}

TSize TJpegImage::GetSize() const {
    if (!m_data)
        return {0, 0};
    return {m_data->Width, m_data->Height};
}

TOwned<TFastDIB> TJpegImage::Decode(uint8_t scale) {
    return TJpegDecodeRun::Decode(*this, scale);
}

TCommonPixelFormat* JpegPixelFormat(const TJpegImage& image) {
    switch (image.PixelFormat) {
    case 0:
        return PixelFormatB8G8R8();
    case 1:
        return PixelFormatY8();
    default:
        AssertFailed("JpegPixelFormat - Unknown Pixel Format");
    }
}

// ---- TJpegBitmapStore --------------------------------------------------------------------

namespace {
TJpegImage* CheckedImage(TJpegImage* image) {
    Assert(image != nullptr, "TJpegBitmapStore.Create - Image not Assigned");
    return image;
}
} // namespace

TJpegBitmapStore::TJpegBitmapStore(const WideString& name, THookFactory hookFactory, void* hookData,
                                   TJpegImage* image)
    : TSysBitmapStore(name, hookFactory, hookData, JpegPixelFormat(*CheckedImage(image)),
                      image->GetSize().cx, image->GetSize().cy),
      m_image(image) {
    m_image->OnProgress = TJpegProgressEvent{&TJpegBitmapStore::OnJpegProgress, this};
}

void TJpegBitmapStore::Dispose() {
    FreeObject(std::exchange(m_image, nullptr));
    TSysBitmapStore::Dispose();
}

void TJpegBitmapStore::OnJpegProgress(void* data, TJpegImage* sender, TProgressStage,
                                      uint8_t percent, bool, const TRect&, const AnsiString&) {
    auto* store = static_cast<TJpegBitmapStore*>(data);
    float factor = sender->PixelFormat == 1 ? 0.005f : 0.01f;
    if (!store->DoProgress(float(percent) * factor))
        throw EAbort("");
}

void TJpegBitmapStore::LoadLevel(int32_t index, TMipLevelRecord& level) {
    level = TMipLevelRecord{};
    if (index < 0 || index > 3)
        return;
    // The decoded rows are counted before they are made; grey pictures are widened to 24 bits
    // while their 8-bit rows still live.
    const TSize size = MipLevelSize(m_image->GetSize(), index);
    const int64_t pixels = int64_t(size.cx) * size.cy;
    TPictureCharge charge(pixels * (m_image->PixelFormat == 1 ? 4 : 3), "TJpegBitmapStore");
    TOwned<TFastDIB> dib = m_image->Decode(uint8_t(index));
    if (dib->BitCount() == 8) {
        // Grey and palette pictures become 24-bit rows; the second half of the progress.
        TOwned<TFastDIB> wide(new TFastDIB());
        wide->SetSize(dib->Width(), dib->RowCount(), 24);
        const std::vector<TJpegPaletteEntry>& palette = m_image->Palette();
        bool mapped = m_image->PaletteBuilt() && !palette.empty();
        int32_t rows = dib->RowCount();
        int32_t width = dib->Width();
        for (int32_t row = 0; row < rows; ++row) {
            if (!DoProgress(0.5f + 0.5f * float(row) / float(rows)))
                break;
            const uint8_t* in = dib->ScanLine(row);
            uint8_t* out = wide->ScanLine(row);
            for (int32_t x = 0; x < width; ++x) {
                uint8_t v = in[x];
                if (mapped) {
                    const TJpegPaletteEntry& e = palette[std::min<size_t>(v, palette.size() - 1)];
                    out[0] = e.Blue;
                    out[1] = e.Green;
                    out[2] = e.Red;
                } else {
                    out[0] = out[1] = out[2] = v;
                }
                out += 3;
            }
        }
        dib = std::move(wide);
    }
    TOwned<TDibBitmap> view = dib->CreateBitmapWrapper(true);
    dib.release(); // the view owns the DIB now
    level.Bitmap = view.release();
    level.Owned = true;
    level.Index = index;
    m_levelCharges[size_t(index)] = std::move(charge);
    DoProgress(1.0f, level.Bitmap);
}

// ---- Decoder -----------------------------------------------------------------------------

TRef<TBitmapStore> LoadJpegStore(TStream* stream, const WideString& name, THookFactory hookFactory,
                                 void* hookData) {
    int64_t position = stream->Position();
    TOwned<TJpegImage> image(new TJpegImage());
    image->Performance = 1;
    bool accepted = false;
    try {
        image->LoadFromStream(stream);
        TSize size = image->GetSize();
        accepted = size.cx > 0 && size.cy > 0;
    } catch (...) {
        accepted = false;
    }
    if (!accepted) {
        image.reset();
        stream->SetPosition(position);
        return nullptr;
    }
    return TRef<TBitmapStore>::Adopt(
        new TJpegBitmapStore(name, hookFactory, hookData, image.release()));
}

void RegisterJpegLoader() {
    RegisterImageLoader(&LoadJpegStore, {u".jpg", u".jpeg", u".jpe", u".jfif"});
}
