// Any bytes as the show description "Project.kiv" of a show in memory: the locator reads it
// (never raising for its content), the schedule is made (decreasing times are the failed
// assertion "Incorrect time", nothing else may leave) and its answers stay inside the slide
// count and the slides' times. The slides themselves are the slide fuzz target's.
#include "KivLib2/KivClasses/KivShowLocator.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

// A mapped source whose only file is the description, so that the file map and rotation
// table are read from it as from a show on disk.
class TFuzzSource : public TMappedFileSource {
public:
    explicit TFuzzSource(std::string project) : m_project(std::move(project)) {}
    TOwned<TStream> OpenUnmapped(const WideString& name, TFileReading) override {
        if (name != u"Project.kiv")
            return nullptr;
        return TOwned<TStream>(new TStringStream(m_project));
    }

private:
    std::string m_project;
};

// Every name of the file map resolves within the step bound: opening it ends.
void OpenMappedNames(TKivShowLocator& locator) {
    TIniSection* map = locator.ShowDescription()->FindSection(u"FileMap");
    if (!map)
        return;
    int opened = 0;
    for (TCommonIniItem* item = map->First(); item && opened < 32; item = item->Next()) {
        auto* line = dynamic_cast<TIniTextLine*>(item);
        WideString name, target;
        if (line && ParseFileMapLine(line->Text(), name, target)) {
            locator.Accessor()->OpenStream(name);
            ++opened;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TRef<TFuzzSource> files =
        MakeRef<TFuzzSource>(std::string(reinterpret_cast<const char*>(data), size));
    TOwned<TFileAccessor> accessor(new TFileAccessor(files.Get()));
    TOwned<TKivShowLocator> locator(new TKivShowLocator(accessor.get(), u"Project.kiv", false));
    if (!locator->ShowDescription())
        return 0;
    OpenMappedNames(*locator);
    TKivSource* source = nullptr;
    try {
        source = locator->Source();
    } catch (const EAbort&) {
        return 0; // decreasing synchronisation points refuse the show
    }
    Check(source != nullptr);
    Check(source->SlideCount >= 0 && source->SlideCount <= KivMaxSlideCount);
    for (double t : {-1.0, 0.0, 1.0, 1000.0, source->CycleLength, source->CycleLength * 2.5}) {
        const int32_t index = source->FindSlideAtTime(t);
        Check(index >= -1);
        TSlideTimes times;
        source->GetSlideTimes(index, times);
        if (index >= 0)
            Check(times.Start <= t && t <= times.End);
    }
    for (int32_t i = 0; i < source->SlideCount && i < 8; ++i) {
        const TKivSlideEffect e = source->GetSlideEffect(i);
        Check(e.Class >= 0 && e.Class <= KivMaxTransitionClass && e.Duration >= 0);
        source->GetSlideEndAction(i);
        WideString program;
        source->GetSlideRunApp(i, program);
    }
    return 0;
}
