// Builds shows from code for tests and host programs: the show description "Project.kiv"
// (section "Main", slides with their object trees and KeyPoint items, FileMap,
// RotationState, dialog and other sections) in UTF-8, UTF-16 or ANSI, plus media files, as a
// disk show, a show container (optionally after an executable) or an in-memory file source.
// Platform-neutral.
#pragma once

#include "KivLib2/KivClasses/KivPackWriter.h"
#include "tests/support/MemoryFileSource.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using TFixtureKeys = std::vector<std::pair<std::string, std::string>>;

// An object block "object NAME: TYPE" ... "end": its keys, then its items (key points and
// child objects) in order.
struct TFixtureObject {
    std::string Name;
    std::string Type;
    TFixtureKeys Keys;
    std::vector<TFixtureObject> Items;

    TFixtureObject& Key(std::string name, std::string value);
    // A "KeyPoint" item with "Time", "Origin" and the given animated values.
    TFixtureObject& KeyPoint(double time, std::string origin = "SlideBegin",
                             TFixtureKeys values = {});
    // A child object (returned for further keys; valid until the next Child of this object).
    TFixtureObject& Child(std::string name, std::string type);
};

struct TFixtureSlide {
    TFixtureKeys Keys;
    std::vector<TFixtureObject> Objects;
    TFixtureSlide& Key(std::string name, std::string value);
    TFixtureObject& Object(std::string name, std::string type);
};

struct TFixtureSection {
    std::string Name;
    std::vector<std::string> Lines; // written as they are
};

enum class TFixtureEncoding : uint8_t { UTF8, UTF16, ANSI };

class TShowFixture {
public:
    // "Main" keys in order of setting; a key set again keeps its place.
    TShowFixture& Main(std::string name, std::string value);
    // A slide ending at the time: "opt_slidescount" and "opt_synchpos<n>" follow the slides.
    TFixtureSlide& AddSlide(double endTime);
    // A line of "FileMap" (;"name"="target") and of "RotationState" (;"name"=code).
    TShowFixture& Map(std::string name, std::string target);
    TShowFixture& Rotate(std::string name, int code);
    // Any further section (dialogs and the like), written after the slides.
    TFixtureSection& Section(std::string name);
    // A media file stored beside the description (disk) or as an entry (container).
    TShowFixture& File(std::string name, std::string bytes);

    // The description's text, lines ended by "\r\n" (UTF-8).
    std::string Text() const;
    // The description's bytes: UTF-8 and UTF-16 LE with their byte-order marks; ANSI as
    // single bytes (code points up to 255 only).
    std::string Bytes(TFixtureEncoding encoding = TFixtureEncoding::UTF8) const;

    // Writes Project.kiv (under the name given) and the files into the folder, which must
    // exist; returns the description's path.
    WideString WriteDiskShow(const WideString& folder,
                             TFixtureEncoding encoding = TFixtureEncoding::UTF8,
                             const WideString& descriptionName = u"Project.kiv") const;
    // The container with "Project.kiv" and the files (entries in the pack mode), written
    // after the executable's bytes into the file.
    void WriteContainer(const WideString& path, const std::string& executable = {},
                        uint8_t packMode = KivPackDeflated,
                        TFixtureEncoding encoding = TFixtureEncoding::UTF8) const;
    // A memory source holding "Project.kiv" and the files.
    TRef<TMemoryFileSource> MemorySource(TFixtureEncoding encoding = TFixtureEncoding::UTF8) const;

    std::vector<TFixtureSlide> Slides;

private:
    TFixtureKeys m_main;
    std::vector<std::pair<std::string, std::string>> m_map;
    std::vector<std::pair<std::string, int>> m_rotation;
    std::vector<TFixtureSection> m_sections;
    std::vector<std::pair<std::string, std::string>> m_files;
    std::vector<double> m_ends;
};

// Writes bytes into a (new or truncated) file; false when it cannot be written.
bool WriteFixtureFile(const WideString& path, const std::string& bytes);
