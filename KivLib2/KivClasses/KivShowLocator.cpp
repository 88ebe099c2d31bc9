/*
 * Opens a show from a description file on disk or from a container in an executable, and serves
 * its files through one accessor. The order of opening matters: a file source is wrapped in an
 * accessor, the startup name is marked, then the locator's constructor reads the description and
 * feeds its map and rotation sections back into that same source. Later file requests are resolved
 * through the map and passed to the virtual OpenUnmapped, which reads the disk or the container.
 * The redirect pair and the current locator are process-wide statics with no lock of their own.
 */
#include "KivLib2/KivClasses/KivShowLocator.h"

#include "KivLib2/Win32/tyrLoadCallBack.h"
#include "RixLib/Win32/tyrCommandLine.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/Win32/tyrZLib.h"
#include "RixLib/rixNumberText.h"
#include "RixLib/rixStreamUtils.h"

namespace {

struct TRedirect {
    WideString Exe;
    WideString ShowFile;
};

TRedirect& Redirect() {
    static TRedirect redirect;
    return redirect;
}

TOwned<TKivShowLocator>& Current() {
    static TOwned<TKivShowLocator> current;
    return current;
}

bool IsBlank(WideChar c) {
    return c == u' ' || c == u'\t';
}

// The result is a view into the caller's text, so it is valid only as long as that text is.
WideStringView TrimBlanks(WideStringView s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A lone quote is left as it is, while a pair with nothing between becomes empty, which
// ParseFileMapLine then rejects.
WideStringView Unquote(WideStringView s) {
    if (s.size() >= 2 && s.front() == u'"' && s.back() == u'"')
        return s.substr(1, s.size() - 2);
    return s;
}

void InstallProgress(TPartialStream* stream) {
    stream->SetProgressCallback(32768, [](TPartialStream* s) { CallLoadCallback(s); });
}

} // namespace

// For ;"x=y.jpg"="t=1.jpg" the leading ";" goes first, the "=" at index 2 is skipped as quoted,
// and the split falls at index 9. Both outputs may be overwritten even when the result is false.
bool ParseFileMapLine(WideStringView line, WideString& name, WideString& target) {
    line = TrimBlanks(line);
    if (!line.empty() && line.front() == u';')
        line.remove_prefix(1);
    bool quoted = false;
    size_t eq = WideStringView::npos;
    // An unclosed quote hides every "=" after it, so such a line ends without a separator and is
    // refused.
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == u'"')
            quoted = !quoted;
        else if (line[i] == u'=' && !quoted) {
            eq = i;
            break;
        }
    }
    if (eq == WideStringView::npos)
        return false;
    name = WideString(Unquote(TrimBlanks(line.substr(0, eq))));
    target = WideString(Unquote(TrimBlanks(line.substr(eq + 1))));
    return !name.empty() && !target.empty();
}

// Stricter than ParseFileMapLine: no blanks are accepted before or after the ";", and the outputs
// are written only on success.
bool ParseRotationComment(WideStringView line, WideString& name, uint8_t& code) {
    if (line.size() < 2 || line[0] != u';' || line[1] != u'"')
        return false;
    // The name starts at index 2, so a match there means an empty name. In ;"p.jpg"=6 the match is
    // at 7, giving five characters of name and the number from index 9.
    const size_t end = line.find(u"\"=", 2);
    if (end == WideStringView::npos || end == 2)
        return false;
    int32_t value = 0;
    if (TryTextToInt(TrimBlanks(line.substr(end + 2)), value) != 0)
        return false;
    // Code 1 is accepted and stored although PixelTransformOf answers it with no hook. The check
    // also guarantees that the value fits the uint8_t below.
    if (value != 1 && value != 3 && value != 6 && value != 8)
        return false;
    name = WideString(line.substr(2, end - 2));
    code = uint8_t(value);
    return true;
}

// ---- Mapped and packed sources ---------------------------------------------------------

bool TMappedFileSource::ResolveName(const WideString& name, WideString& target) const {
    target = name;
    // The extra pass only looks up, it does not follow: after 16 steps the name reached must be
    // unmapped. A chain of 16 lines therefore resolves and one of 17 fails. A name mapped to
    // itself, even in another letter case, also runs out of steps and is not found.
    for (int32_t step = 0; step <= KivMaxFileMapSteps; ++step) {
        auto it = m_fileMap.find(UpperCaseW(target));
        if (it == m_fileMap.end())
            return true;
        if (step == KivMaxFileMapSteps)
            break;
        target = it->second;
    }
    return false;
}

TOwned<TStream> TMappedFileSource::OpenFile(const WideString& name, TFileReading reading) {
    WideString target;
    if (!ResolveName(name, target))
        return nullptr;
    return OpenUnmapped(target, reading);
}

TOwned<TStream> TMappedFileSource::OpenUnmapped(const WideString& name, TFileReading) {
    return OpenDiskFileForReading(name);
}

void TMappedFileSource::LoadFileMap(TIniSection* section) {
    if (!section)
        return;
    for (TCommonIniItem* item = section->First(); item; item = item->Next()) {
        auto* line = dynamic_cast<TIniTextLine*>(item);
        WideString name, target;
        if (line && ParseFileMapLine(line->Text(), name, target))
            m_fileMap.emplace(UpperCaseW(name), target);
    }
}

void TMappedFileSource::LoadRotationTable(TIniSection* section) {
    if (!section)
        return;
    for (TCommonIniItem* item = section->First(); item; item = item->Next()) {
        auto* comment = dynamic_cast<TIniComment*>(item);
        WideString name;
        uint8_t code = 0;
        if (comment && ParseRotationComment(comment->Text(), name, code))
            m_rotation.emplace(UpperCaseW(name), code);
    }
    // Without any rotation the lookup stays unset. The data pointer is this object itself, passed
    // back to the static function as void*, and it takes no reference.
    if (!m_rotation.empty()) {
        PixelTransform = &PixelTransformOf;
        PixelTransformData = this;
    }
}

// Zero can stand for "none" because ParseRotationComment lets no zero through.
uint8_t TMappedFileSource::RotationCode(const WideString& name) const {
    auto it = m_rotation.find(UpperCaseW(name));
    return it == m_rotation.end() ? 0 : it->second;
}

TPostProcessHook TMappedFileSource::PixelTransformOf(void* data, const WideString& name) {
    switch (static_cast<TMappedFileSource*>(data)->RotationCode(name)) {
    case 3:
        return OrientationHook180;
    case 6:
        return OrientationHookClockwise;
    case 8:
        return OrientationHookCounterClockwise;
    default:
        return nullptr;
    }
}

// The reader is freed before the base part is disposed of, and the pointer is cleared first so
// that nothing here can reach it again.
void TPackedFileSource::Dispose() {
    if (m_owns)
        FreeObject(std::exchange(m_reader, nullptr));
    TMappedFileSource::Dispose();
}

TOwned<TStream> TPackedFileSource::OpenUnmapped(const WideString& name, TFileReading reading) {
    int64_t position = 0, size = 0;
    uint8_t mode = 0;
    if (!m_reader || !m_reader->FindEntry(name, position, size, mode))
        return nullptr;
    // Each opened entry gets a file handle of its own, so streams open at the same time do not
    // move one another's position.
    TOwned<TFileStream> handle = m_reader->ReopenFile();
    if (!handle)
        return nullptr;
    const auto open =
        reading == TFileReading::Forward ? &OpenPackedForwardStream : &OpenPackedStream;
    TOwned<TStream> stream = open(handle.release(), mode, true, m_reader->Key(), size, position);
    if (!stream)
        return nullptr;
    // The window over the file reports the progress; a whole inflated copy has none, so a
    // window over the copy reports its reading instead.
    TStream* over = stream.get();
    // Decryption or inflation may sit on top of the file window, so one layer is peeled off to
    // reach it. A plain window is found directly.
    if (auto* crypt = dynamic_cast<TCryptStream*>(over))
        over = crypt->Source();
    else if (auto* inflater = dynamic_cast<TCustomZStream*>(over))
        over = inflater->Source();
    if (auto* window = dynamic_cast<TPartialStream*>(over)) {
        InstallProgress(window);
        return stream;
    }
    // The size is taken before the release: within one argument list the release could be
    // evaluated first and leave the pointer null.
    const int64_t whole = stream->GetSize();
    TOwned<TPartialStream> window(new TPartialStream(stream.release(), true, 0, whole));
    InstallProgress(window.get());
    return window;
}

// ---- Locator ---------------------------------------------------------------------------

TOwned<TIniFile> LoadIniFromAccessor(TFileAccessor* accessor, const WideString& name) {
    if (!accessor)
        return nullptr;
    try {
        TOwned<TStream> stream = accessor->OpenStream(name);
        if (!stream)
            return nullptr;
        TOwned<TIniFile> ini(new TIniFile);
        if (!ini->LoadFromStream(stream.get()))
            return nullptr;
        return ini;
    } catch (const std::exception&) {
        // An empty or undecodable description is a show that was not read, not a failure of
        // the caller.
        return nullptr;
    }
}

// An unreadable description does not make construction fail; it leaves ShowDescription() null,
// which the openers below test. With ownsAccessor the accessor is freed in Dispose, in that case
// too.
TKivShowLocator::TKivShowLocator(TFileAccessor* accessor, const WideString& showName,
                                 bool ownsAccessor)
    : m_accessor(accessor), m_ownsAccessor(ownsAccessor), m_showName(showName) {
    Assert(accessor != nullptr, "TKivShowLocator.Create - Accessor is nil");
    m_show = LoadIniFromAccessor(accessor, showName);
    if (!m_show)
        return;
    m_version = m_show->ReadString(u"Main", u"KivVersion", u"");
    // This has to follow the reading of the description, which holds these sections. On a new
    // source the description is thus itself opened with an empty map. A missing section arrives as
    // null and the loaders ignore it.
    if (auto* mapped = dynamic_cast<TMappedFileSource*>(accessor->Source())) {
        mapped->LoadFileMap(m_show->FindSection(u"FileMap"));
        mapped->LoadRotationTable(m_show->FindSection(u"RotationState"));
    }
}

// The schedule was handed raw pointers to the description and the accessor, so it goes first and
// the accessor last.
void TKivShowLocator::Dispose() {
    m_source.reset();
    m_show.reset();
    if (m_ownsAccessor)
        FreeObject(std::exchange(m_accessor, nullptr));
    TCommonObject::Dispose();
}

// If making the schedule raises, m_source stays empty and the next call tries again.
TKivSource* TKivShowLocator::Source() {
    if (!m_source && m_show)
        m_source.reset(new TKivSource(m_accessor, false, m_show.get()));
    return m_source.get();
}

// Call this before making the locator, whose constructor reads the description at once; a name set
// afterwards would come too late for that read.
void MarkStartupShow(TFileAccessor* accessor, const WideString& name, bool startupToken) {
    if (accessor && startupToken)
        accessor->SetStartupDialogName(name);
}

void MarkStartupShow(TFileAccessor* accessor, const WideString& name) {
    MarkStartupShow(accessor, name, HasCommandLineToken(u"-startup"));
}

TOwned<TFileAccessor> CreateContainerAccessor(const WideString& exeName, WideString& errorText) {
    TOwned<TKivUnpack> reader(new TKivUnpack(exeName));
    if (!reader->IsOpen()) {
        errorText = reader->ErrorText();
        return nullptr;
    }
    // The source takes over the reader and frees it in Dispose. The local reference ends on
    // return, leaving the accessor's own reference to keep the source alive.
    TRef<TPackedFileSource> source =
        TRef<TPackedFileSource>::Adopt(new TPackedFileSource(reader.release(), true));
    errorText.clear();
    return TOwned<TFileAccessor>(new TFileAccessor(source.Get()));
}

TOwned<TFileAccessor> CreateDiskAccessor() {
    TRef<TMappedFileSource> source = MakeRef<TMappedFileSource>();
    return TOwned<TFileAccessor>(new TFileAccessor(source.Get()));
}

TOwned<TKivShowLocator> OpenShowFromFile(const WideString& fileName) {
    TOwned<TFileAccessor> accessor = CreateDiskAccessor();
    MarkStartupShow(accessor.get(), fileName);
    // The locator owns the accessor from here on, so dropping the locator on the failure path
    // below releases both.
    TOwned<TKivShowLocator> locator(new TKivShowLocator(accessor.release(), fileName, true));
    if (!locator->ShowDescription())
        return nullptr;
    return locator;
}

TOwned<TKivShowLocator> OpenShowFromExecutable(const WideString& exeName, WideString& errorText) {
    // Checked before anything is opened, so a redirected executable need not exist or hold a
    // container.
    if (IsShowRedirected(exeName))
        return OpenShowFromFile(Redirect().ShowFile);
    TOwned<TFileAccessor> accessor = CreateContainerAccessor(exeName, errorText);
    if (!accessor)
        return nullptr;
    MarkStartupShow(accessor.get(), KivShowDescriptionName);
    TOwned<TKivShowLocator> locator(
        new TKivShowLocator(accessor.release(), KivShowDescriptionName, true));
    if (!locator->ShowDescription()) {
        // CreateContainerAccessor cleared the text when the container opened, so this failure has
        // to set its own.
        errorText = KivExecutableOpenError;
        return nullptr;
    }
    return locator;
}

// Replaces the whole pair; an empty show file switches redirection off.
void SetShowRedirect(const WideString& exeName, const WideString& showFile) {
    Redirect() = {exeName, showFile};
}

// The paths are compared as text apart from letter case, so a relative and a full path to the same
// executable do not match.
bool IsShowRedirected(const WideString& exeName) {
    const TRedirect& redirect = Redirect();
    return !redirect.ShowFile.empty() && LowerCaseW(exeName) == LowerCaseW(redirect.Exe);
}

// The pointer is borrowed: the next SetCurrentShowLocator frees the object behind it, so do not
// keep it across that call.
TKivShowLocator* CurrentShowLocator() {
    return Current().get();
}

// Passing null clears the current locator and frees the old one.
void SetCurrentShowLocator(TOwned<TKivShowLocator> locator) {
    Current() = std::move(locator);
}
