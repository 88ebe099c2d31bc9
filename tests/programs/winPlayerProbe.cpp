// Looks at a running player from outside for the end-to-end scripts, writing one line of
// UTF-8 to its standard output. Commands (a caption names a visible top-level window):
//   box CAPTION MS      waits up to MS for a dialog box with that caption, prints "text "
//                       and the text of its static controls (joined by "|"), then presses OK
//   window CAPTION MS   waits up to MS for the window to be on screen; prints
//                       "window LEFT TOP WIDTH HEIGHT client WIDTH HEIGHT sizable 0|1"
//   cursor              prints "cursor shown" or "cursor hidden": the foreground input's
//                       cursor, the one the pointer shows over the player's window
//   usage CAPTION       prints "usage PRIVATE GDI": the committed private bytes of the process
//                       that owns the window, and the used entries of its GDI handle table
//   watch CAPTION MS [HUSH]
//                       waits up to MS for the window (on screen or still off it), then
//                       samples the committed private bytes of the window's process as
//                       fast as it can read them, for MS or until the process ends, but not
//                       while the file HUSH exists; prints "watch PEAK ended 0|1", ended 1
//                       when the process ended meanwhile
//   close CAPTION       asks the window to close, as its close button does
//   resize CAPTION W H  gives the window an outer size of W x H, its place kept, as the user
//                       dragging its frame does; prints "resized"
//   selftest            checks the usage counts on this process itself: prints
//                       "selftest GDI_ADDED GDI_LEFT PRIVATE_ADDED" after making 100 brushes
//                       and committing 16 MiB, then freeing the brushes
// Exit code 0 on success, 2 when the window is not found, 3 when the process cannot be read.
#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

void Print(const std::wstring& line) {
    std::wstring text = line + L"\n";
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
              nullptr);
}

struct TFind {
    const wchar_t* Caption;
    const wchar_t* ClassName; // null: any class
    HWND Found;
};

BOOL CALLBACK FindTopLevel(HWND window, LPARAM data) {
    auto* find = reinterpret_cast<TFind*>(data);
    if (!IsWindowVisible(window))
        return TRUE;
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    if (wcscmp(text, find->Caption) != 0)
        return TRUE;
    if (find->ClassName != nullptr) {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (wcscmp(name, find->ClassName) != 0)
            return TRUE;
    }
    find->Found = window;
    return FALSE;
}

HWND WaitForWindow(const wchar_t* caption, const wchar_t* className, DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
        TFind find{caption, className, nullptr};
        EnumWindows(&FindTopLevel, reinterpret_cast<LPARAM>(&find));
        if (find.Found != nullptr || GetTickCount() - start >= ms)
            return find.Found;
        Sleep(50);
    }
}

BOOL CALLBACK CollectStatics(HWND child, LPARAM data) {
    auto* texts = reinterpret_cast<std::wstring*>(data);
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    if (_wcsicmp(name, L"Static") != 0)
        return TRUE;
    int length = GetWindowTextLengthW(child);
    if (length <= 0)
        return TRUE;
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(child, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    if (!texts->empty())
        *texts += L"|";
    *texts += text;
    return TRUE;
}

int Box(const wchar_t* caption, DWORD ms) {
    HWND box = WaitForWindow(caption, L"#32770", ms);
    if (box == nullptr) {
        Print(L"no box");
        return 2;
    }
    std::wstring texts;
    EnumChildWindows(box, &CollectStatics, reinterpret_cast<LPARAM>(&texts));
    // The carriage return inside a text is shown as the two characters "\r", so that the line
    // stays one line and the script can compare it.
    std::wstring shown;
    for (wchar_t c : texts) {
        if (c == L'\r')
            shown += L"\\r";
        else if (c == L'\n')
            shown += L"\\n";
        else
            shown += c;
    }
    Print(L"text " + shown);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return 0;
}

int Window(const wchar_t* caption, DWORD ms) {
    DWORD start = GetTickCount();
    HWND window = WaitForWindow(caption, nullptr, ms);
    // The player waits off screen until its first frame: wait until it came into place.
    RECT bounds{};
    while (window != nullptr && GetWindowRect(window, &bounds) && bounds.left < -5000 &&
           GetTickCount() - start < ms)
        Sleep(50);
    if (window == nullptr) {
        Print(L"no window");
        return 2;
    }
    RECT client{};
    GetClientRect(window, &client);
    Print(L"window " + std::to_wstring(bounds.left) + L" " + std::to_wstring(bounds.top) + L" " +
          std::to_wstring(bounds.right - bounds.left) + L" " +
          std::to_wstring(bounds.bottom - bounds.top) + L" client " +
          std::to_wstring(client.right - client.left) + L" " +
          std::to_wstring(client.bottom - client.top) + L" sizable " +
          std::to_wstring((GetWindowLongW(window, GWL_STYLE) & WS_THICKFRAME) != 0 ? 1 : 0));
    return 0;
}

int Cursor() {
    CURSORINFO info{};
    info.cbSize = sizeof(info);
    if (!GetCursorInfo(&info)) {
        Print(L"no cursor info");
        return 3;
    }
    bool shown = (info.flags & CURSOR_SHOWING) != 0 && info.hCursor != nullptr;
    Print(shown ? L"cursor shown" : L"cursor hidden");
    return 0;
}

// The committed bytes of the process's private memory (heaps, stacks, its own allocations;
// not the mapped program files).
uint64_t PrivateBytes(HANDLE process) {
    uint64_t total = 0;
    uintptr_t address = 0;
    MEMORY_BASIC_INFORMATION region{};
    while (VirtualQueryEx(process, reinterpret_cast<void*>(address), &region, sizeof(region)) ==
           sizeof(region)) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
        uintptr_t next = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (next <= address)
            break;
        address = next;
    }
    return total;
}

// The process's GDI handle table, which its environment block points at: 65536 entries of 24
// bytes (the object's address in 8 bytes, the owner in 4, the handle's reuse count, its type
// and flags in 4, the user-side address in 8). An entry in use has a type other than 0.
constexpr size_t GdiEntries = 0x10000;
constexpr size_t GdiEntrySize = 24;
constexpr size_t GdiTypeOffset = 14;
constexpr size_t PebGdiTableOffset = 0x94;

struct TProcessBasicInformation {
    LONG ExitStatus;
    void* PebBaseAddress;
    ULONG_PTR AffinityMask;
    LONG BasePriority;
    ULONG_PTR UniqueProcessId;
    ULONG_PTR ParentProcessId;
};
using TQueryInformationProcess = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);

bool ReadGdiTable(HANDLE process, std::vector<uint8_t>& table) {
    auto query = reinterpret_cast<TQueryInformationProcess>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    if (query == nullptr)
        return false;
    TProcessBasicInformation basic{};
    if (query(process, 0, &basic, sizeof(basic), nullptr) != 0 || basic.PebBaseAddress == nullptr)
        return false;
    uint32_t tableAddress = 0;
    SIZE_T got = 0;
    if (!ReadProcessMemory(process, static_cast<uint8_t*>(basic.PebBaseAddress) + PebGdiTableOffset,
                           &tableAddress, sizeof(tableAddress), &got) ||
        got != sizeof(tableAddress) || tableAddress == 0)
        return false;
    table.assign(GdiEntries * GdiEntrySize, 0);
    return ReadProcessMemory(process, reinterpret_cast<void*>(static_cast<uintptr_t>(tableAddress)),
                             table.data(), table.size(), &got) &&
           got == table.size();
}

// -1 when the table cannot be read.
int64_t GdiObjects(HANDLE process) {
    std::vector<uint8_t> table;
    if (!ReadGdiTable(process, table))
        return -1;
    int64_t used = 0;
    for (size_t i = 0; i < GdiEntries; ++i)
        if (table[i * GdiEntrySize + GdiTypeOffset] != 0)
            ++used;
    return used;
}

// The window, waited for up to `ms`; says so when there is none.
HWND WindowOnScreen(const wchar_t* caption, DWORD ms = 0) {
    HWND window = WaitForWindow(caption, nullptr, ms);
    if (window == nullptr)
        Print(L"no window");
    return window;
}

// The process that owns the window (waited for up to `ms`), opened for reading (and waiting
// with SYNCHRONIZE); null with the exit code in `status` (and its line printed) when there is
// none.
HANDLE OpenWindowProcess(const wchar_t* caption, DWORD extraAccess, int& status, DWORD ms = 0) {
    HWND window = WindowOnScreen(caption, ms);
    if (window == nullptr) {
        status = 2;
        return nullptr;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process =
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | extraAccess, FALSE, pid);
    if (process == nullptr) {
        Print(L"cannot open the process");
        status = 3;
    }
    return process;
}

int Usage(const wchar_t* caption) {
    int status = 0;
    HANDLE process = OpenWindowProcess(caption, 0, status);
    if (process == nullptr)
        return status;
    uint64_t bytes = PrivateBytes(process);
    int64_t gdi = GdiObjects(process);
    CloseHandle(process);
    if (gdi < 0) {
        Print(L"cannot read the GDI handle table");
        return 3;
    }
    Print(L"usage " + std::to_wstring(bytes) + L" " + std::to_wstring(gdi));
    return 0;
}

int Watch(const wchar_t* caption, DWORD ms, const wchar_t* hush) {
    int status = 0;
    // Waiting for the window, the watch can start before the first frame: a player that
    // waits off screen until its first slide is made is sampled while it makes it.
    HANDLE process = OpenWindowProcess(caption, SYNCHRONIZE, status, ms);
    if (process == nullptr)
        return status;
    // A picture made and freed again between two samples of a slower watch would be missed:
    // no pause between samples. Each sample costs the watched process too (Wine answers a
    // query of another process's memory in that process, region by region), a fifth of a
    // core all told: a script that times the process's own work hushes the watch meanwhile.
    uint64_t peak = 0;
    bool ended = false;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            ended = true;
            break;
        }
        if (hush != nullptr && GetFileAttributesW(hush) != INVALID_FILE_ATTRIBUTES) {
            Sleep(10);
            continue;
        }
        const uint64_t bytes = PrivateBytes(process);
        if (bytes > peak)
            peak = bytes;
    }
    CloseHandle(process);
    Print(L"watch " + std::to_wstring(peak) + L" ended " + std::to_wstring(ended ? 1 : 0));
    return 0;
}

int Close(const wchar_t* caption) {
    HWND window = WindowOnScreen(caption);
    if (window == nullptr)
        return 2;
    PostMessageW(window, WM_CLOSE, 0, 0);
    Print(L"closed");
    return 0;
}

int Resize(const wchar_t* caption, int width, int height) {
    HWND window = WindowOnScreen(caption);
    if (window == nullptr)
        return 2;
    SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Print(L"resized");
    return 0;
}

int SelfTest() {
    HANDLE self = GetCurrentProcess();
    int64_t before = GdiObjects(self);
    uint64_t bytesBefore = PrivateBytes(self);
    std::vector<HBRUSH> brushes;
    for (int i = 0; i < 100; ++i)
        brushes.push_back(CreateSolidBrush(RGB(i, 0, 0)));
    const SIZE_T block = 16u << 20;
    void* memory = VirtualAlloc(nullptr, block, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    int64_t during = GdiObjects(self);
    uint64_t bytesDuring = PrivateBytes(self);
    for (HBRUSH brush : brushes)
        DeleteObject(brush);
    int64_t after = GdiObjects(self);
    VirtualFree(memory, 0, MEM_RELEASE);
    if (before < 0) {
        Print(L"cannot read the GDI handle table");
        return 3;
    }
    Print(L"selftest " + std::to_wstring(during - before) + L" " + std::to_wstring(after - before) +
          L" " + std::to_wstring(static_cast<int64_t>(bytesDuring - bytesBefore)));
    return 0;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr || count < 2)
        return 100;
    std::wstring command = args[1];
    auto ms = [&](int index) {
        return count > index ? static_cast<DWORD>(_wtoi(args[index])) : DWORD{10000};
    };
    if (command == L"box" && count >= 3)
        return Box(args[2], ms(3));
    if (command == L"window" && count >= 3)
        return Window(args[2], ms(3));
    if (command == L"cursor")
        return Cursor();
    if (command == L"usage" && count >= 3)
        return Usage(args[2]);
    if (command == L"watch" && count >= 3)
        return Watch(args[2], ms(3), count > 4 ? args[4] : nullptr);
    if (command == L"close" && count >= 3)
        return Close(args[2]);
    if (command == L"resize" && count >= 5)
        return Resize(args[2], _wtoi(args[3]), _wtoi(args[4]));
    if (command == L"selftest")
        return SelfTest();
    return 100;
}
