// Any command list: the command word has no blank, folder, point or capital A-Z; a list is
// either refused with one notice and nothing run, or runs; and no file the shell is handed,
// reduced to its bare lower-case name, is a prohibited word.
#include "KivLib2/KivViewer/KivCommandFilter.h"

#include <cstdlib>
#include <cstring>

namespace {

// Reduced here on its own terms (no environment), so a fault in the filter's reduction shows.
WideString BareName(WideStringView file) {
    WideString name;
    for (char16_t c : file)
        if (c != u'"')
            name.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c);
    while (!name.empty() && (name.back() == u' ' || name.back() == u'\t' || name.back() == u'.'))
        name.pop_back();
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] == u'\\' || name[i] == u'/' || name[i] == u':') {
            name.erase(0, i + 1);
            break;
        }
    }
    return name.substr(0, name.find(u'.'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Bytes as characters keep the signs the filter looks at frequent.
    WideString text(data, data + size);
    for (const WideString& command : SplitCommandList(text)) {
        WideString word = ExtractCommandWord(command);
        for (char16_t c : word)
            if (c == u' ' || c == u'\t' || c == u'\\' || c == u'/' || c == u'.' ||
                (c >= u'A' && c <= u'Z'))
                std::abort();
    }
    int notices = 0;
    int runs = 0;
    ExecuteCommandList(
        text, u"C:\\show",
        [&](WideStringView file, WideStringView, WideStringView) -> intptr_t {
            ++runs;
            if (IsProhibitedWord(BareName(file)))
                std::abort();
            return static_cast<intptr_t>(file.size() % 4); // codes 2 and 3 drive the retries
        },
        [&](WideStringView) { ++notices; });
    if (notices > 1 || (notices && runs))
        std::abort();
    return 0;
}
