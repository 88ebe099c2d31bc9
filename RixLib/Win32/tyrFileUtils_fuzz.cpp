// Any two texts (the bytes read as UTF-16 units, split at the first zero unit): the path
// texts stay within their input, and a path below its base comes back from RelativePath
// and ResolveRelativePath unchanged.
#include "RixLib/Win32/tyrFileUtils.h"

#include <cstdlib>
#include <cstring>

namespace {

bool IsPrefix(const WideString& part, const WideString& whole) {
    return whole.compare(0, part.size(), part) == 0;
}

bool IsSuffix(const WideString& part, const WideString& whole) {
    return part.size() <= whole.size() &&
           whole.compare(whole.size() - part.size(), part.size(), part) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WideString all(size / 2, u'\0');
    if (!all.empty())
        std::memcpy(all.data(), data, all.size() * sizeof(WideChar));
    size_t zero = all.find(u'\0');
    WideString base = all.substr(0, zero);
    WideString path = zero == WideString::npos ? WideString() : all.substr(zero + 1);

    if (!IsPrefix(DriveOfPath(path), path) || !IsPrefix(DirectoryOfPath(path, true), path) ||
        !IsPrefix(DirectoryOfPath(path, false), path))
        std::abort();
    WideString name = NameOfPath(path);
    if (!IsSuffix(name, path) && !IsSuffix(name + u"\\", path))
        std::abort();
    if (!IsSuffix(ExtensionOfPath(path), path))
        std::abort();
    if (ReplaceExtension(path, ExtensionOfPath(path)) != path)
        std::abort();
    ResolveRelativePath(base, path);
    WideString relative = RelativePath(base, path);

    // A plain ASCII name below a drive base: going down and back up meets the path again.
    bool plain = !path.empty() && path.find(u'\\') == WideString::npos &&
                 path.find(u':') == WideString::npos && path.find(u'.') == WideString::npos;
    for (WideChar c : path)
        plain = plain && c > u' ' && c < 127;
    if (plain) {
        WideString root = u"C:\\dir\\";
        WideString full = JoinPath(root, path);
        if (RelativePath(root, full) != path || ResolveRelativePath(u"C:\\dir", path) != full)
            std::abort();
    }
    return 0;
}
