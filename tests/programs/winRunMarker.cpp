// Marks that it ran for the tests of program starting: appends one line to the file named
// by its first argument (its whole command line, a tab, its working folder, a tab, its start-up
// flags and show mode as "FLAGS,SHOW", in UTF-8), sleeps
// the milliseconds of its third argument if given, and exits with the code of its second.
// Without arguments it writes "runmarker.txt" beside itself and exits with 0.
#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

std::string ToUtf8(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args)
        return 100;
    std::wstring log;
    if (count < 3) {
        wchar_t self[MAX_PATH * 2] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
        log = self;
        log = log.substr(0, log.find_last_of(L'\\') + 1) + L"runmarker.txt";
    } else {
        log = args[1];
    }
    wchar_t folder[MAX_PATH * 2] = {};
    GetCurrentDirectoryW(MAX_PATH * 2, folder);
    STARTUPINFOW startup{};
    GetStartupInfoW(&startup);
    std::wstring mode =
        std::to_wstring(startup.dwFlags) + L"," + std::to_wstring(startup.wShowWindow);
    std::string line =
        ToUtf8(std::wstring(GetCommandLineW()) + L"\t" + folder + L"\t" + mode + L"\n");
    HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 101;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    if (count > 3)
        Sleep(static_cast<DWORD>(std::wcstoul(args[3], nullptr, 10)));
    int code = count < 3 ? 0 : static_cast<int>(std::wcstol(args[2], nullptr, 10));
    LocalFree(args);
    return code;
}
