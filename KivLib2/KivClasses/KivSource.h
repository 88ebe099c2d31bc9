// The show's schedule (TKivSource): the show-wide options of the show description, the table
// of slide start and end times with its cycles, the slide at a time, the slides' end actions
// and programs, and the transition into every slide (the slide's own, or a random choice from
// the show's effect groups). Platform-neutral; takes no lock.
#pragma once

#include "KivLib2/KivClasses/KivFileAccess.h"
#include "KivLib2/KivClasses/KivFilter.h"
#include "RixLib/Graphics/rixColors.h"
#include "RixLib/rixIniStorage.h"

#include <cstdint>
#include <random>
#include <span>
#include <vector>

// Start, end, the transition into this slide (at most end - start), the transition into the
// next slide, and the time the slide has left the screen (end + outgoing); milliseconds.
struct TSlideTimes {
    double Start = 0;
    double End = 0;
    double Incoming = 0;
    double Outgoing = 0;
    double Gone = 0;
    bool operator==(const TSlideTimes&) const = default;
};

// end - start - incoming.
double SlideStillTime(const TSlideTimes& times);

// A slide's transition as the source chooses it.
struct TKivSlideEffect {
    int32_t Class = 0; // 0 none
    double Duration = 0;
    TKivEffectParams Params;
    int32_t Variant = 0;
};

// End modes ("opt_repeat").
enum : uint8_t { KivEndRepeat = 0, KivEndClose = 1, KivEndStop = 2 };

// A slide's end action: pause at its end or loop it (for LoopLength ms).
struct TKivEndAction {
    bool HasAction = false;
    bool Loop = false;
    double LoopLength = 0;
};

// One random effect group: the variants it may choose for its transition class.
class TEffGroup : public TCommonObject {
public:
    explicit TEffGroup(const WideString& text);
    uint16_t VariantSet = 0; // bit v-1 for variant v
    int32_t CharCount = 0;
    WideString Text;
};

// "1".."8" give 1..8, "A".."H" and "a".."h" give 9..16, anything else 1.
int32_t EffectVariantFromChar(WideChar c);
// Re-seeds the generator from the clock, then exchanges each value i (0 .. n-2) with a
// uniformly chosen j in 0 .. n-i-1 when j differs.
void ShuffleIntegers(std::span<int32_t> values, std::mt19937& random);
// random(4096) x 4096 + random(4096).
int32_t RandomSeed24(std::mt19937& random);

// A show never has more slides than this: the count comes from the show file.
inline constexpr int32_t KivMaxSlideCount = 16384;

// Contract: made on the thread that opens the show; the times and options are fixed after
// construction and may be read from any thread. The effect choice (GetSlideEffect,
// GetEffectDuration) changes the choice state and is made by one thread at a time (the
// construction, then the slide loader). Decreasing synchronisation points are the failed
// assertion "Incorrect time" (EAbort) out of the constructor.
class TKivSource : public TCommonObject {
public:
    // Both must be given (failed assertion otherwise). In screen-saver mode (the program
    // file's extension is ".scr", or screenSaver 1) the screen-saver options are written into
    // "Main" first; otherwise "opt_ssaver" becomes "0". screenSaver -1 asks the program file.
    TKivSource(TFileAccessor* accessor, bool ownsShowDescription, TIniStorage* showDescription,
               int screenSaver = -1);
    void Dispose() override;

    TKivSlideEffect GetSlideEffect(int32_t index);
    // The chosen transition's duration when its class is above 0, for a repeating show or an
    // index below the slide count; otherwise 0.
    double GetEffectDuration(int32_t index);
    // The times of a slide index (indices past the count play later cycles, shifted by the
    // cycle length); returns the cycle, -1 for the indices before the first slide and for a
    // show without slides.
    int32_t GetSlideTimes(int32_t index, TSlideTimes& times) const;
    // The first index from -1 up whose times hold t (an earlier slide wins on a boundary);
    // -1 for t <= 0 and for a show without slides or without length.
    int32_t FindSlideAtTime(double t) const;
    TKivEndAction GetSlideEndAction(int32_t index) const;
    // The program a slide starts ("UsePersonal" and "Pers_RunApp"); false when empty.
    bool GetSlideRunApp(int32_t index, WideString& program) const;

    TIniStorage* ShowDescription() const { return m_show; }
    TFileAccessor* Accessor() const { return m_accessor; }
    TIniSection* Main() const { return m_main; }
    const std::vector<TSlideTimes>& SlideTimes() const { return m_times; }
    bool TransitionsEnabled() const { return m_enabled; }
    double DefaultDuration() const { return m_defaultDuration; }
    const TKivEffectParams& ShowParams() const { return m_params; }
    const std::vector<int32_t>& ActiveGroups() const { return m_active; }

    int32_t SlideCount = 0;
    uint8_t EndMode = KivEndRepeat;
    double CycleLength = 0;
    TFColor HiderColor{0, 0, 0};
    bool ScreenSaverMode = false;
    bool PauseWhenInactive = true;
    // Set by the creator after construction when the source frees the accessor.
    bool OwnsAccessor = false;

private:
    void ReadEffectOptions();
    void BuildSlideTimes();
    void PickRandomEffect(int32_t& effectClass, int32_t& variant);
    void ReadSlideParams(TIniSection* section, TKivEffectParams& params) const;

    TIniStorage* m_show;
    bool m_ownsShow;
    TFileAccessor* m_accessor;
    TIniSection* m_main = nullptr;
    std::vector<TSlideTimes> m_times;
    bool m_enabled = false;
    TKivEffectParams m_params;
    bool m_randomRollVariant = false;
    double m_defaultDuration = 0;
    std::vector<TOwned<TEffGroup>> m_groups;
    std::vector<int32_t> m_active;
    bool m_alternate = false;
    int32_t m_cycleCounter = 0;
    std::mt19937 m_random;
};
