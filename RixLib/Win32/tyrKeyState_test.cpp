/*
 * Checks the decoders by feeding them hand-built messages and comparing the handler calls, written
 * down as text lines, with expected lines. The fixture replaces the key state source with one
 * driven by g_held, so a case sets its held keys before decoding and no real keyboard matters.
 * TInputLog supplies the bound handlers and can also change the key, which exercises the
 * write-back. On Windows one more test uses a real window for the parts that depend on the system.
 */
#include "RixLib/Win32/tyrKeyState.h"

#ifdef _WIN32
#include "RixLib/Application2/winApplication.h"
#include "RixLib/Win32/winWndAPI.h"
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Which virtual keys the test holds down.
uint32_t g_held = 0; // bit 0 Shift, 1 Ctrl, 2 Alt
// Returns the sign bit for a held key, since the code under test looks only for a negative value.
int16_t FakeKeyState(int32_t vk) {
    if ((vk == 0x10 && (g_held & 1)) || (vk == 0x11 && (g_held & 2)) ||
        (vk == 0x12 && (g_held & 4)))
        return static_cast<int16_t>(0x8000);
    return 0;
}

// Installs the fake key state around each test and puts the previous source back, so tests cannot
// affect one another through this global.
class InputDecoding : public ::testing::Test {
protected:
    void SetUp() override {
        // g_held outlives a test, so it is cleared here to keep keys from staying down for the
        // next one.
        g_held = 0;
        m_previous = SetKeyStateSource(&FakeKeyState);
#ifdef _WIN32
        // Comes before RegisterWheelMessage, which goes through WndAPI() on Windows.
        InitializeApplicationUnit();
#endif
        RegisterWheelMessage();
    }
    void TearDown() override {
        SetKeyStateSource(m_previous);
    }

private:
    TKeyStateSource m_previous = nullptr;
};

// Records each handler call as one line, so both the number and the order of calls can be
// compared. The handlers are bound to this object, which therefore has to outlive the decode call.
struct TInputLog {
    std::vector<std::string> Lines;
    uint16_t Replace = 0; // when set, the handler changes the key to it
    void Key(TShiftState shift, uint16_t& key, int32_t kind) {
        // The line is written before the key is replaced, so it shows what the decoder passed in.
        // Kind comes first, then key and shift state: "key 1 65 s4" is a key-down of 65 with Ctrl.
        Lines.push_back("key " + std::to_string(kind) + " " + std::to_string(key) + " s" +
                        std::to_string(shift));
        if (Replace)
            key = Replace;
    }
    void Mouse(TShiftState shift, int32_t x, int32_t action, int32_t button, int32_t y) {
        Lines.push_back("mouse b" + std::to_string(button) + " a" + std::to_string(action) + " " +
                        std::to_string(x) + "," + std::to_string(y) + " s" + std::to_string(shift));
    }
    void Wheel(TShiftState shift, int32_t x, int32_t delta, int32_t y) {
        Lines.push_back("wheel " + std::to_string(delta) + " " + std::to_string(x) + "," +
                        std::to_string(y) + " s" + std::to_string(shift));
    }
    TKeyEventHandler KeyMethod() { return TKeyEventHandler::Bind<&TInputLog::Key>(this); }
    TMouseEventHandler MouseMethod() { return TMouseEventHandler::Bind<&TInputLog::Mouse>(this); }
    TWheelEventHandler WheelMethod() { return TWheelEventHandler::Bind<&TInputLog::Wheel>(this); }
};

// Packs a point as a message's long parameter, x in the low half and y in the high half. Going
// through uint16_t stops a negative x from spreading its sign into y: Point(-5, -7) is 0xFFF9FFFB.
int32_t Point(int16_t x, int16_t y) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) |
                                static_cast<uint16_t>(x));
}

} // namespace

// Covers each flag alone, all five together, and the split between flags and key state.
TEST_F(InputDecoding, ShiftStateFromMouseKeyFlags) {
    struct TCase {
        uint32_t Keys;
        uint32_t Held;
        TShiftState Expected;
    };
    const TCase cases[] = {
        {0x00, 0, 0},
        {0x04, 0, ssShift},
        {0x08, 0, ssCtrl},
        {0x01, 0, ssLeft},
        {0x02, 0, ssRight},
        {0x10, 0, ssMiddle},
        {0x1F, 0, ssShift | ssCtrl | ssLeft | ssRight | ssMiddle},
        {0x00, 4, ssAlt}, // Alt only from the key state
        {0x00, 3, 0},     // Shift and Ctrl held do not count without the flags
        {0x20, 0, 0},     // the first extra button is not in the state
    };
    for (const TCase& c : cases) {
        g_held = c.Held;
        EXPECT_EQ(KeysToShiftState(c.Keys), c.Expected) << c.Keys << " held " << c.Held;
    }
}

// The last case sets bits 31, 30 and 29 at once, which makes the key data negative; Alt must still
// be found, and the neighbouring bits must not matter.
TEST_F(InputDecoding, ShiftStateFromKeyData) {
    struct TCase {
        int32_t KeyData;
        uint32_t Held;
        TShiftState Expected;
    };
    const TCase cases[] = {
        {0, 0, 0},
        {1 << 29, 0, ssAlt}, // context code: Alt is held
        {0, 4, 0},           // Alt held without the context bit does not count
        {0, 1, ssShift},
        {0, 2, ssCtrl},
        {static_cast<int32_t>(0xE0000001u), 3, ssShift | ssCtrl | ssAlt},
    };
    for (const TCase& c : cases) {
        g_held = c.Held;
        EXPECT_EQ(KeyDataToShiftState(c.KeyData), c.Expected) << c.KeyData;
    }
}

TEST_F(InputDecoding, MouseMessagesGiveButtonAndAction) {
    struct TCase {
        uint32_t Msg;
        uint32_t Keys;
        int32_t LParam;
        std::vector<std::string> Expected;
    };
    // The double-click rows expect two lines, down (a1) before double click (a3), both with the
    // same point and shift state. The row with -5,-7 fails if the halves of the long parameter are
    // not sign-extended.
    const TCase cases[] = {
        {0x200, 0x00, Point(10, 20), {"mouse b0 a0 10,20 s0"}},
        {0x201, 0x01, Point(1, 2), {"mouse b1 a1 1,2 s8"}},
        {0x202, 0x00, Point(1, 2), {"mouse b1 a2 1,2 s0"}},
        {0x203, 0x01, Point(1, 2), {"mouse b1 a1 1,2 s8", "mouse b1 a3 1,2 s8"}},
        {0x204, 0x02, Point(-5, -7), {"mouse b4 a1 -5,-7 s16"}},
        {0x206, 0x02, Point(3, 4), {"mouse b4 a1 3,4 s16", "mouse b4 a3 3,4 s16"}},
        {0x207, 0x10, Point(0, 0), {"mouse b5 a1 0,0 s32"}},
        {0x208, 0x04, Point(0, 0), {"mouse b5 a2 0,0 s1"}},
        {0x209, 0x08, Point(0, 0), {"mouse b5 a1 0,0 s4", "mouse b5 a3 0,0 s4"}},
    };
    for (const TCase& c : cases) {
        TInputLog log;
        TWinMessage m{c.Msg, c.Keys, c.LParam, 0};
        EXPECT_TRUE(DecodeMouseMessage(nullptr, m, log.MouseMethod()));
        EXPECT_EQ(log.Lines, c.Expected) << std::hex << c.Msg;
    }
    TInputLog log;
    // The numbers just below and just above the mouse range, and a key message: none may reach the
    // handler.
    for (uint32_t msg : {0x1FFu, 0x20Au, 0x100u}) {
        TWinMessage m{msg, 0, 0, 0};
        EXPECT_FALSE(DecodeMouseMessage(nullptr, m, log.MouseMethod())) << msg;
    }
    EXPECT_TRUE(log.Lines.empty());
}

TEST_F(InputDecoding, WheelMessagesGiveNotches) {
    // Builds the word parameter of 0x20A: delta -120 with the Shift flag 0x04 becomes 0xFF880004.
    auto wheelParam = [](int16_t delta, uint16_t keys) {
        return (static_cast<uint32_t>(static_cast<uint16_t>(delta)) << 16) | keys;
    };
    struct TCase {
        const char* What;
        uint32_t Msg;
        uint32_t WParam;
        int32_t LParam;
        std::string Expected;
    };
    const uint32_t registered = WheelMessage();
    // With 0 here, the rows for the registered message would be rejected by the decoder and say
    // nothing about its delta.
    ASSERT_NE(registered, 0u);
    // The delta 120 * 1000 does not fit in 16 bits, so its row fails if only half of the word
    // parameter is read. The window is null in this test, so the points must come through
    // unmapped.
    const TCase cases[] = {
        {"two notches up", 0x20A, wheelParam(240, 0), Point(5, 6), "wheel 2 5,6 s0"},
        {"one notch down with Shift", 0x20A, wheelParam(-120, 0x04), Point(5, 6),
         "wheel -1 5,6 s1"},
        {"part of a notch truncates toward zero", 0x20A, wheelParam(-119, 0), Point(0, 0),
         "wheel 0 0,0 s0"},
        {"left of the primary monitor", 0x20A, wheelParam(120, 0), Point(-300, 40),
         "wheel 1 -300,40 s0"},
        {"registered message: the whole word is the delta", registered, 360, Point(1, 1),
         "wheel 3 1,1 s0"},
        {"registered message: a delta beyond 16 bits", registered, 120u * 1000u, Point(1, 1),
         "wheel 1000 1,1 s0"},
        {"registered message: a negative delta", registered, static_cast<uint32_t>(-240),
         Point(1, 1), "wheel -2 1,1 s0"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TInputLog log;
        TWinMessage m{c.Msg, c.WParam, c.LParam, 0};
        EXPECT_TRUE(DecodeWheelMessage(nullptr, m, log.WheelMethod()));
        ASSERT_EQ(log.Lines.size(), 1u);
        EXPECT_EQ(log.Lines[0], c.Expected);
    }
    TInputLog log;
    // A mouse move belongs to another decoder and must be refused.
    TWinMessage other{0x200, 0, 0, 0};
    EXPECT_FALSE(DecodeWheelMessage(nullptr, other, log.WheelMethod()));
}

TEST_F(InputDecoding, KeyMessagesGiveKindsAndCtrlCharacters) {
    struct TCase {
        const char* What;
        uint32_t Msg;
        uint32_t WParam;
        int32_t LParam;
        uint32_t Held;
        std::vector<std::string> Expected;
    };
    // The plain character cases stay within ASCII, so the null window gives the same key whether
    // or not the byte goes through the ANSI conversion. In the Alt rows nothing is held in g_held:
    // s2 comes from bit 29 of the key data alone.
    const TCase cases[] = {
        {"key down", 0x100, 0x41, 0, 0, {"key 1 65 s0"}},
        {"key up", 0x101, 0x41, 0, 0, {"key 0 65 s0"}},
        {"character", 0x102, 0x61, 0, 0, {"key 2 97 s0"}},
        {"system key down with Alt", 0x104, 0x73, 1 << 29, 0, {"key 1 115 s2"}},
        {"system key up", 0x105, 0x73, 1 << 29, 0, {"key 0 115 s2"}},
        {"system character", 0x106, 0x78, 1 << 29, 0, {"key 2 120 s2"}},
        {"Ctrl+A: key down, then a character with the virtual-key code",
         0x100,
         0x41,
         0,
         2,
         {"key 1 65 s4", "key 2 65 s4"}},
        {"Shift+key down gives no character", 0x100, 0x41, 0, 1, {"key 1 65 s1"}},
        {"only the low 16 bits are the key", 0x100, 0x12340041u, 0, 0, {"key 1 65 s0"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Set before decoding, because the decoder asks for the key state during the call.
        g_held = c.Held;
        TInputLog log;
        TWinMessage m{c.Msg, c.WParam, c.LParam, 0};
        EXPECT_TRUE(DecodeKeyMessage(nullptr, m, log.KeyMethod()));
        EXPECT_EQ(log.Lines, c.Expected);
    }
    TInputLog log;
    TWinMessage mouse{0x200, 0, 0, 0};
    EXPECT_FALSE(DecodeKeyMessage(nullptr, mouse, log.KeyMethod()));
}

TEST_F(InputDecoding, KeyTheHandlerLeavesGoesBackIntoTheMessage) {
    g_held = 2; // Ctrl: the character call must not overwrite what the first call left
    TInputLog log;
    log.Replace = 0x42;
    // The high half 0xABCD is there to show that the write-back replaces only the low 16 bits.
    TWinMessage m{0x100, 0xABCD0041u, 0, 0};
    EXPECT_TRUE(DecodeKeyMessage(nullptr, m, log.KeyMethod()));
    // The handler replaces the key in both calls, but only the first replacement, 0x42, may show
    // up here.
    EXPECT_EQ(m.WParam, 0xABCD0042u);
    // The character event still carries the original key.
    EXPECT_EQ(log.Lines, (std::vector<std::string>{"key 1 65 s4", "key 2 65 s4"}));
}

#ifdef _WIN32
// A real window: the wheel point is made relative to its client area, and an ANSI window's
// characters come from the ANSI code page.
TEST_F(InputDecoding, RealWindowsMapPointsAndAnsiCharacters) {
    HWND window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 100, 200, 50, 50, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    POINT origin{0, 0};
    // Asks the system where the client area starts instead of relying on the creation position; a
    // wheel point 7,9 beyond that origin must then come back as 7,9.
    ClientToScreen(window, &origin);
    TInputLog log;
    TWinMessage wheel{0x20A, 120u << 16,
                      Point(static_cast<int16_t>(origin.x + 7), static_cast<int16_t>(origin.y + 9)),
                      0};
    EXPECT_TRUE(DecodeWheelMessage(window, wheel, log.WheelMethod()));
    ASSERT_EQ(log.Lines.size(), 1u);
    EXPECT_EQ(log.Lines[0], "wheel 1 7,9 s0");
    // The expected values hold only for an ANSI window under code page 1252, so other systems skip
    // this part.
    if (!IsWindowUnicode(window) && GetACP() == 1252) {
        log.Lines.clear();
        TWinMessage ch{0x102, 0xE9, 0, 0}; // e acute in code page 1252
        EXPECT_TRUE(DecodeKeyMessage(window, ch, log.KeyMethod()));
        EXPECT_EQ(log.Lines, (std::vector<std::string>{"key 2 233 s0"}));
        log.Lines.clear();
        // Tells a real conversion from a plain copy of the byte: 0x80 must become 8364, while 0xE9
        // is 233 either way.
        TWinMessage euro{0x102, 0x80, 0, 0}; // the euro sign: U+20AC
        EXPECT_TRUE(DecodeKeyMessage(window, euro, log.KeyMethod()));
        EXPECT_EQ(log.Lines, (std::vector<std::string>{"key 2 8364 s0"}));
    }
    DestroyWindow(window);
}
#endif
