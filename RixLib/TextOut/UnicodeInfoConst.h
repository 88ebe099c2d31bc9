// The packed constant tables of the Unicode character table, for the Basic Multilingual
// Plane. Platform-neutral data; the source is generated at build time from the Unicode
// Character Database, and BuildUnicodeTable (UnicodeCharInfo.h) is its only reader.
#pragma once

#include <cstdint>

// Cased letters: Start + k * (1 + (Code shr 7)) for k < (Code and 0x7F).
struct TUnicodeCasedRun {
    uint16_t Start;
    uint8_t Code;
};
// Count cased letters in a row, in code order, whose lowercase is their code plus the delta.
struct TUnicodeDeltaRun {
    uint16_t DeltaIndex;
    uint16_t Count;
};
struct TUnicodeTitlecase {
    uint16_t Code;
    uint16_t Upper;
    uint16_t Lower;
    uint16_t Base; // 0: no decomposition
    uint16_t Mark;
};
struct TUnicodeIrregularLower {
    uint16_t Code;
    uint16_t Upper;
};
struct TUnicodeRun {
    uint16_t Start;
    uint16_t Count;
};
// Count combining marks in a row, in code order, of one canonical combining class.
struct TUnicodeClassRun {
    uint8_t Class;
    uint16_t Count;
};

extern const TUnicodeCasedRun UnicodeCasedRuns[];
extern const int32_t UnicodeCasedRunsCount;
extern const uint16_t UnicodeCaseDeltas[];
extern const int32_t UnicodeCaseDeltasCount;
extern const TUnicodeDeltaRun UnicodeDeltaRuns[];
extern const int32_t UnicodeDeltaRunsCount;
// Groups of (skipped cased letters, n, n pairs of base and mark).
extern const uint16_t UnicodeDecompositions[];
extern const int32_t UnicodeDecompositionsCount;
extern const TUnicodeTitlecase UnicodeTitlecaseLetters[];
extern const int32_t UnicodeTitlecaseLettersCount;
extern const TUnicodeIrregularLower UnicodeIrregularLowers[];
extern const int32_t UnicodeIrregularLowersCount;
extern const TUnicodeRun UnicodeCaselessLetterRuns[];
extern const int32_t UnicodeCaselessLetterRunsCount;
extern const TUnicodeRun UnicodeUpperOnlyRuns[];
extern const int32_t UnicodeUpperOnlyRunsCount;
extern const TUnicodeRun UnicodeMarkRuns[];
extern const int32_t UnicodeMarkRunsCount;
extern const TUnicodeRun UnicodeNumberRuns[];
extern const int32_t UnicodeNumberRunsCount;
extern const TUnicodeRun UnicodeSeparatorRuns[];
extern const int32_t UnicodeSeparatorRunsCount;
extern const TUnicodeRun UnicodeControlRuns[];
extern const int32_t UnicodeControlRunsCount;
extern const TUnicodeRun UnicodePunctuationRuns[];
extern const int32_t UnicodePunctuationRunsCount;
extern const TUnicodeRun UnicodeSymbolRuns[];
extern const int32_t UnicodeSymbolRunsCount;
extern const TUnicodeClassRun UnicodeCombiningClassRuns[];
extern const int32_t UnicodeCombiningClassRunsCount;
