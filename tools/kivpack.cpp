// kivpack: writes a show container (optionally appended to a copy of an executable) and
// lists one. Host tool; the container layout is TKivPackWriter's, the listing TKivUnpack's.
//
//   kivpack pack [options] OUTPUT
//     --exe FILE            copy FILE into OUTPUT first; the container follows it
//     --form a|b            trailer form: a ends the file, b adds the container end (default a)
//     --stored NAME FILE    an entry of the file's bytes as they are
//     --deflated NAME FILE  an entry of the file's bytes, raw-deflated
//     --scrambled NAME FILE an entry of the file's bytes, XORed with the container key
//     --manifest FILE       entries from lines "MODE<TAB>NAME<TAB>FILE", MODE s, d or x
//     --no-protection       no "$protection$" section
//     --no-strucpos         no "strucpos" key
//     --strucpos TEXT       "strucpos" TEXT in place of the directory's real position
//     --allowmodify N       "allowmodify" N
//     --version TEXT        "kivversion" TEXT
//   kivpack list FILE       one line per entry: mode, position, size, name; exit code 1 and
//                           the error text when the container does not open
#include "KivLib2/KivClasses/KivPackWriter.h"
#include "KivLib2/KivClasses/KivUnpack.h"
#include "RixLib/Win32/tyrFileStream.h"
#include "RixLib/rixUTF8.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

namespace {

WideString Wide(const std::string& text) {
    try {
        return UTF8ToWide(text);
    } catch (const std::exception&) {
        return WideString(text.begin(), text.end());
    }
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    TFileStream file(Wide(path), FileOpenExisting, FileShareRead, FileGenericRead);
    int64_t size = file.GetSize();
    if (size < 0 || size > 0x7FFFFFFF)
        throw EKivPackError("File too large for a container entry: " + path);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0 && file.Read(bytes, static_cast<int32_t>(size), 0) != size)
        throw EKivPackError("Short read: " + path);
    return bytes;
}

int Usage() {
    std::fprintf(stderr, "usage: kivpack pack [options] OUTPUT | kivpack list FILE\n");
    return 2;
}

uint8_t ModeOfLetter(const std::string& letter) {
    if (letter == "s")
        return KivPackStored;
    if (letter == "d")
        return KivPackDeflated;
    if (letter == "x")
        return KivPackScrambled;
    throw EKivPackError("Unknown pack mode letter: " + letter);
}

void ReadManifest(TKivPackWriter& writer, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw EKivPackError("Cannot read the manifest " + path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        size_t tab1 = line.find('\t');
        size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos)
            throw EKivPackError("Bad manifest line: " + line);
        writer.AddEntry(Wide(line.substr(tab1 + 1, tab2 - tab1 - 1)),
                        ReadFileBytes(line.substr(tab2 + 1)), ModeOfLetter(line.substr(0, tab1)));
    }
}

int Pack(const std::vector<std::string>& args) {
    TOwned<TKivPackWriter> writer(new TKivPackWriter);
    std::string exe;
    std::string output;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](size_t n) {
            if (i + n >= args.size())
                throw EKivPackError("Missing value after " + a);
            return args[i + n];
        };
        if (a == "--exe") {
            exe = value(1);
            ++i;
        } else if (a == "--form") {
            std::string form = value(1);
            ++i;
            if (form != "a" && form != "b")
                throw EKivPackError("--form takes a or b");
            writer->SetTrailerForm(form == "a" ? TKivTrailerForm::AtEnd
                                               : TKivTrailerForm::WithLength);
        } else if (a == "--stored" || a == "--deflated" || a == "--scrambled") {
            uint8_t mode = a == "--stored"     ? KivPackStored
                           : a == "--deflated" ? KivPackDeflated
                                               : KivPackScrambled;
            writer->AddEntry(Wide(value(1)), ReadFileBytes(value(2)), mode);
            i += 2;
        } else if (a == "--manifest") {
            ReadManifest(*writer, value(1));
            ++i;
        } else if (a == "--no-protection") {
            writer->Protection().WriteSection = false;
        } else if (a == "--no-strucpos") {
            writer->Protection().WriteStrucPos = false;
        } else if (a == "--strucpos") {
            writer->Protection().StrucPosText = Wide(value(1));
            ++i;
        } else if (a == "--allowmodify") {
            writer->Protection().WriteAllowModify = true;
            writer->Protection().AllowModify = std::stoi(value(1));
            ++i;
        } else if (a == "--version") {
            writer->Protection().Version = Wide(value(1));
            ++i;
        } else if (!a.empty() && a[0] == '-') {
            throw EKivPackError("Unknown option " + a);
        } else if (output.empty()) {
            output = a;
        } else {
            throw EKivPackError("More than one output: " + a);
        }
    }
    if (output.empty())
        return Usage();
    std::vector<uint8_t> prefix;
    if (!exe.empty())
        prefix = ReadFileBytes(exe);
    TOwned<TFileStream> out =
        TFileStream::CreateOpen(Wide(output), FileCreateAlways, 0, FileGenericWrite);
    if (!prefix.empty() && out->Write(prefix, static_cast<int32_t>(prefix.size()), 0) !=
                               static_cast<int32_t>(prefix.size()))
        throw EKivPackError("Short write: " + output);
    writer->WriteTo(out.get());
    return 0;
}

int List(const std::string& path) {
    TOwned<TKivUnpack> reader(new TKivUnpack(Wide(path)));
    if (!reader->IsOpen()) {
        std::fprintf(stderr, "not open: %s\n", WideToUTF8(reader->ErrorText()).c_str());
        return 1;
    }
    std::printf("version\t%s\n", WideToUTF8(reader->Version()).c_str());
    TIniFile* directory = reader->Directory()->Directory();
    for (TCommonIniItem* item = directory->First(); item; item = item->Next()) {
        auto* section = dynamic_cast<TIniSection*>(item);
        if (!section || section->GetName() == KivProtectionSection)
            continue;
        WideString name = section->GetName();
        int64_t position = 0;
        int64_t size = 0;
        uint8_t mode = 0;
        if (reader->FindEntry(name, position, size, mode)) {
            std::printf("%u\t%lld\t%lld\t%s\n", mode, static_cast<long long>(position),
                        static_cast<long long>(size), WideToUTF8(name).c_str());
        } else {
            std::printf("absent\t\t\t%s\n", WideToUTF8(name).c_str());
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return Usage();
    try {
        if (args[0] == "pack")
            return Pack(std::vector<std::string>(args.begin() + 1, args.end()));
        if (args[0] == "list" && args.size() == 2)
            return List(args[1]);
        return Usage();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kivpack: %s\n", e.what());
        return 1;
    }
}
