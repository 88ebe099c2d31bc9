/*
 * Implements the file gate and the path helpers built on it. Callers go through FileAPI(), which
 * returns the gate installed with SetFileAPI or else a default: one chosen by Windows version, or
 * a POSIX class that maps the same calls to system calls. A failed gate call shows in its result
 * and leaves the reason for LastFileError, so code after a failure must not disturb it. Paths use
 * backslashes above the gate; the POSIX side converts them on the way in and out. The helpers are
 * partly pure string work and partly gate calls.
 */
#ifdef _WIN32
#include <windows.h>
#endif

#include "RixLib/Win32/tyrFileUtils.h"

#include "RixLib/Win32/tyrFileStream.h"
#include "RixLib/Win32/tyrStringUtils.h"
#include "RixLib/rixUTF8.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#ifdef _WIN32
#include "RixLib/Win32/tyrWinVersion.h"
#include "RixLib/Win32/winFileAPI.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <vector>
#endif

WideString TWin32FindDataW::Name() const {
    size_t n = 0;
    // A name that fills the whole array has no terminator, so the array size bounds the search
    // too.
    while (n < std::size(FileName) && FileName[n] != 0)
        ++n;
    return WideString(FileName, n);
}

#ifdef _WIN32

int64_t TFileGate::SeekFile(TFileHandle handle, uint32_t method, int64_t distance) {
    // SetFilePointer takes the distance in two halves: 0x140000000 becomes high 1 and low
    // 0x40000000. high is also an output and returns with the upper half of the new position.
    LONG high = static_cast<LONG>(distance >> 32);
    // A low part of all ones is a valid position; only the last error tells failure.
    ::SetLastError(NO_ERROR);
    DWORD low = ::SetFilePointer(reinterpret_cast<HANDLE>(handle),
                                 static_cast<LONG>(distance & 0xFFFFFFFF), &high, method);
    if (low == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR)
        return -1;
    return (static_cast<int64_t>(high) << 32) | low;
}

bool TFileGate::SetEndOfFile(TFileHandle handle) {
    return ::SetEndOfFile(reinterpret_cast<HANDLE>(handle)) != FALSE;
}

bool TFileGate::ReadFile(TFileHandle handle, void* buffer, uint32_t count, uint32_t& read) {
    DWORD done = 0;
    BOOL ok = ::ReadFile(reinterpret_cast<HANDLE>(handle), buffer, count, &done, nullptr);
    read = done;
    return ok != FALSE;
}

bool TFileGate::WriteFile(TFileHandle handle, const void* buffer, uint32_t count,
                          uint32_t& written) {
    DWORD done = 0;
    BOOL ok = ::WriteFile(reinterpret_cast<HANDLE>(handle), buffer, count, &done, nullptr);
    written = done;
    return ok != FALSE;
}

uint32_t LastFileError() {
    return ::GetLastError();
}

void SetLastFileError(uint32_t code) {
    ::SetLastError(code);
}

// Chosen once; a test that forces another version code drives a gate it selects itself.
static TFileGate& DefaultFileAPI() {
    static TFileGate& chosen = SelectFileApi(WindowsVersionCode());
    return chosen;
}

#else // the POSIX stand-in of the host build

namespace {

// Real UTF-8 (surrogate pairs joined), as the host's file system expects.
std::string ToHostPath(const WideString& path) {
    WideString slashed = path;
    std::replace(slashed.begin(), slashed.end(), u'\\', u'/');
    return WideToStandardUTF8(slashed);
}

// Bytes that do not decode are taken as Latin-1, so that no name is lost.
WideString FromHostPath(const std::string& path) {
    WideString out;
    const auto* p = reinterpret_cast<const unsigned char*>(path.data());
    size_t n = path.size();
    for (size_t i = 0; i < n;) {
        uint32_t c = p[i];
        // The lead byte gives the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. A stray
        // continuation byte gives 0 and so fails the check below.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k)
            ok = (p[i + k] & 0xC0) == 0x80;
        uint32_t decoded = c;
        if (ok && len > 1) {
            // Strips the length marker from the lead byte: the mask is 0x1F, 0x0F or 0x07 for 2, 3
            // or 4 bytes. For E2 82 AC, 2 remains, and the next two rounds add six bits each:
            // 0x82, then 0x20AC.
            decoded &= 0xFF >> (len + 1);
            for (size_t k = 1; k < len; ++k)
                decoded = (decoded << 6) | (p[i + k] & 0x3F);
            // Beyond what a surrogate pair can carry: no character.
            ok = decoded <= 0x10FFFF;
        }
        // c still holds the raw byte, because decoding went into a separate variable. One byte is
        // consumed and the following ones get their own try.
        if (!ok) {
            out += static_cast<WideChar>(c);
            ++i;
            continue;
        }
        c = decoded;
        i += len;
        if (c >= 0x10000) {
            // U+1F600 becomes 0xF600 here; its upper bits give 0xD83D and its lower ten bits
            // 0xDE00.
            c -= 0x10000;
            out += static_cast<WideChar>(0xD800 + (c >> 10));
            out += static_cast<WideChar>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<WideChar>(c == u'/' ? u'\\' : c);
        }
    }
    return out;
}

uint32_t AttributesOf(const struct stat& st) {
    uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes |= FileAttributeDirectory;
    if ((st.st_mode & S_IWUSR) == 0)
        attributes |= FileAttributeReadOnly;
    return attributes ? attributes : FileAttributeNormal;
}

// Names longer than 259 units are cut, which leaves room for the terminator. Taking the array by
// reference keeps its size known to std::size.
void CopyName(WideChar (&target)[260], const WideString& name) {
    size_t n = std::min(name.size(), std::size(target) - 1);
    std::copy_n(name.begin(), n, target);
    target[n] = 0;
}

// State of one running search. Its address is the handle given to the caller: FindFirstFile
// creates it and FindClose deletes it, so the handle must not be used after that.
struct TPosixFind {
    DIR* Dir = nullptr;
    std::string Folder;
    std::string Mask;
};

// File handles here are plain descriptors, while search handles are TPosixFind addresses, so the
// two kinds must not be mixed: CloseHandle is for the first and FindClose for the second.
class TPosixFileAPI : public TFileGate {
public:
    bool GetModuleFileName(void* module, WideString& path) override {
        if (module != nullptr) {
            errno = EINVAL;
            return false;
        }
        std::vector<char> buffer(PATH_MAX + 1);
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        if (n < 0)
            return false;
        path = FromHostPath(std::string(buffer.data(), static_cast<size_t>(n)));
        return true;
    }

    // The arguments joined by blanks, those with blanks or quotes in double quotes.
    bool GetCommandLine(WideString& text) override {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        if (!in)
            return false;
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text.clear();
        size_t start = 0;
        // The kernel separates the arguments with zero bytes. The two arguments prog and a b
        // become prog "a b", and an empty argument appears as a pair of quotes instead of
        // vanishing.
        while (start < all.size()) {
            size_t end = all.find('\0', start);
            if (end == std::string::npos)
                end = all.size();
            std::string arg = all.substr(start, end - start);
            WideString wide = FromHostPath(arg);
            if (!text.empty())
                text += u' ';
            if (arg.empty() || arg.find_first_of(" \t\"") != std::string::npos)
                text += u'"' + wide + u'"';
            else
                text += wide;
            start = end + 1;
        }
        return true;
    }

    bool GetCurrentDirectory(WideString& path) override {
        std::vector<char> buffer(PATH_MAX + 1);
        if (!getcwd(buffer.data(), buffer.size()))
            return false;
        path = FromHostPath(buffer.data());
        return true;
    }

    bool SetCurrentDirectory(const WideString& path) override {
        return chdir(ToHostPath(path).c_str()) == 0;
    }

    TFileHandle FindFirstFile(const WideString& pattern, TWin32FindDataW& findData) override {
        std::string host = ToHostPath(pattern);
        auto slash = host.rfind('/');
        auto find = std::make_unique<TPosixFind>();
        find->Folder = slash == std::string::npos ? "." : host.substr(0, slash);
        if (find->Folder.empty())
            find->Folder = "/";
        find->Mask = slash == std::string::npos ? host : host.substr(slash + 1);
        // "*.*" matches every name, with or without a dot, as on Windows.
        if (find->Mask == "*.*")
            find->Mask = "*";
        find->Dir = opendir(find->Folder.c_str());
        if (!find->Dir)
            return InvalidFileHandle;
        auto handle = reinterpret_cast<TFileHandle>(find.get());
        // The first match is fetched at once because the Windows call returns it together with the
        // handle. Without a match, errno is set after closedir, which could change it, and the
        // unique_ptr frees the state.
        if (!Next(*find, findData)) {
            closedir(find->Dir);
            errno = ENOENT;
            return InvalidFileHandle;
        }
        find.release();
        return handle;
    }

    bool FindNextFile(TFileHandle handle, TWin32FindDataW& findData) override {
        if (handle == InvalidFileHandle || handle == 0) {
            errno = EBADF;
            return false;
        }
        return Next(*reinterpret_cast<TPosixFind*>(handle), findData);
    }

    bool FindClose(TFileHandle handle) override {
        if (handle == InvalidFileHandle || handle == 0) {
            errno = EBADF;
            return false;
        }
        auto* find = reinterpret_cast<TPosixFind*>(handle);
        closedir(find->Dir);
        delete find;
        return true;
    }

    uint32_t GetFileAttributes(const WideString& path) override {
        struct stat st {};
        if (stat(ToHostPath(path).c_str(), &st) != 0)
            return InvalidFileAttributes;
        return AttributesOf(st);
    }

    bool SetFileAttributes(const WideString& path, uint32_t attributes) override {
        std::string host = ToHostPath(path);
        struct stat st {};
        if (stat(host.c_str(), &st) != 0)
            return false;
        // A read-only folder still lets its content go on Windows; only files are locked.
        if (S_ISDIR(st.st_mode))
            return true;
        // The mask 07777 drops the file type, leaving the permission bits. Setting read-only
        // clears all three write bits, while clearing it gives back just the owner's: 0664 becomes
        // 0444 and then 0644.
        mode_t mode = st.st_mode & 07777;
        mode = (attributes & FileAttributeReadOnly) ? (mode & ~0222) : (mode | S_IWUSR);
        return chmod(host.c_str(), mode) == 0;
    }

    bool CreateDirectory(const WideString& path, void*) override {
        return mkdir(ToHostPath(path).c_str(), 0777) == 0;
    }

    bool RemoveDirectory(const WideString& path) override {
        return rmdir(ToHostPath(path).c_str()) == 0;
    }

    // The unnamed parameters, the share mode among them, have no effect on the host.
    TFileHandle CreateFile(const WideString& path, uint32_t access, TFileHandle, uint32_t,
                           uint32_t creation, void*, uint32_t) override {
        int flags = O_CLOEXEC;
        bool read = (access & FileGenericRead) != 0;
        bool write = (access & FileGenericWrite) != 0;
        flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
        switch (creation) {
        case FileCreateNew:
            flags |= O_CREAT | O_EXCL;
            break;
        case FileCreateAlways:
            flags |= O_CREAT | O_TRUNC;
            break;
        case FileOpenExisting:
            break;
        case FileOpenAlways:
            flags |= O_CREAT;
            break;
        case FileTruncateExisting:
            flags |= O_TRUNC;
            break;
        default:
            errno = EINVAL;
            return InvalidFileHandle;
        }
        int fd = open(ToHostPath(path).c_str(), flags, 0666);
        if (fd < 0)
            return InvalidFileHandle;
        // Windows opens no directory as a file.
        struct stat st {};
        // A read-only open of a folder succeeds on POSIX, so the type is checked on the open
        // descriptor. errno is set after close, which might overwrite it.
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            close(fd);
            errno = EISDIR;
            return InvalidFileHandle;
        }
        return fd;
    }

    int64_t GetFileSize(TFileHandle handle) override {
        struct stat st {};
        if (fstat(static_cast<int>(handle), &st) != 0)
            return -1;
        return st.st_size;
    }

    bool CloseHandle(TFileHandle handle) override { return close(static_cast<int>(handle)) == 0; }

    bool MoveFileEx(const WideString& oldPath, const WideString& newPath, uint32_t flags) override {
        std::string target = ToHostPath(newPath);
        struct stat st {};
        // rename replaces an existing file silently, so without the replace flag the target is
        // looked for first. lstat also finds a link whose own target is gone.
        if ((flags & MoveFileReplaceExisting) == 0 && lstat(target.c_str(), &st) == 0) {
            errno = EEXIST;
            return false;
        }
        return rename(ToHostPath(oldPath).c_str(), target.c_str()) == 0;
    }

    bool DeleteFile(const WideString& path) override {
        std::string host = ToHostPath(path);
        struct stat st {};
        // lstat does not follow links, so a link to a folder passes this check and is itself
        // unlinked. RemoveTree relies on that.
        if (lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        return unlink(host.c_str()) == 0;
    }

    // Host files carry no version resource.
    int64_t GetFileVersionMS(const WideString&) override { return -1; }

    // The host has no short names.
    bool GetShortPathAnsi(const WideString& path, AnsiString& ansiPath) override {
        ansiPath = ToHostPath(path);
        return false;
    }

private:
    static bool Next(TPosixFind& find, TWin32FindDataW& data) {
        while (dirent* entry = readdir(find.Dir)) {
            if (fnmatch(find.Mask.c_str(), entry->d_name, 0) != 0)
                continue;
            // Clears what the previous entry left, since a failed lstat fills in the name alone.
            data = TWin32FindDataW();
            std::string full = find.Folder + "/" + entry->d_name;
            struct stat st {};
            struct stat link {};
            if (lstat(full.c_str(), &link) == 0) {
                if (S_ISLNK(link.st_mode)) {
                    // A link is reported as a reparse point, never as its target's tree.
                    data.FileAttributes = 0x400;
                    // stat follows the link to learn whether it leads to a folder; RemoveTree
                    // reads the two bits together to remove the link without descending.
                    if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                        data.FileAttributes |= FileAttributeDirectory;
                } else {
                    data.FileAttributes = AttributesOf(link);
                    auto size = static_cast<uint64_t>(link.st_size);
                    data.FileSizeHigh = static_cast<uint32_t>(size >> 32);
                    data.FileSizeLow = static_cast<uint32_t>(size);
                }
            }
            CopyName(data.FileName, FromHostPath(entry->d_name));
            return true;
        }
        errno = ENOENT;
        return false;
    }
};

} // namespace

int64_t TFileGate::SeekFile(TFileHandle handle, uint32_t method, int64_t distance) {
    int whence = method == FileSeekBegin     ? SEEK_SET
                 : method == FileSeekCurrent ? SEEK_CUR
                 : method == FileSeekEnd     ? SEEK_END
                                             : -1;
    if (whence < 0) {
        errno = EINVAL;
        return -1;
    }
    off_t result = lseek(static_cast<int>(handle), static_cast<off_t>(distance), whence);
    return result < 0 ? -1 : static_cast<int64_t>(result);
}

bool TFileGate::SetEndOfFile(TFileHandle handle) {
    int fd = static_cast<int>(handle);
    // ftruncate needs an explicit length, so the current position is read first. A position past
    // the old end extends the file.
    off_t position = lseek(fd, 0, SEEK_CUR);
    return position >= 0 && ftruncate(fd, position) == 0;
}

bool TFileGate::ReadFile(TFileHandle handle, void* buffer, uint32_t count, uint32_t& read) {
    read = 0;
    auto* bytes = static_cast<char*>(buffer);
    // read may return fewer bytes than asked, so the loop goes on until count is reached or the
    // file ends. A short count with a true result therefore means the end. A call interrupted by a
    // signal is repeated.
    while (read < count) {
        ssize_t n = ::read(static_cast<int>(handle), bytes + read, count - read);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        read += static_cast<uint32_t>(n);
    }
    return true;
}

bool TFileGate::WriteFile(TFileHandle handle, const void* buffer, uint32_t count,
                          uint32_t& written) {
    written = 0;
    const auto* bytes = static_cast<const char*>(buffer);
    // The write loop likewise continues after partial transfers. On failure, written holds what
    // was stored before it.
    while (written < count) {
        ssize_t n = ::write(static_cast<int>(handle), bytes + written, count - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<uint32_t>(n);
    }
    return true;
}

uint32_t LastFileError() {
    return static_cast<uint32_t>(errno);
}

void SetLastFileError(uint32_t code) {
    errno = static_cast<int>(code);
}

static TFileGate& DefaultFileAPI() {
    static TPosixFileAPI gate;
    return gate;
}

#endif

namespace {

// The slot is a local static so that it exists even when another static initializer asks for the
// gate. Null means that the default applies.
std::atomic<TFileGate*>& GateSlot() {
    static std::atomic<TFileGate*> slot{nullptr};
    return slot;
}

bool EndsWithSlash(const WideString& path) {
    return !path.empty() && path.back() == u'\\';
}

WideString WithoutTrailingSlash(const WideString& path) {
    return EndsWithSlash(path) ? path.substr(0, path.size() - 1) : path;
}

} // namespace

TFileGate& FileAPI() {
    // The acquire pairs with the exchange in SetFileAPI, so a thread that sees a new gate also
    // sees it fully built.
    TFileGate* gate = GateSlot().load(std::memory_order_acquire);
    return gate ? *gate : DefaultFileAPI();
}

TFileGate* SetFileAPI(TFileGate* gate) {
    // Passing null returns to the default. The previous gate is returned for a later restore and
    // is never null. The gate is kept as a plain pointer, so it must outlive its use.
    TFileGate* before = GateSlot().exchange(gate, std::memory_order_acq_rel);
    return before ? before : &DefaultFileAPI();
}

const WideString& ProgramFileName() {
    // Runs once, at the first call. A failure is remembered as an empty name, and a gate installed
    // later has no influence.
    static const WideString name = [] {
        WideString path;
        if (!FileAPI().GetModuleFileName(nullptr, path))
            path.clear();
        return path;
    }();
    return name;
}

const WideString& ProgramFolder() {
    static const WideString folder = DirectoryOfPath(ProgramFileName(), true);
    return folder;
}

WideString CurrentDirWithSlash(bool withSlash) {
    WideString path;
    if (!FileAPI().GetCurrentDirectory(path))
        return {};
    return withSlash ? WithTrailingSlash(path) : WithoutTrailingSlash(path);
}

bool ChangeCurrentDir(const WideString& path) {
    return FileAPI().SetCurrentDirectory(path);
}

WideString WithTrailingSlash(const WideString& path) {
    return EndsWithSlash(path) ? path : path + u'\\';
}

WideString DriveOfPath(const WideString& path) {
    if (path.size() >= 2 && path[1] == u':')
        return path.substr(0, 2);
    // A share counts as a drive: \\host\share\x gives \\host\share. Without a backslash after the
    // share name the whole path is the drive.
    if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
        size_t first = path.find(u'\\', 2);
        if (first == WideString::npos)
            return path;
        size_t second = path.find(u'\\', first + 1);
        return second == WideString::npos ? path : path.substr(0, second);
    }
    return {};
}

WideString DirectoryOfPath(const WideString& path, bool withSlash) {
    if (path.size() < 2)
        return {};
    size_t slash = path.rfind(u'\\', path.size() - 2);
    if (slash == WideString::npos)
        return {};
    return path.substr(0, withSlash ? slash + 1 : slash);
}

WideString NameOfPath(const WideString& path) {
    WideString p = WithoutTrailingSlash(path);
    size_t slash = p.rfind(u'\\');
    return slash == WideString::npos ? p : p.substr(slash + 1);
}

WideString ExtensionOfPath(const WideString& path) {
    size_t slash = path.rfind(u'\\');
    size_t begin = slash == WideString::npos ? 0 : slash + 1;
    size_t dot = path.rfind(u'.');
    // A dot before the last backslash belongs to a folder, as in C:\a.b\c, and a final dot gives
    // no extension. The result includes its dot.
    if (dot == WideString::npos || dot < begin || dot + 1 == path.size())
        return {};
    return path.substr(dot);
}

WideString ReplaceExtension(const WideString& path, const WideString& ext) {
    WideString stem = path.substr(0, path.size() - ExtensionOfPath(path).size());
    if (ext.empty())
        return stem;
    return ext[0] == u'.' ? stem + ext : stem + u'.' + ext;
}

namespace {

// The attributes with critical-error boxes (an empty floppy or card drive) suppressed.
uint32_t QuietAttributes(const WideString& path) {
#ifdef _WIN32
    // The error mode belongs to the whole process, so the earlier value is put back after the
    // call.
    UINT before = ::SetErrorMode(SEM_FAILCRITICALERRORS);
    uint32_t attributes = FileAPI().GetFileAttributes(path);
    ::SetErrorMode(before);
    return attributes;
#else
    return FileAPI().GetFileAttributes(path);
#endif
}

} // namespace

bool DirectoryExistsW(const WideString& path) {
    uint32_t attributes = QuietAttributes(path);
    return attributes != InvalidFileAttributes && (attributes & FileAttributeDirectory) != 0;
}

bool FileExistsW(const WideString& path) {
    uint32_t attributes = QuietAttributes(path);
    return attributes != InvalidFileAttributes && (attributes & FileAttributeDirectory) == 0;
}

bool MakeDirectoryTree(const WideString& path) {
    if (path.empty())
        return false;
    if (DirectoryExistsW(path))
        return true;
    WideString dir = WithoutTrailingSlash(path);
    if (dir.empty())
        return false;
    // Goes up until a folder exists or the drive is reached, then creates on the way back. For
    // C:\a\b with neither folder there, C:\a is made first. The recursive result is ignored, since
    // CreateDirectory below fails anyway if the parent is absent.
    WideString parent = DirectoryOfPath(dir, false);
    // A drive ("C:") or a share needs no making.
    if (!parent.empty() && parent != DriveOfPath(parent))
        MakeDirectoryTree(parent);
    return FileAPI().CreateDirectory(dir, nullptr);
}

namespace {

constexpr uint32_t ReparsePointAttribute = 0x400;

// Deletes the content depth first, then the folder. The first failure stops the walk, and what is
// already deleted stays deleted. The attributes are those of dir itself, which the caller already
// has.
bool RemoveTree(const WideString& dir, uint32_t attributes) {
    TFileGate& gate = FileAPI();
    TWin32FindDataW data;
    TFileHandle find = gate.FindFirstFile(dir + u"\\*.*", data);
    if (find != InvalidFileHandle) {
        do {
            WideString name = data.Name();
            // Descending into these would loop or leave the tree. continue jumps to the
            // FindNextFile condition, so the search still advances.
            if (name == u"." || name == u"..")
                continue;
            WideString full = dir + u'\\' + name;
            bool ok;
            if ((data.FileAttributes & FileAttributeDirectory) != 0 &&
                (data.FileAttributes & ReparsePointAttribute) == 0) {
                ok = RemoveTree(full, data.FileAttributes);
            } else if ((data.FileAttributes & FileAttributeDirectory) != 0) {
                // A linked folder: the link goes, what it points at stays.
                ok = gate.RemoveDirectory(full) || gate.DeleteFile(full);
            } else {
                // Windows refuses to delete a read-only file, so the attribute is cleared first.
                if ((data.FileAttributes & FileAttributeReadOnly) != 0)
                    gate.SetFileAttributes(full, FileAttributeNormal);
                ok = gate.DeleteFile(full);
            }
            if (!ok) {
                gate.FindClose(find);
                return false;
            }
        } while (gate.FindNextFile(find, data));
        // The search must end before RemoveDirectory, because an open search handle keeps the
        // folder in use on Windows.
        gate.FindClose(find);
    }
    if (attributes != InvalidFileAttributes && (attributes & FileAttributeReadOnly) != 0)
        gate.SetFileAttributes(dir, FileAttributeDirectory);
    return gate.RemoveDirectory(dir);
}

} // namespace

bool RemoveDirectoryTree(const WideString& path) {
    if (path.empty())
        return false;
    // RemoveTree appends its own backslash, so a trailing one is removed. A lone backslash becomes
    // empty and is refused.
    WideString dir = WithoutTrailingSlash(path);
    if (dir.empty())
        return false;
    return RemoveTree(dir, FileAPI().GetFileAttributes(dir));
}

WideString RelativePath(const WideString& base, const WideString& path) {
    WideString b = WithTrailingSlash(UpperCaseW(base));
    WideString p = UpperCaseW(path);
    WideString drive = DriveOfPath(b);
    // The result is cut from the path in its own case, so the upper-case copy must line up.
    if (drive.empty() || drive != DriveOfPath(p) || p.size() != path.size())
        return path;
    size_t i = drive.size();
    // Walks the common prefix and remembers its last backslash, so that names are matched whole.
    // For base C:\a\b and path C:\a\c\d.txt the last common backslash is at index 4.
    size_t lastSlash = WideString::npos;
    while (i < b.size() && i < p.size() && b[i] == p[i]) {
        if (b[i] == u'\\')
            lastSlash = i;
        ++i;
    }
    // The path ends exactly where a folder of the base does, as C:\a against base C:\a\b. The path
    // lacks the backslash, but the same folder is meant.
    if (i == p.size() && i < b.size() && b[i] == u'\\')
        lastSlash = i;
    if (lastSlash == WideString::npos)
        return path;
    WideString result;
    // One step up for each base folder below the common one. With base C:\a\b, b is left over,
    // which gives ..\c\d.txt.
    for (size_t k = lastSlash + 1; k < b.size(); ++k)
        if (b[k] == u'\\')
            result += u"..\\";
    if (lastSlash + 1 < path.size())
        result += path.substr(lastSlash + 1);
    return result;
}

WideString JoinPath(const WideString& dir, const WideString& name) {
    if (dir.empty())
        return name;
    WideString tail = !name.empty() && name[0] == u'\\' ? name.substr(1) : name;
    return WithTrailingSlash(dir) + tail;
}

WideString ResolveRelativePath(const WideString& base, const WideString& rel) {
    if (!DriveOfPath(rel).empty())
        return rel;
    size_t n = 0;
    size_t pos = 0;
    // pos grows by 3 only after a full match, so it never passes the end of rel and compare cannot
    // throw.
    while (rel.compare(pos, 3, u"..\\") == 0) {
        ++n;
        pos += 3;
    }
    if (n > 0 && pos < rel.size() && rel[pos] == u'\\')
        ++pos;
    WideString rest = rel.substr(pos);

    WideString cut = base;
    if (n > 0) {
        // For base C:\a\b and rel ..\c.txt, end starts at 6, the search finds the backslash at 4,
        // and cut becomes C:\a\. A trailing backslash on base is left out so that it does not
        // count as a step.
        size_t end = EndsWithSlash(base) ? base.size() - 1 : base.size();
        size_t top = DriveOfPath(base).size();
        size_t keep = WideString::npos;
        // The test against top also keeps end - 1 from wrapping when base has no drive and top is
        // 0.
        for (size_t found = 0; found < n && end > top;) {
            size_t slash = base.rfind(u'\\', end - 1);
            if (slash == WideString::npos || slash < top)
                break;
            keep = slash;
            end = slash;
            ++found;
        }
        // More ".." than folders: the walk stops at the top, as the system's own paths do.
        cut = keep == WideString::npos ? DriveOfPath(base) : base.substr(0, keep + 1);
    }
    if (rest.empty())
        return WithoutTrailingSlash(cut);
    return JoinPath(cut, rest);
}

void SaveStreamToFile(TStream& stream, const WideString& path) {
    TFileStream file(path, FileCreateAlways, FileShareRead, FileGenericWrite);
    file.LoadFromStream(&stream);
    // Closed here so that a failing close reaches the caller; the destructor would ignore it.
    file.Close();
}
