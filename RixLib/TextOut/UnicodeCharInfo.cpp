/*
 * Expands compact run lists into one record per character code, holding category, case mappings,
 * decomposition and compositions, and hands out the finished array through UnicodeTable. Expand
 * makes many passes over the same array and their order matters: cased letters are marked and
 * sorted, later lists refer to them by position, lowercase records are copied from their capitals,
 * and the closing passes read what earlier ones filled in. Until then an Upper of 0 means that a
 * record has no case mapping yet.
 */
#include "RixLib/TextOut/UnicodeCharInfo.h"

#include "RixLib/TextOut/UnicodeInfoConst.h"

#include <algorithm>
#include <memory>

namespace {

// Every code of the runs that the table holds.
template <class F>
void ForEachInRuns(const TUnicodeRun* runs, int32_t count, F visit) {
    for (int32_t i = 0; i < count; ++i)
        for (int32_t k = 0; k < runs[i].Count; ++k) {
            int32_t c = runs[i].Start + k;
            if (c < UnicodeTableSize)
                visit(c);
        }
}

void MarkRuns(TWideCharInfo* t, const TUnicodeRun* runs, int32_t count, uint8_t category) {
    ForEachInRuns(runs, count, [t, category](int32_t c) { t[c].Category = category; });
}

void MarkLetterRuns(TWideCharInfo* t, const TUnicodeRun* runs, int32_t count, uint8_t upperFlag) {
    ForEachInRuns(runs, count, [t, upperFlag](int32_t c) {
        t[c].Category = ucLetter;
        t[c].UpperFlag = upperFlag;
    });
}

std::unique_ptr<TWideCharInfo[]> Expand() {
    auto table = std::make_unique<TWideCharInfo[]>(UnicodeTableSize);
    TWideCharInfo* t = table.get();

    // Cased letters: mark them, then give the marked ones their lowercase in code order.
    std::vector<WideChar> marked;
    for (int32_t i = 0; i < UnicodeCasedRunsCount; ++i) {
        const TUnicodeCasedRun& run = UnicodeCasedRuns[i];
        // Code packs two numbers: the low 7 bits are the count, the rest is the step minus 1. With
        // Code 0x83 and Start 0x100 that is 3 letters, 2 apart: 0x100, 0x102 and 0x104.
        int32_t step = 1 + (run.Code >> 7);
        for (int32_t k = 0; k < (run.Code & 0x7F); ++k) {
            int32_t c = run.Start + k * step;
            if (c >= UnicodeTableSize)
                break;
            t[c].Upper = static_cast<WideChar>(c);
            marked.push_back(static_cast<WideChar>(c));
        }
    }
    // Runs with a step can interleave, so the letters are not yet in code order. The delta and
    // decomposition lists count positions in the sorted list.
    std::sort(marked.begin(), marked.end());
    size_t pos = 0;
    for (int32_t i = 0; i < UnicodeDeltaRunsCount; ++i) {
        const TUnicodeDeltaRun& run = UnicodeDeltaRuns[i];
        uint16_t delta =
            run.DeltaIndex < UnicodeCaseDeltasCount ? UnicodeCaseDeltas[run.DeltaIndex] : 0;
        for (int32_t k = 0; k < run.Count && pos < marked.size(); ++k, ++pos) {
            TWideCharInfo& r = t[marked[pos]];
            // The delta is unsigned, so a lowercase form below its capital relies on the cast
            // cutting the sum to 16 bits: 0x0178 + 0xFF87 gives 0x00FF.
            r.Lower = static_cast<WideChar>(r.Upper + delta);
            r.UpperFlag = 1;
            r.Category = ucLetter;
        }
    }

    // Decompositions of the marked letters: skip s of them, give the next n their pairs.
    pos = 0;
    // The list is flat: a skip, a number n, then n pairs. The values 2, 1, a, b leave two letters
    // alone and give {a, b} to the third.
    for (int32_t i = 0; i + 1 < UnicodeDecompositionsCount;) {
        pos += UnicodeDecompositions[i];
        int32_t n = UnicodeDecompositions[i + 1];
        i += 2;
        for (int32_t k = 0; k < n && i + 1 < UnicodeDecompositionsCount; ++k, i += 2, ++pos)
            if (pos < marked.size())
                t[marked[pos]].Decomposition = {UnicodeDecompositions[i],
                                                UnicodeDecompositions[i + 1]};
    }

    for (int32_t i = 0; i < UnicodeTitlecaseLettersCount; ++i) {
        const TUnicodeTitlecase& e = UnicodeTitlecaseLetters[i];
        TWideCharInfo& r = t[e.Code];
        r.TitleFlag = 1;
        r.UpperFlag = 0;
        r.Category = ucLetter;
        r.Upper = e.Upper;
        r.Lower = e.Lower;
        if (e.Base != 0)
            r.Decomposition = {e.Base, e.Mark};
        for (WideChar form : {e.Upper, e.Lower})
            if (form != e.Code) {
                t[form].Titlecase = {e.Code};
                t[form].Category = ucLetter;
            }
    }

    // Filled before the copying pass below, which leaves a record alone once its Upper is set.
    for (int32_t i = 0; i < UnicodeIrregularLowersCount; ++i) {
        TWideCharInfo& r = t[UnicodeIrregularLowers[i].Code];
        r.Lower = UnicodeIrregularLowers[i].Code;
        r.Upper = UnicodeIrregularLowers[i].Upper;
        r.UpperFlag = 0;
        r.Category = ucLetter;
    }

    // The lowercase records nobody filled yet are copies of their upper or titlecase form.
    for (int32_t c = 0; c < UnicodeTableSize; ++c) {
        const TWideCharInfo& r = t[c];
        // The first source in code order wins: after the copy the target's Upper is set, and a
        // later letter with the same lowercase is passed over.
        if (!(r.UpperFlag || r.TitleFlag) || r.Lower == c || t[r.Lower].Upper != 0)
            continue;
        TWideCharInfo& l = t[r.Lower];
        l.Upper = r.Upper;
        l.Lower = r.Lower;
        l.Decomposition = r.Decomposition;
        // A lowercase form keeps the titlecase letter it was given as the lower form of that
        // titlecase letter (the Greek letters with ypogegrammeni): its source has none.
        if (l.Titlecase.empty())
            l.Titlecase = r.Titlecase;
        l.Composes = r.Composes;
        l.CombiningClass = r.CombiningClass;
        l.Assigned = r.Assigned;
        l.Category = ucLetter;
        l.UpperFlag = 0;
        l.TitleFlag = 0;
    }

    // Must follow the copying pass: an upper-only letter has UpperFlag but no Lower yet, and would
    // be taken there for a capital whose lowercase is code 0. Where runs overlap, the later call
    // decides the category.
    MarkLetterRuns(t, UnicodeCaselessLetterRuns, UnicodeCaselessLetterRunsCount, 0);
    MarkLetterRuns(t, UnicodeUpperOnlyRuns, UnicodeUpperOnlyRunsCount, 1);
    MarkRuns(t, UnicodeMarkRuns, UnicodeMarkRunsCount, ucCombiningMark);
    MarkRuns(t, UnicodeNumberRuns, UnicodeNumberRunsCount, ucNumber);
    MarkRuns(t, UnicodeSeparatorRuns, UnicodeSeparatorRunsCount, ucSeparator);
    MarkRuns(t, UnicodeControlRuns, UnicodeControlRunsCount, ucControl);
    MarkRuns(t, UnicodePunctuationRuns, UnicodePunctuationRunsCount, ucPunctuation);
    MarkRuns(t, UnicodeSymbolRuns, UnicodeSymbolRunsCount, ucSymbol);

    for (int32_t c = 0; c < UnicodeTableSize; ++c) {
        TWideCharInfo& r = t[c];
        if (r.Category == ucUnassigned)
            continue;
        r.Assigned = 1;
        // Codes without a case mapping map to themselves.
        if (r.Upper == 0)
            r.Upper = r.Lower = static_cast<WideChar>(c);
    }

    // Combining classes are laid over the marks in code order.
    int32_t mark = 0;
    // Each class covers the next Count marks, skipping the codes between them, so the categories
    // and Assigned must be final by now.
    for (int32_t i = 0; i < UnicodeCombiningClassRunsCount; ++i)
        for (int32_t k = 0; k < UnicodeCombiningClassRuns[i].Count; ++k) {
            while (mark < UnicodeTableSize &&
                   !(t[mark].Assigned && t[mark].Category == ucCombiningMark))
                ++mark;
            if (mark >= UnicodeTableSize)
                break;
            t[mark++].CombiningClass = UnicodeCombiningClassRuns[i].Class;
        }

    // Copied lowercase records still decompose into their uppercase form's base.
    for (int32_t c = 0; c < UnicodeTableSize; ++c) {
        TWideCharInfo& r = t[c];
        // The copy brought the capital's base: a small a with grave holds {A, grave} until this
        // makes it {a, grave}. The base's own Lower must already be filled in.
        if (!r.UpperFlag && !r.TitleFlag && r.Decomposition.size() == 2)
            r.Decomposition[0] = t[r.Decomposition[0]].Lower;
    }
    for (int32_t c = 0; c < UnicodeTableSize; ++c) {
        const TWideCharInfo& r = t[c];
        if (r.Decomposition.size() != 2)
            continue;
        TWideCharInfo& m = t[r.Decomposition[1]];
        m.Composes = 1;
        // The reverse index: each mark lists base and result. It is built after the bases are
        // lowered, so small letters are found under small bases.
        m.Compositions.push_back({r.Decomposition[0], static_cast<WideChar>(c)});
    }

    for (int32_t c = 0; c < UnicodeTableSize; ++c) {
        TWideCharInfo& r = t[c];
        if (r.Category != ucLetter) {
            r.UpperFlag = 0;
            r.Paired = 0;
        } else if (r.Upper != r.Lower && !r.TitleFlag) {
            // Paired only if the mapping returns both ways. An irregular lowercase letter is its
            // own Lower, but its capital leads to another letter, so it gets 0.
            r.Paired = t[r.Lower].Upper == r.Upper && t[r.Upper].Lower == r.Lower ? 1 : 0;
        }
    }
    // Comes last because the passes above still read these mappings and set Composes. Unassigned
    // codes and composing marks end up mapping to themselves.
    for (int32_t c = 0; c < UnicodeTableSize; ++c) {
        TWideCharInfo& r = t[c];
        if (!r.Assigned || r.Composes)
            r.Upper = r.Lower = static_cast<WideChar>(c);
    }
    return table;
}

} // namespace

const TWideCharInfo* UnicodeTable() {
    // Made on first use: the table does not depend on another unit's start-up order.
    static const std::unique_ptr<TWideCharInfo[]> table = Expand();
    return table.get();
}

// Lets a caller choose when the cost of building is paid. Further calls find the table made and do
// nothing.
void BuildUnicodeTable() {
    UnicodeTable();
}
