/*
 * Checks the fit-to-page arithmetic on plain numbers, then drives the global printer through
 * selection, contexts, device-mode changes, a dropped document and an unknown device. The fixture
 * frees the global printer after each of its cases, so the next one starts with nothing selected,
 * no context and an unbuilt printer list. Failures are compared by their exact text through
 * MessageOf.
 */
#include "RixLib/Win32/winPrinters.h"

#include "RixLib/Win32/tyrWinVersion.h"
#include "RixLib/Win32/winWndAPI.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Rows with Fits false leave Placed empty, and the test does not read it.
struct TFitCase {
    int32_t W, H, PW, PH;
    bool Fits;
    RECT Placed;
    const char* Shows;
};

TEST(winPrinters, FitToPage) {
    // The first row is limited by width: 100 * 1000 / 200 = 500 high, and (1400 - 500) / 2 = 450
    // puts it at 450 to 950. The 3 x 1 row gives 10 / 3 = 3 high and (10 - 3) / 2 = 3, so 3 to 6.
    // In the last row 50000 * 60000 = 3,000,000,000 is more than a signed 32-bit integer holds.
    const TFitCase cases[] = {
        {200, 100, 1000, 1400, true, {0, 450, 1000, 950}, "twice as wide: full width, centred"},
        {100, 140, 1000, 1400, true, {0, 0, 1000, 1400}, "the page's aspect fills it"},
        {100, 200, 1000, 1000, true, {250, 0, 750, 1000}, "tall: full height, centred"},
        {3, 1, 10, 10, true, {0, 3, 10, 6}, "integer division, truncated centring"},
        {0, 100, 1000, 1000, false, {}, "an empty picture"},
        {100, 0, 1000, 1000, false, {}, "a picture without rows"},
        {100, 100, 0, 1000, false, {}, "a page without width"},
        {100, 100, 1000, -5, false, {}, "a negative page"},
        {50000, 50000, 60000, 60000, true, {0, 0, 60000, 60000}, "64-bit products"},
    };
    for (const TFitCase& c : cases) {
        // No expected rectangle contains -1, so a side that was never set fails its comparison.
        RECT r{-1, -1, -1, -1};
        ASSERT_EQ(FitToPage(c.W, c.H, c.PW, c.PH, r), c.Fits) << c.Shows;
        if (!c.Fits)
            continue;
        EXPECT_EQ(r.left, c.Placed.left) << c.Shows;
        EXPECT_EQ(r.top, c.Placed.top) << c.Shows;
        EXPECT_EQ(r.right, c.Placed.right) << c.Shows;
        EXPECT_EQ(r.bottom, c.Placed.bottom) << c.Shows;
    }
}

// Gives an empty text when nothing is raised, so comparing with a message also proves that the
// error occurred. Exceptions other than EPrinter pass through and fail the test.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EPrinter& e) {
        return e.what();
    }
    return "";
}

// These run on the test machine's default queue (a PDF printer).
class PrinterTest : public ::testing::Test {
protected:
    void TearDown() override {
        // This also runs after a fatal assertion, so a forced version code does not reach later
        // cases.
        ResetWindowsVersionCode();
        FreePrinter();
    }
};

TEST_F(PrinterTest, DefaultPrinterIsSelectedFromTheList) {
    TPrinter* p = Printer();
    int32_t index = p->PrinterIndex();
    ASSERT_GE(index, 0);
    ASSERT_LT(index, p->Printers()->Count());
    AnsiString device, driver, port;
    HGLOBAL mode = nullptr;
    p->GetPrinter(device, driver, port, mode);
    EXPECT_FALSE(device.empty());
    EXPECT_EQ(p->Printers()->Strings(index), AnsiToWideText(device.c_str(), -1))
        << "on the NT family an entry is named by its printer";
    EXPECT_NE(mode, nullptr) << "the queue has a device mode";
    EXPECT_NE(p->DevMode(), nullptr);
}

TEST_F(PrinterTest, ContextsFollowTheState) {
    TPrinter* p = Printer();
    p->SetState(1);
    EXPECT_EQ(p->State(), 1);
    EXPECT_NE(p->DC(), nullptr);
    p->SetState(2);
    HDC dc = p->DC();
    EXPECT_EQ(p->State(), 2);
    p->SetState(1);
    EXPECT_EQ(p->State(), 2) << "an information context does not replace a device context";
    EXPECT_EQ(p->DC(), dc);
    EXPECT_EQ(p->Canvas()->GetHandle(), dc);
    p->SetState(0);
    EXPECT_EQ(p->DC(), nullptr);
    // The field is read directly because GetHandle would make a new context and hide that state 0
    // cleared it.
    EXPECT_EQ(p->Canvas()->Handle, nullptr);
    EXPECT_NE(p->Canvas()->GetHandle(), nullptr) << "the canvas makes an information context";
    EXPECT_EQ(p->State(), 1);
}

TEST_F(PrinterTest, CopiesAndOrientationChangeTheDeviceMode) {
    TPrinter* p = Printer();
    // A context has to exist first, or the state of 0 after SetCopies would prove nothing.
    p->SetState(1);
    p->SetCopies(3);
    EXPECT_EQ(p->GetCopies(), 3);
    EXPECT_EQ(p->State(), 0) << "the next context is made with the changed mode";
    p->SetOrientation(1);
    EXPECT_EQ(p->DevMode()->dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_GT(p->PageWidth(), p->PageHeight());
    p->SetOrientation(0);
    EXPECT_EQ(p->DevMode()->dmOrientation, DMORIENT_PORTRAIT);
    EXPECT_LT(p->PageWidth(), p->PageHeight());
}

TEST_F(PrinterTest, MisuseRaisesThePrinterErrors) {
    TPrinter* p = Printer();
    EXPECT_EQ(MessageOf([&] { p->EndDoc(); }), "Printer is not currently printing");
    EXPECT_EQ(MessageOf([&] { p->Abort(); }), "Printer is not currently printing");
    p->Title = "Slideshow aborted test";
    // This opens a real document on the queue. The checks up to Abort are EXPECTs, so a mismatch
    // there does not leave the document open.
    p->BeginDoc();
    EXPECT_TRUE(p->Printing());
    EXPECT_EQ(MessageOf([&] { p->BeginDoc(); }), "Printing in progress");
    EXPECT_EQ(MessageOf([&] { p->SetCopies(2); }), "Printing in progress");
    EXPECT_EQ(MessageOf([&] { p->SetOrientation(1); }), "Printing in progress");
    EXPECT_EQ(MessageOf([&] { p->SetPrinter("x", "", "", nullptr); }), "Printing in progress");
    p->Abort();
    EXPECT_FALSE(p->Printing());
    EXPECT_EQ(MessageOf([&] { p->EndDoc(); }), "Printer is not currently printing");
    EXPECT_EQ(p->State(), 2) << "the device context survives the document";
}

TEST_F(PrinterTest, UnknownDeviceIsAppendedAndCannotMakeAContext) {
    TPrinter* p = Printer();
    // Taken before the selection, so the old count is also the index of the appended entry.
    int32_t count = p->Printers()->Count();
    p->SetPrinter("NoSuchKivPrinter", "", "LPT9:", nullptr);
    ASSERT_EQ(p->Printers()->Count(), count + 1);
    EXPECT_EQ(p->PrinterIndex(), count);
    EXPECT_EQ(p->Printers()->Strings(count), u"NoSuchKivPrinter on LPT9:");
    EXPECT_EQ(p->DevMode(), nullptr);
    EXPECT_EQ(MessageOf([&] { p->GetCopies(); }), "Operation not supported on selected printer");
    EXPECT_EQ(MessageOf([&] { p->SetState(2); }), "Printer selected is not valid");
    EXPECT_EQ(p->State(), 0);
    p->SetToDefaultPrinter();
    EXPECT_LT(p->PrinterIndex(), count);
}

TEST_F(PrinterTest, OlderWindowsListsOneEntryAPort) {
    // Has to come before Printers(), which builds its list once and would keep the
    // one-entry-a-printer form.
    ForceWindowsVersionCode(4);
    TPrinter* p = Printer();
    TStringList* list = p->Printers();
    ASSERT_GT(list->Count(), 0);
    for (int32_t i = 0; i < list->Count(); ++i) {
        auto* device = static_cast<TPrinterDevice*>(list->Objects(i));
        // Fatal, because the lines below read through the pointer.
        ASSERT_NE(device, nullptr);
        EXPECT_FALSE(device->Port.empty());
        EXPECT_EQ(list->Strings(i),
                  AnsiToWideText((device->Device + " on " + device->Port).c_str(), -1));
    }
}

TEST_F(PrinterTest, EmptyPictureIsNotPrinted) {
    TFastDIB dib;
    EXPECT_FALSE(PrintDibFitted(dib));
}

} // namespace
