/*
 * Turns slide indices and dialog names into loaded slide trees, computes where the show's picture
 * lies on the screen, and finds the slides visible at a given time. SetViewSize stores the view's
 * size, centre and scales; the visible rectangle, the camera and the size given to new slides are
 * derived from them, so it has to run before slides are built. MakeContainer needs a current
 * timing and pairs the tree from CreateSlide with its times. Indices run on past the slide count,
 * cycle after cycle, while trees are loaded with first-cycle times; a cycle offset bridges the
 * two.
 */
#include "KivLib2/KivViewer/KivSlideProducer.h"

#include "KivLib2/KivClasses/KivRandomList.h"
#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixIniUtils.h"
#include "RixLib/rixNumberText.h"

#include <algorithm>
#include <cmath>

namespace {

// Sizes stay far inside int range whatever ratio or scale a show claims.
constexpr double MaxViewSide = 1 << 24;

// The negated test sends NaN to 0 as well as negative sizes, and the cap comes before the
// conversion, so the result fits an int32_t.
int32_t RoundSide(double v) {
    if (!(v > 0))
        return 0;
    return int32_t(std::lround(std::min(v, MaxViewSide)));
}

// Same guards as RoundSide, but the fraction is dropped: 1439.9 gives 1439.
int32_t TruncSide(double v) {
    if (!(v > 0))
        return 0;
    return int32_t(std::min(v, MaxViewSide));
}

constexpr double LeadInStart = -1073741823.0;

// Incremented before use, so the first producer gets 1 and 0 is left to containers no producer has
// stamped.
std::atomic<int64_t> ProducerSerials{0};

} // namespace

// Takes over the slide, which may be null when CreateSlide failed; Filter is only borrowed from
// it.
TDrawContainer::TDrawContainer(TTiming* timing, TKivSlide* slide, const TSlideTimes& times,
                               double cycleOffset, int32_t index)
    : Timing(TRef<TTiming>::Share(timing)), Slide(slide), Times(times), CycleOffset(cycleOffset),
      Filter(slide ? slide->Transition() : nullptr), Index(index) {}

// Filter is cleared first because it points into the slide freed next.
void TDrawContainer::Dispose() {
    Filter = nullptr;
    Slide.reset();
    Timing.Reset();
}

// Times already include the cycle, but the tree was loaded with first-cycle times, so only the
// tree's clock is shifted back. With three slides in a 3000 ms cycle, index 4 starts at 4000: t =
// 4250 updates the tree to 1250 and sets the progress to 250.
void TDrawContainer::SetTime(double t) {
    if (Slide)
        Slide->Update(t - CycleOffset);
    if (Filter)
        Filter->Progress = t - Times.Start;
}

void TKivDialog::Draw(TDeviceDrawer& drawer) {
    for (TKivObject* child : Children())
        drawer.DrawItem(child);
    Changed = false;
}

TSlideProducer::TSlideProducer(TKivSource* source, bool ownsSource)
    : m_source(source), m_ownsSource(ownsSource), m_serial(++ProducerSerials) {
    Assert(source != nullptr, "TSlideProducer.Create");
    TIniSection* main = source->Main();
    WideString themes = main ? main->ReadString(u"PathToButtons", u"") : WideString();
    m_base = {IniReadInteger(main, u"opt_scr_width", 0),
              IniReadInteger(main, u"opt_scr_height", 0)};
    m_fixedSize = IniReadBool(main, u"opt_scr_fullfixedsize", false);
    // The callbacks read the view when they are called, so a later SetViewSize reaches the host
    // without rebuilding it. They capture this, so the host must not outlive the producer.
    m_host.reset(new TKivSlideHost(
        source->Accessor(), [this] { return GetCameraPosition(); },
        [this] { return GetScreenSize(); }, themes, false));
    m_host->SetSlideCount(source->SlideCount);
    m_host->SetDesignSize(m_base);
}

void TSlideProducer::Dispose() {
    // The host goes before the source, whose accessor it was built on.
    m_host.reset();
    m_timing.Reset();
    if (m_ownsSource && m_source)
        m_source->Free();
    m_source = nullptr;
}

// Scales are percentages; zero, negative or NaN becomes 100, which keeps the divisions by them
// valid here and in SetupSlide.
void TSlideProducer::SetViewSize(TSize screen, bool cover, float scaleX, float scaleY) {
    m_scaleX = scaleX > 0 ? scaleX : 100;
    m_scaleY = scaleY > 0 ? scaleY : 100;
    TIniSection* main = m_source->Main();
    const bool baseKnown = m_base.cx > 0 && m_base.cy > 0;
    const double screenRatio =
        screen.cy > 0 ? double(screen.cx) / double(screen.cy) : 1.3333333333333333;
    // A missing MinorVersion counts as 13, so only shows that state a lower one use opt_scr_ratio.
    if (IniReadInteger(main, u"MinorVersion", 13) >= 13)
        // A show without a base size has no ratio of its own; the screen's stands in.
        m_ratio = baseKnown ? double(m_base.cx) / double(m_base.cy) : screenRatio;
    else
        m_ratio = IniReadFloat(main, u"opt_scr_ratio", screenRatio);
    if (!std::isfinite(m_ratio) || m_ratio <= 0)
        m_ratio = screenRatio;
    m_fitMode = cover ? ViewCover : ViewFit;
    m_screen = screen;
    m_center = {float(screen.cx / 2.0), float(screen.cy / 2.0)};

    int32_t w = 0, h = 0;
    if (m_fixedSize && baseKnown) {
        // Compares the two aspect ratios by cross multiplication, in 64 bits so that large sides
        // cannot overflow. The tighter side is set first and the other follows from the base
        // ratio: base 800 x 600 on 1920 x 1080 gives 1152000 > 864000, so the height is min(600,
        // 1080) = 600 and the width 800.
        if (int64_t(screen.cx) * m_base.cy > int64_t(m_base.cx) * screen.cy) {
            h = m_allowEnlarging ? screen.cy : std::min(m_base.cy, screen.cy);
            w = RoundSide(double(h) * m_base.cx / m_base.cy);
        } else {
            w = m_allowEnlarging ? screen.cx : std::min(m_base.cx, screen.cx);
            h = RoundSide(double(w) * m_base.cy / m_base.cx);
        }
    } else {
        // Fitting happens in unscaled units and the scales are applied again at the end, so equal
        // scales largely cancel and unequal ones distort the shape. With scales 100 and 50 on 1920
        // x 1080, a 4:3 show is fitted into 1920 x 2160 as 1920 x 1440 and ends as 1920 x 720.
        const int32_t pw = TruncSide(screen.cx / double(m_scaleX) * 100);
        const int32_t ph = TruncSide(screen.cy / double(m_scaleY) * 100);
        if (m_fitMode == ViewStretch) {
            w = pw;
            h = ph;
        } else {
            w = RoundSide(ph * m_ratio);
            h = ph;
            // Stays 0 when a side is missing, which collapses both sides to 0 below.
            float f = 0;
            if (m_fitMode == ViewFit) {
                if (w != 0 && h != 0)
                    f = std::min(float(pw) / float(w), float(ph) / float(h));
            } else if (pw > 0 && ph > 0 && w > 0 && h > 0) {
                // The side that falls shorter sets the factor, so the other one overshoots: 1440 x
                // 1080 on 1920 x 1080 has ratios 0.75 and 1, and grows by 1/0.75 to 1920 x 1440.
                f = 1.0f / std::min(float(w) / float(pw), float(h) / float(ph));
            }
            if (f != 1.0f) {
                w = RoundSide(double(w) * f);
                h = RoundSide(double(h) * f);
            }
        }
        w = TruncSide(double(w) * m_scaleX / 100);
        h = TruncSide(double(h) * m_scaleY / 100);
    }
    // An odd side grows to even only while it is below the screen's, so this step cannot push the
    // view past the edge.
    if ((w & 1) && w < screen.cx)
        ++w;
    if ((h & 1) && h < screen.cy)
        ++h;
    m_viewSize = {w, h};
}

// Centres the view and clips it to the screen. A covering view of 1920 x 1440 on 1920 x 1080 has
// its top at -180, so the rectangle keeps 0 and the screen's bottom.
TRect TSlideProducer::GetViewRect() const {
    TRect r{0, 0, m_screen.cx, m_screen.cy};
    const long left = std::lround(m_center.x - m_viewSize.cx / 2.0);
    const long top = std::lround(m_center.y - m_viewSize.cy / 2.0);
    if (left > 0)
        r.Left = int32_t(left);
    if (top > 0)
        r.Top = int32_t(top);
    if (int64_t(r.Left) + m_viewSize.cx < m_screen.cx)
        r.Right = r.Left + m_viewSize.cx;
    if (int64_t(r.Top) + m_viewSize.cy < m_screen.cy)
        r.Bottom = r.Top + m_viewSize.cy;
    // A view with a zero side would leave an empty strip in mid-screen; callers get the all-zero
    // rectangle instead.
    if (r.Right <= r.Left || r.Bottom <= r.Top)
        r = TRect{0, 0, 0, 0};
    return r;
}

// The size of the visible part of the view, not of the screen.
TSize TSlideProducer::GetScreenSize() const {
    const TRect r = GetViewRect();
    return {r.Right - r.Left, r.Bottom - r.Top};
}

// Centred on the visible part and as far in front of it as it is high: 1440 x 1080 gives (720,
// 540, -1080).
TPoint3F TSlideProducer::GetCameraPosition() const {
    const TSize s = GetScreenSize();
    return Point3(s.cx / 2.0, s.cy / 2.0, -double(s.cy));
}

// Divides the scales out again and uses the whole view, including what the screen clips, so a
// covering show is not laid out smaller.
void TSlideProducer::SetupSlide(TKivSlide* slide) const {
    const int32_t pw = TruncSide(m_viewSize.cx / double(m_scaleX) * 100);
    const int32_t ph = TruncSide(m_viewSize.cy / double(m_scaleY) * 100);
    slide->SetSize(pw, ph);
    slide->SetCenter(m_center);
    slide->SetPosition(0, 0);
}

// Exceptions while loading end as a null result, and the owning pointer frees a half-built tree.
TKivSlide* TSlideProducer::CreateSlide(int32_t index) {
    const int32_t count = m_source->SlideCount;
    TIniSection* main = m_source->Main();
    TOwned<TKivSlide> slide;
    try {
        if (index >= 0) {
            if (count <= 0)
                return nullptr;
            const int32_t i = index % count;
            TIniSection* section = GetSlideSection(m_source->ShowDescription(), i);
            if (!section)
                return nullptr;
            slide.reset(new TKivSlide(m_host.get()));
            SetupSlide(slide.get());
            TSlideTimes times;
            m_source->GetSlideTimes(i, times);
            slide->LoadFromIni(main, section, i, times.Incoming, times.Outgoing);
            const TKivSlideEffect effect = m_source->GetSlideEffect(i);
            TOwned<TKivFilter> filter(new TKivFilter);
            filter->TransitionClass = effect.Class;
            filter->Duration = effect.Duration;
            filter->Params = effect.Params;
            filter->Variant = effect.Variant;
            slide->SetTransition(std::move(filter));
        } else {
            slide.reset(new TKivSlide(m_host.get()));
            SetupSlide(slide.get());
            TSlideTimes first;
            m_source->GetSlideTimes(0, first);
            // The blank slide ends at 0 but is given the first slide's incoming time as its last
            // value, so it stays beneath that slide's fade.
            slide->SetTimes(LeadInStart, 0, 0, count > 0 ? first.Incoming : 0);
            if (count > 0)
                if (TIniSection* section = GetSlideSection(m_source->ShowDescription(), 0))
                    slide->LoadBackground(main, section);
        }
    } catch (...) {
        return nullptr;
    }
    return slide.release();
}

// The times are asked for with the full index and the tree with the index inside the cycle: index
// 4 of three slides takes slide 1 and an offset of one cycle. A null slide still yields a
// container.
TDrawContainer* TSlideProducer::MakeContainer(int32_t index) {
    Assert(m_timing.Get() != nullptr, "TSlideProducer.CurrentTiming not Assigned");
    TSlideTimes times;
    m_source->GetSlideTimes(index, times);
    const int32_t count = m_source->SlideCount;
    double offset = 0;
    if (count > 0 && index >= count)
        offset = double(index / count) * m_source->CycleLength;
    TKivSlide* slide = CreateSlide(index < 0 || count <= 0 ? index : index % count);
    auto* container = new TDrawContainer(m_timing.Get(), slide, times, offset, index);
    container->ShowSerial = m_serial;
    return container;
}

TKivDialog* TSlideProducer::CreateDialog(const WideString& name) {
    TIniSection* main = m_source->Main();
    const int32_t n =
        std::clamp(IniReadInteger(main, u"opt_customdialogscount", 0), 0, KivMaxCustomDialogs);
    WideString key = name;
    // A listed name maps to its position, so the second entry is read from section "dialog_2_"; an
    // unlisted name is used as it stands. The first match wins, and a listed dialog whose section
    // is absent is not looked up by name.
    for (int32_t k = 1; k <= n && main; ++k)
        if (main->ReadString(u"custom_dialog" + IntToTextW(k), u"NotFound") == name) {
            key = IntToTextW(k) + u"_";
            break;
        }
    TIniStorage* ini = m_source->ShowDescription();
    TIniSection* section = ini ? ini->FindSection(u"dialog_" + key) : nullptr;
    if (!section)
        return nullptr;
    TOwned<TKivDialog> dialog;
    try {
        dialog.reset(new TKivDialog(m_host.get()));
        dialog->PausesShow = IniReadBool(section, u"DialogPause", false);
        SetupSlide(dialog.get());
        dialog->DialogName = name;
        dialog->FadeLevel = 0;
        dialog->LoadFromIni(main, section, -1, 0, 0);
        // Set after loading so that the dialog's clock starts at 0, which Update(0) then applies.
        dialog->SetTimes(0, 0, 0, 0);
        dialog->Update(0);
    } catch (...) {
        return nullptr;
    }
    return dialog.release();
}

// Rounded like x in FindSlideRange, so that comparisons are made on whole values.
double TSlideProducer::GoneOf(int32_t index) const {
    TSlideTimes t;
    m_source->GetSlideTimes(index, t);
    return std::round(t.Gone);
}

double TSlideProducer::StartOf(int32_t index) const {
    TSlideTimes t;
    m_source->GetSlideTimes(index, t);
    return std::round(t.Start);
}

void TSlideProducer::FindSlideRange(double x, int32_t& first, int32_t& last) {
    const int32_t count = m_source->SlideCount;
    if (count <= 0 || !(m_source->CycleLength > 0) || std::isnan(x)) {
        first = last = -1;
        return;
    }
    x = std::round(x);
    // A jump of more than a slide or two starts the walk at the slide showing at x, so a seek
    // a million cycles ahead costs what a seek to the next slide does.
    const int32_t at = m_source->FindSlideAtTime(x);
    if (m_cursor < at - 2 || m_cursor > at + 1)
        m_cursor = at;
    // Every slide is visible for a while, so a walk longer than two cycles means the times
    // are out of order; it stops rather than spins.
    int32_t steps = 2 * count + 4;
    // Index -1 is the blank lead-in and the lowest the walk goes.
    while (m_cursor > -1 && x < GoneOf(m_cursor - 1) && steps-- > 0)
        --m_cursor;
    // The limit keeps m_cursor + 1 from overflowing. A slide still counts at exactly its gone
    // time, hence the strict comparison.
    while (m_cursor < INT32_MAX - 1 && x > GoneOf(m_cursor) && steps-- > 0)
        ++m_cursor;
    first = last = m_cursor;
    if (m_cursor < INT32_MAX - 1 && x >= StartOf(m_cursor + 1) && x <= GoneOf(m_cursor + 1))
        last = m_cursor + 1;
}
