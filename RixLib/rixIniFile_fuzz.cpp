// Any bytes: a load either raises a reader error (EInvalidChar, EStreamReadError), stops
// with a parse error, or gives a document whose save loads again into a document that saves
// to the very same bytes, as does a copy of it; every section and identifier is found again
// by its name, and freeing a section leaves no section of its name.
#include "RixLib/rixIniFile.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/rixStreams.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Save(const TIniFile& file) {
    TOwned<TMemoryStream> stream(new TMemoryStream);
    if (!file.SaveToStream(stream.get()))
        return {};
    return std::string(reinterpret_cast<const char*>(stream->Memory()),
                       static_cast<size_t>(stream->GetSize()));
}

bool Load(TIniFile& file, const void* data, size_t size) {
    TOwned<TMemoryStream> stream(new TMemoryStream);
    stream->WriteData(data, static_cast<int32_t>(size));
    stream->SetPosition(0);
    return file.LoadFromStream(stream.get());
}

// Every identifier is found by its name in its section (the one found may be a later line
// of the same name, never none).
void CheckLookups(TIniFile& file) {
    for (TCommonIniItem* item = file.First(); item; item = item->Next()) {
        auto* section = dynamic_cast<TIniSection*>(item);
        if (!section)
            continue;
        TIniSection* found = file.FindSection(section->GetName());
        if (!found || found->LowerName() != section->LowerName())
            std::abort();
        for (TCommonIniItem* line = section->First(); line; line = line->Next())
            if (auto* ident = dynamic_cast<TIniIdent*>(line); ident && ident->NameLength() > 0)
                if (!found->FindIdent(ident->GetName()))
                    std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20))
        return 0;
    TOwned<TIniFile> first(new TIniFile);
    try {
        if (!Load(*first, data, size))
            return 0;
    } catch (const EInvalidChar&) {
        return 0; // bad bytes for the chosen reader
    } catch (const EStreamReadError&) {
        return 0; // a stream that ends inside its byte-order mark
    }
    // Anything else, a failed assertion above all, is a fault of the parser: it reaches the
    // fuzzer as a crash.
    CheckLookups(*first);
    std::string saved = Save(*first);
    if (saved.empty())
        return 0; // text the UTF-8 writer refuses (a broken surrogate pair)
    TOwned<TIniFile> second(new TIniFile);
    if (!Load(*second, saved.data(), saved.size()))
        std::abort();
    if (Save(*second) != saved)
        std::abort();

    // A copy holds the same lines; taking the first section out removes its whole name.
    TOwned<TIniFile> copy(new TIniFile);
    copy->AssignFrom(*second);
    CheckLookups(*copy);
    if (Save(*copy) != saved)
        std::abort();
    for (TCommonIniItem* item = copy->First(); item; item = item->Next())
        if (auto* section = dynamic_cast<TIniSection*>(item)) {
            WideString name = section->GetName();
            section->Free();
            if (copy->FindSection(name))
                std::abort();
            CheckLookups(*copy);
            break;
        }
    return 0;
}
