#include "RixLib/Graphics/rixJpeg.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <utility>

#include <jpeglib.h>

#include <jerror.h>

// The library reports errors through a callback that must not return. It is C code that may
// lack unwind tables, so no C++ exception may cross it: the callbacks below leave it with
// longjmp back into Guarded, and the C++ side raises once the library's frames are gone.
// Every step run under Guarded keeps only trivially destructible locals while it is inside
// the library, so nothing is skipped by the jump. The source reads its stream from inside
// the library's frames: what the stream raises is kept there and raised again outside.

int32_t JpegScanLimit(int64_t pixels) {
    if (pixels <= 0)
        return MaxJpegScans;
    return int32_t(std::clamp<int64_t>(JpegScanBudget / pixels, MinJpegScans, MaxJpegScans));
}

namespace {

constexpr uint8_t MarkerPrefix = 0xFF;
constexpr uint8_t MarkerSoi = 0xD8;
constexpr uint8_t MarkerEoi = 0xD9;
constexpr uint8_t MarkerSos = 0xDA;

bool IsRestart(uint8_t code) {
    return code >= 0xD0 && code <= 0xD7;
}

// Follows a file's structure as its bytes pass, as libjpeg reads it: the start marker, then
// marker segments (a marker and a two-byte length that counts itself; below 2 there is no
// body, as libjpeg skips none), markers without a segment (restarts, TEM, another start),
// stray bytes and FF fill between them, and after a scan's segment its coded data, up to the
// next marker that is neither a stuffed zero nor a restart. The file ends after its
// end-of-image marker, or where it stops being a JPEG file's: at a first marker other than
// the start, or before the first byte that would take the bytes outside coded data past
// MaxJpegMarkerBytes, or the stray and fill bytes past MaxJpegStrayBytes.
class TJpegWalk {
public:
    // Walks the next bytes of the file; answers how many of them belong to it (all, unless
    // the file ends among them).
    size_t Take(const uint8_t* bytes, size_t count);
    // The decoder has read all of the open scan's coded data: what follows it up to the next
    // marker is stray, as the decoder passes over it.
    void ScanDataRead() {
        if (m_state == TState::Coded)
            m_state = TState::Between;
        else if (m_state == TState::CodedPrefix)
            m_state = TState::Prefix;
    }
    bool Ended() const { return m_state == TState::Ended; }
    // Whether a scan's segment was walked whole, so that a picture may follow.
    bool SawScan() const { return m_sawScan; }

private:
    enum class TState : uint8_t {
        First,      // the start marker's prefix
        FirstCode,  // the start marker's code
        Between,    // where a marker's prefix must stand
        Prefix,     // after a prefix
        LengthHigh, // a segment's length, high byte first
        LengthLow,
        Body,        // a segment's body
        Coded,       // a scan's coded data
        CodedPrefix, // a prefix in coded data
        Ended,
    };
    // One byte outside a body and outside coded data; false when it is not the file's.
    bool Step(uint8_t b);
    // The marker with this code begins (and ends the file when it is the end of image).
    void Marker(uint8_t code);
    void SegmentDone() {
        m_sawScan = m_sawScan || m_marker == MarkerSos;
        m_state = m_marker == MarkerSos ? TState::Coded : TState::Between;
    }
    // Counts bytes outside coded data and stray ones among them; false beyond a bound.
    bool Count(int64_t outside, int64_t stray) {
        m_outside += outside;
        m_stray += stray;
        return m_outside <= MaxJpegMarkerBytes && m_stray <= MaxJpegStrayBytes;
    }

    TState m_state = TState::First;
    uint8_t m_marker = 0;
    bool m_sawScan = false;
    int32_t m_length = 0;
    int64_t m_body = 0;
    int64_t m_outside = 0;
    int64_t m_stray = 0;
};

void TJpegWalk::Marker(uint8_t code) {
    m_marker = code;
    if (code == MarkerEoi)
        m_state = TState::Ended; // its last byte
    else if (code == MarkerSoi || code == 0x01 || IsRestart(code))
        m_state = TState::Between;
    else
        m_state = TState::LengthHigh;
}

bool TJpegWalk::Step(uint8_t b) {
    switch (m_state) {
    case TState::CodedPrefix:
        if (b == MarkerPrefix)
            return Count(1, 1); // fill: the decoder's reader passes over any number of it
        if (b == 0 || IsRestart(b)) {
            m_state = TState::Coded;
            return true;
        }
        if (!Count(2, 0))
            return false;
        Marker(b);
        return true;
    case TState::First:
        m_state = TState::FirstCode;
        return b == MarkerPrefix && Count(1, 0);
    case TState::FirstCode:
        m_state = TState::Between;
        return b == MarkerSoi && Count(1, 0);
    case TState::Between:
        if (b != MarkerPrefix)
            return Count(1, 1);
        m_state = TState::Prefix;
        return Count(1, 0);
    case TState::Prefix:
        if (b == MarkerPrefix)
            return Count(1, 1); // the prefix before was fill
        if (b == 0) {
            m_state = TState::Between; // a stuffed zero where a marker must stand
            return Count(1, 2);
        }
        if (!Count(1, 0))
            return false;
        Marker(b);
        return true;
    case TState::LengthHigh:
        m_length = int32_t(b) << 8;
        m_state = TState::LengthLow;
        return Count(1, 0);
    case TState::LengthLow:
        m_body = std::max(0, (m_length | b) - 2);
        m_state = TState::Body;
        if (m_body == 0)
            SegmentDone();
        return Count(1, 0);
    default:
        return false;
    }
}

size_t TJpegWalk::Take(const uint8_t* bytes, size_t count) {
    size_t at = 0;
    while (at < count && m_state != TState::Ended) {
        if (m_state == TState::Coded) {
            // Coded data counts for nothing: on to the next prefix at once, and past the
            // stuffed zeros that follow most of them.
            const void* prefix = std::memchr(bytes + at, MarkerPrefix, count - at);
            if (!prefix) {
                at = count;
                break;
            }
            at = size_t(static_cast<const uint8_t*>(prefix) - bytes) + 1;
            if (at < count && bytes[at] == 0)
                ++at;
            else
                m_state = TState::CodedPrefix;
        } else if (m_state == TState::Body) {
            const int64_t n = std::min<int64_t>(m_body, int64_t(count - at));
            if (!Count(n, 0)) {
                m_state = TState::Ended;
                break;
            }
            m_body -= n;
            at += size_t(n);
            if (m_body == 0)
                SegmentDone();
        } else if (Step(bytes[at])) {
            ++at;
        } else {
            m_state = TState::Ended;
        }
    }
    return at;
}

// Reads up to count bytes into the buffer, in as many reads as the stream needs; answers
// the count read, short only at the stream's end.
int32_t ReadFully(TStream* stream, uint8_t* buffer, int32_t count) {
    int32_t got = 0;
    while (got < count) {
        const int32_t n = stream->Read(std::span<uint8_t>(buffer, size_t(count)), count - got, got);
        if (n <= 0)
            break;
        got += n;
    }
    return got;
}

// The file's bytes as the library takes them: the held bytes, or a stream read in blocks of
// JpegReadBytes from the picture's start, a block read whole before it is handed on, so that
// the blocks, and with them every decision of the walk, are the same for both. The walk sees
// each block first, and nothing past the file's end is handed on.
struct TJpegInput {
    const uint8_t* Held = nullptr;
    int64_t HeldCount = 0;
    TStream* Stream = nullptr;
    bool StartRead = false; // the stream stands after the start marker, which was read
    int64_t Expected = -1;  // the bytes the stream has from the start, when that is known
    int64_t Taken = 0;      // bytes of the file read so far
    std::vector<uint8_t> Block;
    TJpegWalk Walk;

    // The next bytes for the library, none at the file's end. Raises EJPEG for a stream that
    // goes beyond MaxJpegFileBytes or ends before its known size, and what the stream raises.
    std::span<const uint8_t> Next();
    // Reads the stream on to its end, handing nothing on; raises as Next.
    void ReadToEnd() {
        while (ReadBlock(0) == JpegReadBytes) {
        }
    }

private:
    // Fills the block from `have` on as far as the stream goes; answers the bytes in it.
    int32_t ReadBlock(int32_t have);
};

int32_t TJpegInput::ReadBlock(int32_t have) {
    Block.resize(size_t(JpegReadBytes));
    // One byte beyond the bound tells a file that goes on.
    const int32_t want = int32_t(std::min<int64_t>(JpegReadBytes, MaxJpegFileBytes + 1 - Taken));
    const int32_t count = have + ReadFully(Stream, Block.data() + have, want - have);
    Taken += count;
    if (Taken > MaxJpegFileBytes)
        throw EJPEG("JPEG file too large");
    return count;
}

std::span<const uint8_t> TJpegInput::Next() {
    if (Walk.Ended())
        return {};
    const uint8_t* bytes = nullptr;
    int64_t count = 0;
    if (!Stream) {
        bytes = Held + Taken;
        count = std::min<int64_t>(JpegReadBytes, HeldCount - Taken);
        Taken += count;
    } else {
        int32_t have = 0;
        if (std::exchange(StartRead, false)) {
            Block.resize(size_t(JpegReadBytes));
            Block[0] = MarkerPrefix;
            Block[1] = MarkerSoi;
            have = 2;
        }
        count = ReadBlock(have);
        bytes = Block.data();
    }
    const size_t taken = Walk.Take(bytes, size_t(count));
    // A short block is the stream's end.
    if (Stream && count < JpegReadBytes && Expected >= 0 && Taken < Expected && !Walk.Ended())
        throw EJPEG("JPEG file ends before its size");
    return {bytes, taken};
}

struct TJpegContext {
    jpeg_decompress_struct Info{};
    jpeg_error_mgr Error{};
    jpeg_progress_mgr ProgressMgr{};
    jpeg_source_mgr Source{};
    std::jmp_buf Jump{};
    int MessageCode = 0;
    // An exception a progress report or the stream raised inside the library, raised again
    // outside.
    std::exception_ptr Pending;
    TJpegImage* Image = nullptr;
    TFastDIB* Target = nullptr; // the DIB ReadRows fills
    TJpegInput Input;
    bool Scanning = false; // the header is read: the library reads scans now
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

// The source hands on the input's blocks; past the file's end it offers an end-of-image
// marker, so a truncated file decodes as far as it goes.
void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr info) {
    static const JOCTET endOfImage[2] = {0xFF, JPEG_EOI};
    TJpegContext* context = ContextOf(reinterpret_cast<j_common_ptr>(info));
    // Once a scan's rows are all read, the library looks for the next marker.
    if (context->Scanning && info->input_iMCU_row >= info->total_iMCU_rows)
        context->Input.Walk.ScanDataRead();
    std::span<const uint8_t> next;
    bool raised = false;
    try {
        next = context->Input.Next();
    } catch (...) {
        context->Pending = std::current_exception();
        raised = true;
    }
    if (raised)
        std::longjmp(context->Jump, 2);
    if (next.empty()) {
        WARNMS(info, JWRN_JPEG_EOF);
        next = std::span<const uint8_t>(endOfImage, 2);
    }
    info->src->next_input_byte = next.data();
    info->src->bytes_in_buffer = next.size();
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
    context.Source.next_input_byte = nullptr;
    context.Source.bytes_in_buffer = 0; // the first read fills it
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
    // The held bytes; a caller that reads a stream points the input at it instead.
    context.Input.Held = data ? data->Bytes() : nullptr;
    context.Input.HeldCount = data ? data->HeldBytes() : 0;
}

void StartDecompress(TJpegContext& context) {
    jpeg_start_decompress(&context.Info);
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

// The stream the data was loaded from, opened again and put at the picture's start; raises
// EJPEG when it cannot be opened or its size is not the size it had, and what opening raises.
TOwned<TStream> OpenAgain(const TJPEGData& data) {
    TOwned<TStream> stream = data.Opener()();
    if (!stream)
        throw EJPEG("JPEG file is gone");
    if (data.SourceSize() >= 0 && stream->Size() != data.SourceSize())
        throw EJPEG("JPEG file changed since it was loaded");
    stream->SetPosition(data.Start());
    return stream;
}

void KeepFacts(const jpeg_decompress_struct& info, TJPEGData& data) {
    data.Width = int32_t(info.image_width);
    data.Height = int32_t(info.image_height);
    data.Grayscale = info.jpeg_color_space == JCS_GRAYSCALE;
    data.ColorSpace = int32_t(info.jpeg_color_space);
    data.Components = info.num_components;
    data.Progressive = info.progressive_mode != FALSE;
}

bool HasFacts(const jpeg_decompress_struct& info, const TJPEGData& data) {
    return data.Width == int32_t(info.image_width) && data.Height == int32_t(info.image_height) &&
           data.ColorSpace == int32_t(info.jpeg_color_space) &&
           data.Components == info.num_components &&
           data.Progressive == (info.progressive_mode != FALSE);
}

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
    TJPEGData* data = image.m_data;
    // Outlives the context, whose library reads it.
    TOwned<TStream> file;
    TJpegContext context;
    Prepare(context, data, &image);
    if (data && data->Opener()) {
        file = OpenAgain(*data);
        context.Input.Stream = file.get();
        if (data->SourceSize() >= 0)
            context.Input.Expected = data->SourceSize() - data->Start();
    }
    if (!Guarded(context, OpenSource))
        RaiseFailure(context);
    jpeg_decompress_struct& info = context.Info;
    // A level is made at the size it was charged for, or not at all.
    if (file && !HasFacts(info, *data))
        throw EJPEG("JPEG file changed since it was loaded");
    context.Scanning = true;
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
    // With every row out the decode is not finished, which would read on to the end-of-image
    // marker through whatever follows the picture: destroying the decompressor is enough.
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

TJPEGData::TJPEGData() = default;

void TJPEGData::Dispose() {
    m_bytes.reset();
    m_count = m_room = 0;
    m_charge.Reset(); // given back once the bytes are gone
    m_opener = nullptr;
    TCommonRefObject::Dispose();
}

void TJPEGData::Reserve(int64_t room) {
    TPictureCharge charge(room, "TJPEGData");
    std::unique_ptr<uint8_t[]> bytes;
    try {
        bytes.reset(new uint8_t[size_t(room)]);
    } catch (const std::exception&) {
        throw EPictureMemory("TJPEGData: no room for the compressed picture");
    }
    if (m_count > 0)
        std::memcpy(bytes.get(), m_bytes.get(), size_t(m_count));
    m_bytes = std::move(bytes);
    m_room = room;
    m_charge = std::move(charge);
}

void TJPEGData::Append(std::span<const uint8_t> bytes) {
    const int64_t count = m_count + int64_t(bytes.size());
    if (count > m_room)
        Reserve(std::max(count, std::clamp<int64_t>(m_room * 2, JpegReadBytes, MaxJpegFileBytes)));
    if (!bytes.empty())
        std::memcpy(m_bytes.get() + m_count, bytes.data(), bytes.size());
    m_count = count;
}

void TJPEGData::Fit() {
    if (m_room > m_count)
        Reserve(m_count);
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
    const int64_t start = stream->Position();
    uint8_t lead[2] = {};
    if (ReadFully(stream, lead, 2) != 2 || lead[0] != MarkerPrefix || lead[1] != MarkerSoi)
        throw EJPEG("Not a JPEG file");
    const int64_t size = stream->Size();
    if (size >= 0 && size - start > MaxJpegFileBytes)
        throw EJPEG("JPEG file too large");
    ResetData();
    if (TStreamOpener opener = stream->Opener()) {
        m_data->m_opener = std::move(opener);
        m_data->m_start = start;
        m_data->m_sourceSize = size;
        ReadHeader(stream);
        return;
    }
    TJpegInput input;
    input.Stream = stream;
    input.StartRead = true;
    if (size >= 0) {
        // The header is walked before anything is held, so that a large file that is no
        // JPEG file costs no copy.
        input.Expected = size - start;
        while (!input.Walk.SawScan() && !input.Next().empty()) {
        }
        if (!input.Walk.SawScan() && input.Walk.Ended())
            throw EJPEG("JPEG file has no picture");
        stream->SetPosition(start);
        HoldBytes(stream, size - start);
    } else {
        for (std::span<const uint8_t> next; !(next = input.Next()).empty();)
            m_data->Append(next);
        if (!input.Walk.SawScan() && input.Walk.Ended())
            throw EJPEG("JPEG file has no picture");
        m_data->Fit();
        input.ReadToEnd();
    }
    ReadHeader();
}

void TJpegImage::ReadData(int32_t count, TStream* stream) {
    ResetData();
    if (count > 0)
        HoldBytes(stream, count);
    ReadHeader();
}

void TJpegImage::HoldBytes(TStream* stream, int64_t count) {
    if (count > MaxJpegFileBytes)
        throw EJPEG("JPEG file too large");
    m_data->Reserve(count);
    if (ReadFully(stream, m_data->m_bytes.get(), int32_t(count)) < count)
        throw EStreamReadError();
    m_data->m_count = count;
}

void TJpegImage::ResetData() {
    if (TJPEGData* old = std::exchange(m_data, nullptr))
        old->Release();
    m_headerRead = false;
    m_progressive = false;
    m_data = new TJPEGData();
}

void TJpegImage::ReadHeader(TStream* stream) {
    if (stream || m_data->HeldBytes() > 0) {
        TJpegContext context;
        Prepare(context, m_data, nullptr);
        if (stream) {
            context.Input.Stream = stream;
            context.Input.StartRead = true;
            if (m_data->SourceSize() >= 0)
                context.Input.Expected = m_data->SourceSize() - m_data->Start();
        }
        if (!Guarded(context, OpenSource))
            RaiseFailure(context);
        KeepFacts(context.Info, *m_data);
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
    int64_t start = 0;
    std::exception_ptr refusal;
    try {
        start = stream->Position();
        TOwned<TJpegImage> image(new TJpegImage());
        image->Performance = 1;
        image->LoadFromStream(stream);
        const TSize size = image->GetSize();
        if (size.cx > 0 && size.cy > 0)
            return TRef<TBitmapStore>::Adopt(
                new TJpegBitmapStore(name, hookFactory, hookData, image.release()));
    } catch (const EOutOfMemory&) {
        refusal = std::current_exception();
    } catch (...) {
    }
    try {
        stream->SetPosition(start);
    } catch (...) {
    }
    if (refusal)
        std::rethrow_exception(refusal);
    return nullptr;
}

void RegisterJpegLoader() {
    RegisterImageLoader(&LoadJpegStore, {u".jpg", u".jpeg", u".jpe", u".jfif"});
}
