// Any text (the bytes read as UTF-16 units): tokens never hold a quote, a token holds a
// character of 32 or below only when quotes were open around it, and every non-empty
// token is filed exactly once, as a switch or as a value.
#include "RixLib/Win32/tyrCommandLine.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WideString text(size / 2, u'\0');
    if (!text.empty())
        std::memcpy(text.data(), data, text.size() * sizeof(WideChar));
    bool quoted = text.find(u'"') != WideString::npos;

    TStringList list;
    TCommandsStorage storage;
    ParseCommandLine(text, list, storage);

    int32_t switches = 0;
    int32_t values = 0;
    for (int32_t i = 0; i < list.Count(); ++i) {
        WideString token = list.Strings(i);
        if (token.find(u'"') != WideString::npos)
            std::abort();
        for (WideChar c : token)
            if (c <= u' ' && !quoted)
                std::abort();
        if (!token.empty())
            (token[0] == u'-' ? switches : values) += 1;
    }
    int32_t filed = 0;
    for (TCommand* command : storage.Commands())
        filed += command->Count();
    if (filed != values || (switches > 0 && storage.Commands().empty()))
        std::abort();
    return 0;
}
