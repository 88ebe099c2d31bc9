// Text-picture names of any content (the input read as UTF-16 little-endian units): each is
// parsed as a "Text: " name into a producer and as a "VectText: " name, the lines are packed
// and unpacked again (which must give the same lines), and the text is measured and, when
// small, drawn with box glyphs. Any scale, offset or spacing must end in a picture within the
// canvas limits, drawn exactly when the canvas test says it fits, or in no picture; nothing
// may crash or overflow.
#include "RixLib/VectorGraphics/rixTextNames.h"
#include "RixLib/VectorGraphics/rixTextProducer.h"

#include "RixLib/Win32/tyrAssertHook.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "tests/support/SquareVectorizer.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

void Quiet(std::u16string_view) {}

void Setup() {
    static bool done = false;
    if (!done) {
        SetDebugOutputHook(Quiet);
        InitializeAssertHook();
        SetCreateVectorizerHook(TSquareVectorizer::Create);
        done = true;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup();
    WideString name;
    for (size_t i = 0; i + 1 < size; i += 2)
        name += WideChar(data[i] | (data[i + 1] << 8));

    TOwned<TTextProducer> producer(new TTextProducer());
    std::array<uint8_t, 4> colour{};
    TPoint2F offset;
    float scale = 1;
    ParseTextKey(name, *producer, colour, offset, scale);
    TPoint2F head;
    ParseTextKeyHead(name, head);
    if (head.x != offset.x || head.y != offset.y)
        std::abort();
    TextKeyToVectTextKey(name);
    TFontParams font;
    TRef<TStrings> vectLines = TRef<TStrings>::Adopt(new TStrings());
    ParseVectTextKey(name, vectLines.Get(), font);

    // Unpacked lines survive another round of packing.
    producer->ProcessLines();
    std::vector<WideString> lines = LinesOf(producer->GetProcessedLines());
    TRef<TStrings> again = TRef<TStrings>::Adopt(new TStrings());
    SplitLinesQuoted(JoinLinesQuoted(producer->GetProcessedLines()), again.Get());
    if (LinesOf(again.Get()) != lines)
        std::abort();
    MakeTextKey(*producer, MakeARGB(colour[2], colour[1], colour[0], colour[3]), offset, scale);

    TRectF rect;
    producer->Measure(nullptr, rect, scale);
    const double w = double(rect.right) - rect.left;
    const double h = double(rect.bottom) - rect.top;
    // What the canvas test promises, Render keeps: callers choose their scale by it.
    double canvasWidth = 0;
    double canvasHeight = 0;
    producer->CanvasSize(nullptr, scale, canvasWidth, canvasHeight);
    const bool fits = TextCanvasFits(canvasWidth, canvasHeight);
    // A size that does not measure (a huge scale against zero-size lines gives no number) may
    // still draw; whatever is drawn stays within the canvas limits.
    if (w * h < 250000.0 || std::isnan(w * h)) {
        TOwned<TImage> image =
            producer->Render(nullptr, 0xFF000000u, u"fuzz", offset, scale, 0xFFFFFFFFu);
        if (bool(image) != fits)
            std::abort();
        if (image && (image->Width() > TextCanvasMaxSide || image->Height() > TextCanvasMaxSide))
            std::abort();
    } else if (!(w < 2.0 * TextCanvasMaxSide && h < 2.0 * TextCanvasMaxSide)) {
        // Far beyond the limits: the producer must refuse, not draw.
        if (fits || producer->Render(nullptr, 0xFF000000u, u"fuzz", offset, scale, 0xFFFFFFFFu))
            std::abort();
    }
    return 0;
}
