// An opened show (TKivShowLocator): the file accessor through which the player reads the
// show's files, the show description "Project.kiv" (or the show file), its name and version
// and, on first use, its schedule. The file sources behind it read disk files or a show
// container, both redirecting names through the "FileMap" section and turning pictures by the
// "RotationState" section. Platform-neutral (files through the file gate).
#pragma once

#include "KivLib2/KivClasses/KivFileAccess.h"
#include "KivLib2/KivClasses/KivSource.h"
#include "KivLib2/KivClasses/KivUnpack.h"
#include "RixLib/rixIniFile.h"

#include <cstdint>
#include <unordered_map>

// A FileMap chain longer than this is taken for a cycle: the name is not found.
inline constexpr int32_t KivMaxFileMapSteps = 16;

// A FileMap line: an optional ";", the entry name, "=" (the first one outside double quotes),
// the target; both sides trimmed of blanks and stripped of one pair of surrounding double
// quotes. False unless both sides are non-empty.
bool ParseFileMapLine(WideStringView line, WideString& name, WideString& target);
// A RotationState comment: ';', '"', the name, '"', '=', a decimal code 1, 3, 6 or 8. False
// for anything else and for an empty name.
bool ParseRotationComment(WideStringView line, WideString& name, uint8_t& code);

// Disk files, with the show's file map and rotation table. The tables are filled while the
// locator is made, before any other thread sees the source, and read under the source's lock.
class TMappedFileSource : public TFileSource {
public:
    // The file map first (targets followed again, at most KivMaxFileMapSteps steps), then
    // OpenUnmapped with the same reading.
    TOwned<TStream> OpenFile(const WideString& name, TFileReading reading) override;
    // The file itself, no map: the disk file (existing, others may read) whatever the
    // reading; nullptr when it cannot be opened.
    virtual TOwned<TStream> OpenUnmapped(const WideString& name, TFileReading reading);

    // Every line of the section (identifier, comment or text) through ParseFileMapLine; the
    // first line of a name wins. nullptr changes nothing.
    void LoadFileMap(TIniSection* section);
    // The comment lines of the section through ParseRotationComment; with at least one, the
    // source's pixel-transform lookup answers the orientation hooks.
    void LoadRotationTable(TIniSection* section);
    // The final target of a name (the name itself when unmapped); false for a chain that does
    // not end within KivMaxFileMapSteps steps.
    bool ResolveName(const WideString& name, WideString& target) const;
    // The orientation code of a picture name, 0 when none.
    uint8_t RotationCode(const WideString& name) const;

private:
    static TPostProcessHook PixelTransformOf(void* data, const WideString& name);

    std::unordered_map<WideString, WideString> m_fileMap; // upper-cased name -> target
    std::unordered_map<WideString, uint8_t> m_rotation;   // upper-cased name -> code
};

// A show container's entries, with the file map and rotation table.
class TPackedFileSource : public TMappedFileSource {
public:
    TPackedFileSource(TKivUnpack* reader, bool ownsReader) : m_reader(reader), m_owns(ownsReader) {}
    void Dispose() override;
    // The container entry on a fresh handle, the window over the file reporting progress to
    // the load callback; nullptr when absent or when no handle can be made. A deflated entry
    // read Anywhere is a whole copy counted against the picture memory (OpenPackedStream),
    // which raises EZDecompressionError here for damaged data; read Forward it inflates as
    // it is read (OpenPackedForwardStream), and damage raises from the read that meets it.
    TOwned<TStream> OpenUnmapped(const WideString& name, TFileReading reading) override;
    TKivUnpack* Reader() const { return m_reader; }

private:
    TKivUnpack* m_reader;
    bool m_owns;
};

class TKivShowLocator : public TCommonObject {
public:
    // A nil accessor is a failed assertion. Reads the show description through
    // LoadIniFromAccessor; when read, the version ("Main"/"KivVersion") and, for a mapped
    // source, its file map and rotation table.
    TKivShowLocator(TFileAccessor* accessor, const WideString& showName, bool ownsAccessor);
    void Dispose() override;

    // Made on first call from the accessor and the show description (nullptr without one);
    // raises what making it raises (the failed assertion "Incorrect time"). One thread.
    TKivSource* Source();

    TFileAccessor* Accessor() const { return m_accessor; }
    TIniFile* ShowDescription() const { return m_show.get(); }
    const WideString& ShowName() const { return m_showName; }
    const WideString& Version() const { return m_version; }

private:
    TFileAccessor* m_accessor;
    bool m_ownsAccessor;
    TOwned<TIniFile> m_show;
    WideString m_showName;
    TOwned<TKivSource> m_source;
    WideString m_version;
};

// The INI document of the named file, or nullptr when there is no such file or it does not
// load (empty, undecodable, not an INI text). Never raises for the file's content.
TOwned<TIniFile> LoadIniFromAccessor(TFileAccessor* accessor, const WideString& name);

// With the whole token "-startup" (exact, case-sensitive) the accessor's startup-dialog name
// becomes the name. The second form takes the answer instead of the command line.
void MarkStartupShow(TFileAccessor* accessor, const WideString& name);
void MarkStartupShow(TFileAccessor* accessor, const WideString& name, bool startupToken);

inline constexpr WideChar KivShowDescriptionName[] = u"Project.kiv";
inline constexpr WideChar KivExecutableOpenError[] = u"Executable SlideShow Open Error";

// A container at the end of an executable. nullptr with the reader's error text when the
// container does not open, or with "Executable SlideShow Open Error" when "Project.kiv" is
// missing or not a show description. An executable named by the redirect pair opens the
// pair's show file instead (the error text unchanged).
TOwned<TKivShowLocator> OpenShowFromExecutable(const WideString& exeName, WideString& errorText);
// A show file on disk whose media are disk files; nullptr when it is not read.
TOwned<TKivShowLocator> OpenShowFromFile(const WideString& fileName);
TOwned<TFileAccessor> CreateContainerAccessor(const WideString& exeName, WideString& errorText);
TOwned<TFileAccessor> CreateDiskAccessor();

// The redirect pair the main window fills when it opens a show file published as an
// executable; main thread.
void SetShowRedirect(const WideString& exeName, const WideString& showFile);
// Whether the redirect pair sends this executable (any letter case) to a show file.
bool IsShowRedirected(const WideString& exeName);
// The current locator (the main window's); freed when replaced and at exit.
TKivShowLocator* CurrentShowLocator();
void SetCurrentShowLocator(TOwned<TKivShowLocator> locator);
