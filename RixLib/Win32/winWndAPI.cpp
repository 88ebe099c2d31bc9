/*
 * Puts window calls behind a gate object with two forms, one calling the wide Windows functions
 * and one converting text and calling the ANSI ones. The gate is chosen once, on first use,
 * together with the id of the main thread. The second half turns a method and its object into a
 * plain window procedure by writing a small 32-bit x86 thunk, and uses such thunks to subclass
 * windows. Subclasses are kept in a list, and a thunk that another procedure may still call is
 * re-aimed at a forwarder, not freed.
 */
#include "RixLib/Win32/winWndAPI.h"

#include "RixLib/Win32/tyrExceptions.h"
#include "RixLib/Win32/tyrWinVersion.h"
#include "RixLib/Win32/winVirtualMemoryManager.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

// The thunks' common return: removes the four window-procedure arguments.
extern "C" __attribute__((naked)) void WndProcReturnStub() {
    // The method returns here with the window procedure's caller next on the stack. This pops that
    // address and 4 arguments of 4 bytes, and leaves the result in eax alone. A compiler-made
    // prologue would shift the stack, hence naked.
    __asm__("ret $16");
}

namespace {

// Both types are 16 bits wide on Windows. The pointer is good only while the string lives, and a
// view need not end in a zero, so callers holding a view copy it into a named string first.
const wchar_t* WidePtr(const WideString& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Null until the first selection; after that it points to one of the two static gates.
std::atomic<TWndAPI*> g_gate{nullptr};
// The thread that first ran InitializeWndApiUnit, which subclassing takes for the main thread.
std::atomic<DWORD> g_mainThread{0};
std::once_flag g_initOnce;

HINSTANCE ProgramInstance() {
    return GetModuleHandleW(nullptr);
}

} // namespace

// The state is an index, so the order of the table is part of the contract: 2 gives SW_MINIMIZE, 3
// gives SW_RESTORE, and -1 or 12 falls back to SW_SHOWNORMAL.
int32_t ShowCommandOfState(int32_t state) {
    static constexpr int32_t Commands[12] = {
        SW_HIDE,           SW_MAXIMIZE,      SW_MINIMIZE,      SW_RESTORE,         SW_SHOW,
        SW_SHOWDEFAULT,    SW_SHOWMAXIMIZED, SW_SHOWMINIMIZED, SW_SHOWMINNOACTIVE, SW_SHOWNA,
        SW_SHOWNOACTIVATE, SW_SHOWNORMAL};
    return state >= 0 && state < 12 ? Commands[state] : SW_SHOWNORMAL;
}

// The first conversion only measures and the second fills. With an explicit length no terminator
// is counted, so the result has exactly n bytes. Empty text returns early because a length of 0 is
// an error to the system, and a failed measurement gives an empty string.
AnsiString WideToAnsiText(WideStringView text) {
    if (text.empty())
        return {};
    auto* source = reinterpret_cast<const wchar_t*>(text.data());
    int n = WideCharToMultiByte(CP_ACP, 0, source, static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    AnsiString result(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, source, static_cast<int>(text.size()), result.data(), n,
                            nullptr, nullptr);
    return result;
}

WideString AnsiToWideText(const char* text, int32_t n) {
    if (!text)
        return {};
    // A negative length means zero-terminated text. It is measured here, since passing -1 on would
    // make the system count the terminator as a character of the result.
    if (n < 0)
        n = static_cast<int32_t>(std::strlen(text));
    if (n == 0)
        return {};
    int count = MultiByteToWideChar(CP_ACP, 0, text, n, nullptr, 0);
    WideString result(static_cast<size_t>(count > 0 ? count : 0), u'\0');
    if (count > 0)
        MultiByteToWideChar(CP_ACP, 0, text, n, reinterpret_cast<wchar_t*>(result.data()), count);
    return result;
}

// ---- The wide gate ----------------------------------------------------------------------

void* TWndAPI::AllocText(int32_t n) {
    // Here n counts UTF-16 code units, terminator included. The memory is zeroed, and an n of 0 or
    // less still gives room for one terminator.
    return std::calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(WideChar));
}

// Matches the calloc in the AllocText of both gates, so either gate's buffers can be freed here.
void TWndAPI::FreeText(void* buffer) {
    std::free(buffer);
}

// Empty text gives null and not an empty buffer. The caller owns the result and returns it through
// FreeText.
void* TWndAPI::TextToBuffer(WideStringView text) {
    if (text.empty())
        return nullptr;
    auto* buffer = static_cast<WideChar*>(AllocText(static_cast<int32_t>(text.size()) + 1));
    std::memcpy(buffer, text.data(), text.size() * sizeof(WideChar));
    buffer[text.size()] = 0;
    return buffer;
}

WideString TWndAPI::BufferToText(const void* buffer, int32_t n) {
    auto* chars = static_cast<const WideChar*>(buffer);
    if (!chars)
        return {};
    // A negative n reads up to the terminator; otherwise exactly n code units are taken, embedded
    // zeros included.
    return n < 0 ? WideString(chars) : WideString(chars, static_cast<size_t>(n));
}

// Registering through the W function makes windows of this class Unicode, so their text messages
// carry UTF-16. The names are borrowed from the record for the length of the call.
ATOM TWndAPI::RegisterClass(const TWndClassRecord& record) {
    WNDCLASSW wc{};
    wc.style = record.Style;
    wc.lpfnWndProc = record.WndProc;
    wc.cbClsExtra = record.ClsExtra;
    wc.cbWndExtra = record.WndExtra;
    wc.hInstance = record.Instance;
    wc.hIcon = record.Icon;
    wc.hCursor = record.Cursor;
    wc.hbrBackground = record.Background;
    wc.lpszMenuName = record.MenuName.empty() ? nullptr : WidePtr(record.MenuName);
    wc.lpszClassName = WidePtr(record.ClassName);
    return RegisterClassW(&wc);
}

bool TWndAPI::UnregisterClass(WideStringView className, HINSTANCE instance) {
    WideString name(className);
    return UnregisterClassW(WidePtr(name), instance) != 0;
}

HWND TWndAPI::CreateWindow(const TWndCreateParams& p, void* creationParameter) {
    return CreateWindowExW(p.ExStyle, WidePtr(p.ClassName), WidePtr(p.WindowName), p.Style, p.X,
                           p.Y, p.Width, p.Height, p.Parent, nullptr, ProgramInstance(),
                           creationParameter);
}

bool TWndAPI::DestroyWindow(HWND window) {
    // The :: is needed: the bare name would find this method and call it without end.
    return ::DestroyWindow(window) != 0;
}

// The result differs by path: ShowWindow tells whether the window was visible before, the
// placement path whether the change succeeded.
bool TWndAPI::ShowWindowState(HWND window, int32_t state, bool immediately) {
    if (immediately)
        return ShowWindow(window, ShowCommandOfState(state)) != 0;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(WINDOWPLACEMENT); // 44
    if (!GetWindowPlacement(window, &placement))
        return false;
    // Only the show command changes; the positions go back as they were read.
    placement.showCmd = static_cast<UINT>(ShowCommandOfState(state));
    return SetWindowPlacement(window, &placement) != 0;
}

LRESULT TWndAPI::CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                                LPARAM lParam) {
    // A procedure value read from a window may be a handle that only CallWindowProc can resolve,
    // so it is not called directly.
    return CallWindowProcW(procedure, window, message, wParam, lParam);
}

LRESULT TWndAPI::DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

bool TWndAPI::GetMessage(MSG& message, HWND window, UINT first, UINT last) {
    BOOL result = GetMessageW(&message, window, first, last);
    // The system's result has three values: 0 for WM_QUIT, -1 for an error and anything else for a
    // message. Both 0 and -1 end a message loop here.
    return result != 0 && result != -1;
}

bool TWndAPI::PeekMessage(MSG& message, HWND window, UINT first, UINT last, UINT remove) {
    return PeekMessageW(&message, window, first, last, remove) != 0;
}

bool TWndAPI::PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessageW(window, message, wParam, lParam) != 0;
}

LRESULT TWndAPI::SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(window, message, wParam, lParam);
}

bool TWndAPI::SendNotifyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendNotifyMessageW(window, message, wParam, lParam) != 0;
}

bool TWndAPI::TranslateMessage(const MSG& message) {
    return ::TranslateMessage(&message) != 0;
}

LRESULT TWndAPI::DispatchMessage(const MSG& message) {
    return DispatchMessageW(&message);
}

WideString TWndAPI::GetWindowText(HWND window) {
    int length = GetWindowTextLengthW(window);
    if (length < 1)
        return {};
    WideString text(static_cast<size_t>(length) + 1, u'\0');
    int copied = GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()), length + 1);
    // The reported length may exceed the real one, so the copied count decides. This also cuts off
    // the place kept for the terminator.
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return text;
}

bool TWndAPI::SetWindowText(HWND window, WideStringView text) {
    WideString copy(text);
    return SetWindowTextW(window, WidePtr(copy)) != 0;
}

// The system's own offsets are small negative numbers, such as -16 for GWL_STYLE, and fit a signed
// byte.
LONG TWndAPI::GetWindowLong(HWND window, int8_t index) {
    return GetWindowLongW(window, index);
}

LONG TWndAPI::SetWindowLong(HWND window, int8_t index, LONG value) {
    return SetWindowLongW(window, index, value);
}

RECT TWndAPI::GetWindowBounds(HWND window) {
    RECT bounds{};
    // A minimized window's rectangle is a parking place off the screen, so its normal position is
    // used.
    if (IsIconic(window)) {
        WINDOWPLACEMENT placement{};
        placement.length = sizeof(WINDOWPLACEMENT);
        if (GetWindowPlacement(window, &placement))
            bounds = placement.rcNormalPosition;
    } else {
        GetWindowRect(window, &bounds);
    }
    // The style is tested first because for a top-level window the same index gives the owner. The
    // rectangle is mapped as two points: for a child at (110, 220, 160, 250) on the screen, whose
    // parent's client area starts at (100, 200), the result is (10, 20, 60, 50).
    if (static_cast<uint32_t>(GetWindowLong(window, GwlStyle)) & WS_CHILD) {
        if (HWND parent = reinterpret_cast<HWND>(GetWindowLong(window, GwlHwndParent)))
            MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&bounds), 2);
    }
    return bounds;
}

int32_t TWndAPI::MessageBox(HWND window, WideStringView text, WideStringView caption,
                            uint32_t type) {
    return AppMessageBoxW(window, text, caption, type);
}

UINT TWndAPI::RegisterWindowMessage(WideStringView name) {
    WideString copy(name);
    return RegisterWindowMessageW(WidePtr(copy));
}

// ---- The ANSI gate ----------------------------------------------------------------------

void* TWnd9xAPI::AllocText(int32_t n) {
    return std::calloc(static_cast<size_t>(n > 0 ? n : 1), 1);
}

// The size is taken from the converted text, since in a double-byte code page 3 characters can
// need 6 bytes plus the terminator.
void* TWnd9xAPI::TextToBuffer(WideStringView text) {
    if (text.empty())
        return nullptr;
    AnsiString ansi = WideToAnsiText(text);
    auto* buffer = static_cast<char*>(AllocText(static_cast<int32_t>(ansi.size()) + 1));
    std::memcpy(buffer, ansi.data(), ansi.size());
    buffer[ansi.size()] = 0;
    return buffer;
}

WideString TWnd9xAPI::BufferToText(const void* buffer, int32_t n) {
    return AnsiToWideText(static_cast<const char*>(buffer), n);
}

ATOM TWnd9xAPI::RegisterClass(const TWndClassRecord& record) {
    // These strings must outlive the RegisterClassA call, because the structure only points into
    // them.
    AnsiString menu = WideToAnsiText(record.MenuName);
    AnsiString name = WideToAnsiText(record.ClassName);
    WNDCLASSA wc{};
    wc.style = record.Style;
    wc.lpfnWndProc = record.WndProc;
    wc.cbClsExtra = record.ClsExtra;
    wc.cbWndExtra = record.WndExtra;
    wc.hInstance = record.Instance;
    wc.hIcon = record.Icon;
    wc.hCursor = record.Cursor;
    wc.hbrBackground = record.Background;
    wc.lpszMenuName = menu.empty() ? nullptr : menu.c_str();
    wc.lpszClassName = name.c_str();
    return RegisterClassA(&wc);
}

bool TWnd9xAPI::UnregisterClass(WideStringView className, HINSTANCE instance) {
    // The temporary string lives to the end of the full expression, which covers the call.
    return UnregisterClassA(WideToAnsiText(className).c_str(), instance) != 0;
}

HWND TWnd9xAPI::CreateWindow(const TWndCreateParams& p, void* creationParameter) {
    AnsiString className = WideToAnsiText(p.ClassName);
    AnsiString windowName = WideToAnsiText(p.WindowName);
    return CreateWindowExA(p.ExStyle, className.c_str(), windowName.c_str(), p.Style, p.X, p.Y,
                           p.Width, p.Height, p.Parent, nullptr, ProgramInstance(),
                           creationParameter);
}

LRESULT TWnd9xAPI::CallWindowProc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                                  LPARAM lParam) {
    // The A form states that the message parameters carry ANSI text; the system converts when the
    // procedure is a Unicode one.
    return CallWindowProcA(procedure, window, message, wParam, lParam);
}

LRESULT TWnd9xAPI::DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// Fetching and dispatching must use the same form, because a WM_CHAR fetched here carries a code
// of the ANSI code page.
bool TWnd9xAPI::GetMessage(MSG& message, HWND window, UINT first, UINT last) {
    BOOL result = GetMessageA(&message, window, first, last);
    return result != 0 && result != -1;
}

bool TWnd9xAPI::PeekMessage(MSG& message, HWND window, UINT first, UINT last, UINT remove) {
    return PeekMessageA(&message, window, first, last, remove) != 0;
}

bool TWnd9xAPI::PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessageA(window, message, wParam, lParam) != 0;
}

LRESULT TWnd9xAPI::SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageA(window, message, wParam, lParam);
}

bool TWnd9xAPI::SendNotifyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendNotifyMessageA(window, message, wParam, lParam) != 0;
}

LRESULT TWnd9xAPI::DispatchMessage(const MSG& message) {
    return DispatchMessageA(&message);
}

WideString TWnd9xAPI::GetWindowText(HWND window) {
    int length = GetWindowTextLengthA(window);
    if (length < 1)
        return {};
    AnsiString text(static_cast<size_t>(length) + 1, '\0');
    int copied = GetWindowTextA(window, text.data(), length + 1);
    // The length is in bytes, and only the bytes copied are converted. A count of 0 gives an empty
    // string.
    return AnsiToWideText(text.c_str(), copied > 0 ? copied : 0);
}

bool TWnd9xAPI::SetWindowText(HWND window, WideStringView text) {
    return SetWindowTextA(window, WideToAnsiText(text).c_str()) != 0;
}

LONG TWnd9xAPI::GetWindowLong(HWND window, int8_t index) {
    return GetWindowLongA(window, index);
}

LONG TWnd9xAPI::SetWindowLong(HWND window, int8_t index, LONG value) {
    return SetWindowLongA(window, index, value);
}

int32_t TWnd9xAPI::MessageBox(HWND window, WideStringView text, WideStringView caption,
                              uint32_t type) {
    return AppMessageBoxA(window, WideToAnsiText(text), WideToAnsiText(caption), type);
}

UINT TWnd9xAPI::RegisterWindowMessage(WideStringView name) {
    return RegisterWindowMessageA(WideToAnsiText(name).c_str());
}

// ---- Gate selection ---------------------------------------------------------------------

TWndAPI& WideWndAPI() {
    // Built on first use, so the gate is ready even when another unit's static initialization asks
    // for it.
    static TWndAPI gate;
    return gate;
}

TWnd9xAPI& AnsiWndAPI() {
    static TWnd9xAPI gate;
    return gate;
}

void SelectWndApi() {
    TWndAPI* expected = nullptr;
    TWndAPI* chosen = IsUnicodeWindows() ? &WideWndAPI() : &AnsiWndAPI();
    // Stores only while the gate is still null, so a repeated call cannot swap the gate under code
    // that already uses it.
    g_gate.compare_exchange_strong(expected, chosen);
}

// The first caller's thread is recorded as the main thread, so the first call must come from
// there. WndAPI and MainThreadId also lead here, and either one made early from a worker thread
// would record the wrong id.
void InitializeWndApiUnit() {
    std::call_once(g_initOnce, [] {
        g_mainThread.store(GetCurrentThreadId());
        SelectWndApi();
    });
}

TWndAPI& WndAPI() {
    TWndAPI* gate = g_gate.load();
    if (!gate) {
        InitializeWndApiUnit();
        gate = g_gate.load();
    }
    return *gate;
}

DWORD MainThreadId() {
    InitializeWndApiUnit();
    return g_mainThread.load();
}

// ---- Thunks -------------------------------------------------------------------------------

void ReportWndProcException() {
    // Gives the exception only while it is being handled, so this must be called from inside a
    // catch block.
    std::exception_ptr current = std::current_exception();
    ShowException(current, ExceptionAddressOf(current));
}

namespace {

// Writes 20 bytes: lea (4), mov (5), push (5), jmp (5) and one filler. The method then finds the
// object in eax and, in edx, the address of the four arguments. The code depends on its final
// address at, so a finished thunk cannot be copied elsewhere.
void BuildThunk(uint8_t (&code)[WndProcThunkSize], uint8_t* at, TWndProcCode method, void* object) {
    // The operands start at offsets 5, 10 and 15, none of them aligned, hence memcpy.
    auto put32 = [&code](int offset, uint32_t value) { std::memcpy(code + offset, &value, 4); };
    // On entry esp points to the return address and the window handle follows it, so this must run
    // before the push moves esp.
    code[0] = 0x8D; // lea edx, [esp+4]
    code[1] = 0x54;
    code[2] = 0x24;
    code[3] = 0x04;
    code[4] = 0xB8; // mov eax, object
    put32(5, reinterpret_cast<uint32_t>(object));
    // The stub becomes the method's return address, since the method is reached by a jump and not
    // a call. Control thus does not come back into the thunk, which may even be freed while its
    // method runs.
    code[9] = 0x68; // push return stub
    put32(10, reinterpret_cast<uint32_t>(&WndProcReturnStub));
    code[14] = 0xE9; // jmp method
    // The distance counts from the end of the jump, at + 19: for a thunk at 0x1000 and a method at
    // 0x5000 it is 0x5000 - 0x1013 = 0x3FED.
    put32(15, reinterpret_cast<uint32_t>(method) - reinterpret_cast<uint32_t>(at + 19));
    code[19] = 0xCC;
}

} // namespace

WNDPROC NewWndProcThunk(TWndProcCode method, void* object) {
    auto* at = static_cast<uint8_t*>(AllocExecutable(WndProcThunkSize));
    // The code is put together in a local buffer because the block itself is not writable.
    uint8_t code[WndProcThunkSize];
    BuildThunk(code, at, method, object);
    WriteExecutable(at, code, WndProcThunkSize);
    return reinterpret_cast<WNDPROC>(at);
}

// The address stays the same, so whoever saved the thunk as its previous procedure now reaches the
// new method.
void ReaimWndProcThunk(WNDPROC thunk, TWndProcCode method, void* object) {
    auto* at = reinterpret_cast<uint8_t*>(thunk);
    uint8_t code[WndProcThunkSize];
    BuildThunk(code, at, method, object);
    WriteExecutable(at, code, WndProcThunkSize);
}

// Clears the caller's variable before freeing; a null thunk is accepted and does nothing.
void FreeWndProcThunk(WNDPROC& thunk) {
    WNDPROC t = thunk;
    thunk = nullptr;
    if (t)
        FreeExecutable(reinterpret_cast<void*>(t));
}

// ---- Subclassing -----------------------------------------------------------------------------

namespace {

// One installed subclass. The node owns Thunk; Previous belongs to whoever was there before.
// Method and Object change when the thunk is re-aimed.
struct TSubclassNode {
    HWND Window;
    TWndProcCode Method;
    void* Object;
    WNDPROC Thunk;
    WNDPROC Previous;
    TSubclassNode* Next;
};

// Newest first, and without a lock: adding and removing assert the main thread.
TSubclassNode* g_subclasses = nullptr;

} // namespace

WNDPROC SubclassWindow(TWndAPI& gate, HWND window, TWndProcCode method, void* object) {
    Assert(GetCurrentThreadId() == MainThreadId(), "SubclassWindow outside the main thread");
    Assert(IsWindow(window) != 0, "SubclassWindow of no window");
    auto* node = new TSubclassNode{window, method, object, nullptr, nullptr, nullptr};
    // The thunk is complete before the window gets it, since messages may arrive from that moment
    // on.
    node->Thunk = NewWndProcThunk(method, object);
    node->Previous = reinterpret_cast<WNDPROC>(
        gate.SetWindowLong(window, GwlWndProc, reinterpret_cast<LONG>(node->Thunk)));
    node->Next = g_subclasses;
    g_subclasses = node;
    return node->Previous;
}

void UnsubclassWindow(TWndAPI& gate, HWND window, WNDPROC previous, TWndProcCode method,
                      void* object) {
    Assert(GetCurrentThreadId() == MainThreadId(), "UnsubclassWindow outside the main thread");
    // Walks the links and not the nodes, so that the head is removed like any other entry. All
    // four values must match, because one window can carry several subclasses.
    TSubclassNode** link = &g_subclasses;
    while (*link && !((*link)->Window == window && (*link)->Object == object &&
                      (*link)->Method == method && (*link)->Previous == previous))
        link = &(*link)->Next;
    Assert(*link != nullptr, "UnsubclassWindow of no subclass");
    TSubclassNode* node = *link;
    bool exists = IsWindow(window) != 0;
    // Another procedure was installed on top and may hold this thunk as its previous one. Freeing
    // the thunk would leave it calling released memory, so the thunk stays and forwards to
    // Previous.
    if (exists &&
        reinterpret_cast<WNDPROC>(gate.GetWindowLong(window, GwlWndProc)) != node->Thunk) {
        auto* release = new TReleaseThunk(gate, node->Previous);
        // The node takes over the forwarder's method and object, because the forwarder later looks
        // itself up by these values.
        node->Method = WndProcEntry<&TReleaseThunk::WindowProc, TReleaseThunk>();
        node->Object = release;
        ReaimWndProcThunk(node->Thunk, node->Method, node->Object);
        return;
    }
    // The window must stop using the thunk before it is freed. If the window is already gone, only
    // the thunk and the node are left to clear.
    if (exists)
        gate.SetWindowLong(window, GwlWndProc, reinterpret_cast<LONG>(node->Previous));
    FreeWndProcThunk(node->Thunk);
    *link = node->Next;
    delete node;
}

// Re-aimed thunks count too, as their nodes stay in the list.
int32_t SubclassCount() {
    int32_t count = 0;
    for (TSubclassNode* node = g_subclasses; node; node = node->Next)
        ++count;
    return count;
}

LRESULT TReleaseThunk::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The previous procedure sees the message first, WM_DESTROY included, while the thunk and this
    // object still exist.
    LRESULT result = m_gate->CallWindowProc(m_previous, window, message, wParam, lParam);
    if (message == WM_DESTROY) {
        // Afterwards the node is either deleted or aimed at a new forwarder, so nothing in the
        // list refers to this object and it can free itself. From then on only the local result
        // may be used.
        UnsubclassWindow(*m_gate, window, m_previous,
                         WndProcEntry<&TReleaseThunk::WindowProc, TReleaseThunk>(), this);
        Free();
    }
    return result;
}
