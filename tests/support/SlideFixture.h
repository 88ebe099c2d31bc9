// Slide trees for tests and fuzz targets: a memory show (Project text and pictures), a slide
// host over it with the camera of an 800 x 600 screen (eye at (400, 300, -600)), and slides
// loaded from its sections. Pictures are "PIC W H [ALPHA]" files (".pic"): an A8R8G8B8
// picture of W x H grey pixels under the alpha (255 when not given), or "RGB W H" for an
// R8G8B8 one; the decoder counts its decodes. Header only; platform-neutral.
#pragma once

#include "KivLib2/KivClasses/KivSlide.h"
#include "KivLib2/KivClasses/KivSlideHost.h"
#include "RixLib/Graphics/rixBitmaps.h"
#include "RixLib/Graphics/rixPixelFormats.h"
#include "RixLib/rixIniFile.h"
#include "RixLib/rixIniUtils.h"
#include "RixLib/rixStreams.h"
#include "tests/support/MemoryFileSource.h"
#include "tests/support/RecordingDrawer.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

inline std::atomic<int>& FixturePictureDecodes() {
    static std::atomic<int> count{0};
    return count;
}

inline TRef<TBitmapStore> DecodeFixturePicture(TStream* stream, const WideString& name,
                                               THookFactory hooks, void* hookData) {
    const int64_t start = stream->GetPosition();
    char text[64] = {};
    int32_t got = stream->Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(text), 63), 63, 0);
    int w = 0, h = 0, alpha = 255;
    bool rgb = got >= 3 && text[0] == 'R' && text[1] == 'G' && text[2] == 'B';
    int fields = std::sscanf(text + 3, "%d %d %d", &w, &h, &alpha);
    bool pic = got >= 3 && text[0] == 'P' && text[1] == 'I' && text[2] == 'C';
    if ((!rgb && !pic) || fields < 2 || w <= 0 || h <= 0 || w > 8192 || h > 8192) {
        stream->SetPosition(start);
        return nullptr;
    }
    ++FixturePictureDecodes();
    TOwned<TSysBitmap> bitmap =
        CreateSysBitmap(w, h, PixelFormatByName(rgb ? "R8G8B8" : "A8R8G8B8"));
    bitmap->FillRect(TRect{0, 0, w, h}, MakeARGB(128, 128, 128, uint8_t(alpha)));
    return TRef<TBitmapStore>::Adopt(
        new TWrapperBitmapStore(name, hooks, hookData, true, bitmap.release()));
}

// Installs the fixture decoder for its lifetime (the registry's loaders are put back after).
class TFixturePictureScope {
public:
    TFixturePictureScope() : m_saved(ImageLoaders()) {
        ClearImageLoaders();
        RegisterImageLoader(DecodeFixturePicture, {u".pic"});
    }
    ~TFixturePictureScope() {
        ClearImageLoaders();
        for (const TImageLoader& loader : m_saved)
            RegisterImageLoader(loader.Decoder, loader.Extensions);
    }
    TFixturePictureScope(const TFixturePictureScope&) = delete;
    TFixturePictureScope& operator=(const TFixturePictureScope&) = delete;

private:
    std::vector<TImageLoader> m_saved;
};

inline WideString FixtureWide(const std::string& s) {
    return WideString(s.begin(), s.end());
}

// One show in memory with its host.
class TFixtureShow {
public:
    explicit TFixtureShow(TSize screen = {800, 600}, const WideString& themes = u"")
        : m_screen(screen) {
        m_source = MakeRef<TMemoryFileSource>();
        m_host.reset(new TKivSlideHost(
            new TFileAccessor(m_source.Get()),
            [this] { return Point3(m_screen.cx / 2.0, m_screen.cy / 2.0, -double(m_screen.cy)); },
            [this] { return m_screen; }, themes, true));
    }

    TMemoryFileSource& Source() { return *m_source; }
    TKivSlideHost& Host() { return *m_host; }
    TSize Screen() const { return m_screen; }

    // Parses the show description; false when it does not parse.
    bool SetProject(const std::string& text) {
        m_ini.reset(new TIniFile);
        TOwned<TStringStream> stream(new TStringStream(text));
        if (!m_ini->LoadFromStream(stream.get()))
            return false;
        // What the slide producer gives the host.
        m_host->SetSlideCount(IniReadInteger(m_ini->FindSection(u"Main"), u"opt_slidescount", 0));
        return true;
    }
    TIniFile* Project() const { return m_ini.get(); }

    // The slide of a section as the slide producer makes it (the screen's size, centred,
    // scale 100), loaded with the given transition durations; nil when the section is absent.
    TOwned<TKivSlide> MakeSlide(const std::string& section, int32_t index, double incoming = 0,
                                double outgoing = 0) {
        if (!m_ini)
            return nullptr;
        TIniSection* main = m_ini->FindSection(u"Main");
        TIniSection* slideSection = m_ini->FindSection(FixtureWide(section));
        if (!slideSection)
            return nullptr;
        TOwned<TKivSlide> slide(new TKivSlide(m_host.get()));
        slide->SetSize(m_screen.cx, m_screen.cy);
        slide->SetCenter(Point2(m_screen.cx / 2.0, m_screen.cy / 2.0));
        slide->LoadFromIni(main, slideSection, index, incoming, outgoing);
        return slide;
    }

    // Reads a section again into an existing slide (a reload).
    void Reload(TKivSlide& slide, const std::string& section) {
        slide.LoadItems(m_ini->FindSection(FixtureWide(section)));
    }

private:
    TSize m_screen;
    TRef<TMemoryFileSource> m_source;
    TOwned<TKivSlideHost> m_host;
    TOwned<TIniFile> m_ini;
};

// The first object of the tree (an object before its children) with the item name.
inline TKivObject* FindNamed(TKivObject* root, const std::string& name) {
    if (!root)
        return nullptr;
    if (root->Name() == FixtureWide(name))
        return root;
    for (TKivObject* child : root->Children())
        if (TKivObject* found = FindNamed(child, name))
            return found;
    return nullptr;
}

// An object item of a show description; without inside text it holds one key point at 0.
inline std::string FixtureKeyPoint(double time, const std::string& values = "") {
    return "object k: KeyPoint\r\nTime=" + std::to_string(time) + "\r\n" + values + "end\r\n";
}
inline std::string FixtureObject(const std::string& name, const std::string& type,
                                 const std::string& keys, const std::string& inside = "") {
    return "object " + name + ": " + type + "\r\n" + keys +
           (inside.empty() ? FixtureKeyPoint(0) : inside) + "end\r\n";
}

// The slide updated to t and drawn as one frame: the recorded lines that begin with the
// operation (item events left out), from the operation on, drawn at least `depth` levels
// deep (the slide's own background is at depth 1, its objects at 2).
inline std::vector<std::string> FrameLines(TKivSlide& slide, double t, const std::string& op,
                                           int depth = 0) {
    TRecordingDrawer drawer;
    drawer.RecordItemEvents = false;
    slide.Update(t);
    drawer.DrawItem(&slide);
    std::vector<std::string> lines;
    for (const std::string& line : drawer.Lines()) {
        size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || int(start) < 2 * depth)
            continue;
        if (line.compare(start, op.size(), op) == 0)
            lines.push_back(line.substr(start));
    }
    return lines;
}
