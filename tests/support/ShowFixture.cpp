/*
 * Collects a show through chained setters and renders it only when output is asked for. Text()
 * lays out the sections from the stored keys, slides and lists, and Bytes() encodes that text. The
 * disk, container and memory outputs each call Bytes() for the description and then add the media
 * files in the order they were first given. Rendering is const and works on copies, so one fixture
 * can be written several times, in different encodings, and changed in between. The setters that
 * add a slide, object or section return a reference into a vector, which the next addition to the
 * same vector may invalidate.
 */
#include "tests/support/ShowFixture.h"

#include "RixLib/Win32/tyrFileStream.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/rixUTF8.h"

#include <cstdio>

namespace {

// Replaces in place, so a name occurs once in the list and keeps its first position in the written
// text. Names are compared exactly, case included.
void SetKey(TFixtureKeys& keys, std::string name, std::string value) {
    for (auto& [k, v] : keys)
        if (k == name) {
            v = std::move(value);
            return;
        }
    keys.emplace_back(std::move(name), std::move(value));
}

std::string Number(double value) {
    char buffer[64];
    // Whole values are printed as integers because "%.6g" would turn 1234567 into 1.23457e+06.
    // Others keep six significant digits: 0.25 stays 0.25 and 1234.5678 becomes 1234.57. The value
    // must fit in an int64_t for the cast to be defined.
    if (value == double(int64_t(value)))
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
    else
        std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

// Each level indents by two spaces and keys by two more, so a child at depth 1 has its keys at
// four. Items follow the keys, each closed by its own "end" before the parent's.
void WriteObject(const TFixtureObject& object, int depth, std::string& out) {
    const std::string indent(size_t(depth) * 2, ' ');
    out += indent + "object " + object.Name + ": " + object.Type + "\r\n";
    for (const auto& [k, v] : object.Keys)
        out += indent + "  " + k + "=" + v + "\r\n";
    for (const TFixtureObject& item : object.Items)
        WriteObject(item, depth + 1, out);
    out += indent + "end\r\n";
}

} // namespace

TFixtureObject& TFixtureObject::Key(std::string name, std::string value) {
    SetKey(Keys, std::move(name), std::move(value));
    return *this;
}

TFixtureObject& TFixtureObject::KeyPoint(double time, std::string origin, TFixtureKeys values) {
    // The number counts all items, child objects included: a first key point added after one child
    // is named "kp2".
    TFixtureObject point{"kp" + std::to_string(Items.size() + 1), "KeyPoint", {}, {}};
    point.Key("Time", Number(time));
    point.Key("Origin", std::move(origin));
    // Goes through Key, so a "Time" or "Origin" among the values replaces the one set above
    // instead of appearing twice.
    for (auto& [k, v] : values)
        point.Key(k, v);
    Items.push_back(std::move(point));
    return *this;
}

TFixtureObject& TFixtureObject::Child(std::string name, std::string type) {
    Items.push_back(TFixtureObject{std::move(name), std::move(type), {}, {}});
    return Items.back();
}

TFixtureSlide& TFixtureSlide::Key(std::string name, std::string value) {
    SetKey(Keys, std::move(name), std::move(value));
    return *this;
}

TFixtureObject& TFixtureSlide::Object(std::string name, std::string type) {
    Objects.push_back(TFixtureObject{std::move(name), std::move(type), {}, {}});
    return Objects.back();
}

TShowFixture& TShowFixture::Main(std::string name, std::string value) {
    SetKey(m_main, std::move(name), std::move(value));
    return *this;
}

TFixtureSlide& TShowFixture::AddSlide(double endTime) {
    // The end times run parallel to Slides by index. A slide pushed straight into Slides is
    // counted in "opt_slidescount" but gets no "opt_synchpos" line.
    m_ends.push_back(endTime);
    Slides.emplace_back();
    return Slides.back();
}

TShowFixture& TShowFixture::Map(std::string name, std::string target) {
    // Appends without looking for the name, so mapping it twice writes two lines. Rotate does the
    // same.
    m_map.emplace_back(std::move(name), std::move(target));
    return *this;
}

TShowFixture& TShowFixture::Rotate(std::string name, int code) {
    m_rotation.emplace_back(std::move(name), code);
    return *this;
}

TFixtureSection& TShowFixture::Section(std::string name) {
    m_sections.push_back(TFixtureSection{std::move(name), {}});
    return m_sections.back();
}

TShowFixture& TShowFixture::File(std::string name, std::string bytes) {
    // A name given again replaces the bytes, so each output gets one file or entry per name.
    for (auto& [n, b] : m_files)
        if (n == name) {
            b = std::move(bytes);
            return *this;
        }
    m_files.emplace_back(std::move(name), std::move(bytes));
    return *this;
}

std::string TShowFixture::Text() const {
    // A copy, so the keys added below do not stay in the fixture and are worked out afresh when
    // slides are added later.
    TFixtureKeys main = m_main;
    // Keys the caller set on purpose (a wrong count, a decreasing time) stay as set.
    auto addMissing = [&main](std::string name, std::string value) {
        for (const auto& kv : main)
            if (kv.first == name)
                return;
        main.emplace_back(std::move(name), std::move(value));
    };
    // Two slides ending at 4000 and 9500 give opt_slidescount=2, opt_synchpos1=4000 and
    // opt_synchpos2=9500, after the caller's own keys.
    addMissing("opt_slidescount", std::to_string(Slides.size()));
    for (size_t i = 0; i < m_ends.size(); ++i)
        addMissing("opt_synchpos" + std::to_string(i + 1), Number(m_ends[i]));
    std::string out = "[Main]\r\n";
    for (const auto& [k, v] : main)
        out += k + "=" + v + "\r\n";
    for (size_t i = 0; i < Slides.size(); ++i) {
        out += "\r\n[Slide" + std::to_string(i + 1) + "]\r\n";
        for (const auto& [k, v] : Slides[i].Keys)
            out += k + "=" + v + "\r\n";
        for (const TFixtureObject& object : Slides[i].Objects)
            WriteObject(object, 0, out);
    }
    if (!m_map.empty()) {
        out += "\r\n[FileMap]\r\n";
        for (const auto& [name, target] : m_map)
            out += ";\"" + name + "\"=\"" + target + "\"\r\n";
    }
    if (!m_rotation.empty()) {
        out += "\r\n[RotationState]\r\n";
        for (const auto& [name, code] : m_rotation)
            out += ";\"" + name + "\"=" + std::to_string(code) + "\r\n";
    }
    // Written even when it has no lines, unlike the two sections above, which are left out when
    // empty.
    for (const TFixtureSection& section : m_sections) {
        out += "\r\n[" + section.Name + "]\r\n";
        for (const std::string& line : section.Lines)
            out += line + "\r\n";
    }
    return out;
}

std::string TShowFixture::Bytes(TFixtureEncoding encoding) const {
    const std::string text = Text();
    switch (encoding) {
    case TFixtureEncoding::UTF8:
        return "\xEF\xBB\xBF" + text;
    case TFixtureEncoding::UTF16: {
        const WideString wide = UTF8ToWide(text);
        std::string out = "\xFF\xFE";
        // Low byte first, to match the mark: "A" becomes 41 00.
        for (WideChar c : wide) {
            out.push_back(char(c & 0xFF));
            out.push_back(char(c >> 8));
        }
        return out;
    }
    case TFixtureEncoding::ANSI: {
        const WideString wide = UTF8ToWide(text);
        std::string out;
        for (WideChar c : wide)
            out.push_back(c < 256 ? char(c) : '?');
        return out;
    }
    }
    return text;
}

bool WriteFixtureFile(const WideString& path, const std::string& bytes) {
    try {
        TOwned<TFileStream> file =
            TFileStream::CreateOpen(path, FileCreateAlways, 0, FileGenericRead | FileGenericWrite);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        // For empty content, creating the file is already the whole job. Otherwise a short write
        // counts as failure.
        return bytes.empty() || file->Write(std::span<const uint8_t>(data, bytes.size()),
                                            int32_t(bytes.size()), 0) == int32_t(bytes.size());
    } catch (const std::exception&) {
        return false;
    }
}

WideString TShowFixture::WriteDiskShow(const WideString& folder, TFixtureEncoding encoding,
                                       const WideString& descriptionName) const {
    // The description goes first, so a media file of the same name would overwrite it.
    const WideString path = JoinPath(folder, descriptionName);
    WriteFixtureFile(path, Bytes(encoding));
    for (const auto& [name, bytes] : m_files)
        WriteFixtureFile(JoinPath(folder, UTF8ToWide(name)), bytes);
    return path;
}

void TShowFixture::WriteContainer(const WideString& path, const std::string& executable,
                                  uint8_t packMode, TFixtureEncoding encoding) const {
    TOwned<TKivPackWriter> writer(new TKivPackWriter);
    writer->AddEntry(u"Project.kiv", Bytes(encoding), packMode);
    for (const auto& [name, bytes] : m_files)
        writer->AddEntry(UTF8ToWide(name), bytes, packMode);
    TOwned<TFileStream> file =
        TFileStream::CreateOpen(path, FileCreateAlways, 0, FileGenericRead | FileGenericWrite);
    // The executable has to be written before the container, which then follows at the stream's
    // current position. Errors thrown here reach the caller, unlike in WriteFixtureFile.
    if (!executable.empty()) {
        const auto* data = reinterpret_cast<const uint8_t*>(executable.data());
        file->Write(std::span<const uint8_t>(data, executable.size()), int32_t(executable.size()),
                    0);
    }
    writer->WriteTo(file.get());
}

TRef<TMemoryFileSource> TShowFixture::MemorySource(TFixtureEncoding encoding) const {
    TRef<TMemoryFileSource> source = MakeRef<TMemoryFileSource>();
    source->Put(u"Project.kiv", Bytes(encoding));
    for (const auto& [name, bytes] : m_files)
        source->Put(UTF8ToWide(name), bytes);
    return source;
}
