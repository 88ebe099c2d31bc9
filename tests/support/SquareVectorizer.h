// A vectorizer for tests of the text layer: every character becomes a box-shaped glyph at
// whole-pixel positions, so coverage is exact and positions can be computed by hand.
// Line metrics: ascent 16, descent 4, underline at -2 (2 thick), strike-out at 6 (2 thick).
// Every glyph advances 10 pixels; a blank has no outline. 'j' reaches 3 pixels left of its
// pen and 4 below the baseline; 'T' stands 22 pixels high and carries a fallback font's
// ascent of 24. The font "Bitmap Font" is not TrueType. Also LinesOf, the lines of a string
// list for comparing. Header only (tests and fuzz targets).
#pragma once

#include "RixLib/VectorGraphics/rixTextVectorizer.h"
#include "RixLib/rixStrings.h"

#include <string>
#include <vector>

class TSquareVectorizer : public TVectorizer {
public:
    // The font of the last Vectorize call, for tests that look at the font replacement.
    static TFontParams& LastFont() {
        static TFontParams font;
        return font;
    }

    static void Box(TPath& path, float left, float top, float right, float bottom) {
        path.Add(left, top, pcMoveTo);
        path.Add(right, top, pcLineTo);
        path.Add(right, bottom, pcLineTo);
        path.Add(left, bottom, pcLineTo);
    }

    bool Vectorize(const TFontParams& font, const WideString& line, TVectorText& text) override {
        LastFont() = font;
        text.Clear();
        GetLineMetrics(font, text.Metrics);
        float pen = 0;
        for (WideChar c : line) {
            TVectorGlyph* g = text.AddGlyph();
            g->XOrigin = pen;
            g->Ascent = 16;
            g->Descent = 4;
            if (c == u' ') {
                g->C = 10;
            } else if (c == u'j') {
                g->A = -3;
                g->B = 8;
                g->C = 5;
                Box(g->Path, -3, -10, 5, 4);
            } else if (c == u'T') {
                g->A = 1;
                g->B = 8;
                g->C = 1;
                g->Ascent = 24;
                Box(g->Path, 1, -22, 9, 0);
            } else {
                g->A = 1;
                g->B = 8;
                g->C = 1;
                Box(g->Path, 1, -10, 9, 0);
            }
            pen += 10;
        }
        return true;
    }
    void GetLineMetrics(const TFontParams&, TLineMetrics& metrics) override {
        metrics = TLineMetrics{16, 4, -2, 2, 6, 2};
    }
    bool IsTrueType(const TFontParams& font) override { return font.Name != u"Bitmap Font"; }

    static TVectorizer* Create() { return new TSquareVectorizer; }
};

// Installs the square vectorizer as the create-vectorizer hook for a scope.
class TSquareVectorizerScope {
public:
    TSquareVectorizerScope() : m_previous(SetCreateVectorizerHook(TSquareVectorizer::Create)) {}
    ~TSquareVectorizerScope() { SetCreateVectorizerHook(m_previous); }
    TSquareVectorizerScope(const TSquareVectorizerScope&) = delete;
    TSquareVectorizerScope& operator=(const TSquareVectorizerScope&) = delete;

private:
    TCreateVectorizerFunc m_previous;
};

// The lines of a string list, in order.
inline std::vector<WideString> LinesOf(IStringList* list) {
    std::vector<WideString> lines;
    for (int32_t i = 0; i < list->Count(); ++i) {
        WideString line;
        list->Get(i, line);
        lines.push_back(line);
    }
    return lines;
}
