// Any bytes as a container file: opening never raises, and every entry the directory
// admits opens inside the file, whole and for reading forward; damaged entry data may raise
// only the stream errors.
#include "KivLib2/KivClasses/KivUnpack.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrFileStream.h"
#include "RixLib/Win32/tyrFileUtils.h"
#include "RixLib/Win32/tyrZLib.h"
#include "RixLib/rixIniFile.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

// The scratch file of this process; each run removes it again (the fuzzer's exit skips
// destructors).
const WideString& FuzzFile() {
    static const WideString path = [] {
        std::string text = "/tmp/kivunpack_fuzz_" + std::to_string(getpid()) + ".bin";
        return WideString(text.begin(), text.end());
    }();
    return path;
}

void ReadEntries(TKivUnpack& reader) {
    TIniFile* directory = reader.Directory()->Directory();
    std::vector<uint8_t> block(65536);
    for (TCommonIniItem* item = directory->First(); item; item = item->Next()) {
        auto* section = dynamic_cast<TIniSection*>(item);
        if (!section)
            continue;
        int64_t position = 0;
        int64_t size = 0;
        uint8_t mode = 0;
        if (!reader.FindEntry(section->GetName(), position, size, mode))
            continue;
        if (position < 0 || size < 0 || position + size > reader.ContainerEnd())
            std::abort();
        for (auto open : {&OpenPackedStream, &OpenPackedForwardStream}) {
            try {
                TOwned<TStream> stream =
                    open(reader.ReopenFile().release(), mode, true, reader.Key(), size, position);
                while (stream && stream->Read(block, static_cast<int32_t>(block.size()), 0) > 0) {
                }
                // A forward stream rewinds and reads the same way again.
                if (stream) {
                    stream->SetPosition(0);
                    stream->Read(block, static_cast<int32_t>(block.size()), 0);
                }
            } catch (const EStreamError&) {
            } catch (const EZLibError&) {
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        TOwned<TFileStream> file =
            TFileStream::CreateOpen(FuzzFile(), FileCreateAlways, 0, FileGenericWrite);
        if (size > 0)
            file->Write(std::span<const uint8_t>(data, size), static_cast<int32_t>(size), 0);
    }
    TOwned<TKivUnpack> reader(new TKivUnpack(FuzzFile()));
    if (reader->IsOpen())
        ReadEntries(*reader);
    reader.reset();
    FileAPI().DeleteFile(FuzzFile());
    return 0;
}
