/*
 * Runs both gates against the real shell, then checks that the shared gate matches the Windows
 * version.
 */
#include "RixLib/Win32/winShellAPI.h"

#include "RixLib/Win32/tyrWinVersion.h"

#include <gtest/gtest.h>

namespace {

TEST(winShellAPI, BothGatesReportShellExecuteResults) {
    for (TShellAPI* gate :
         {static_cast<TShellAPI*>(&WideShellAPI()), static_cast<TShellAPI*>(&AnsiShellAPI())}) {
        // The result must lie from 1 to 32: above that would mean success, and zero or less would
        // not be a plain error code.
        intptr_t missing =
            gate->Execute(nullptr, u"open", SW_HIDE, u"", u"", u"C:\\no\\such\\file.kivtest");
        EXPECT_LE(missing, 32) << "an error for a missing file";
        EXPECT_GT(missing, 0);
        intptr_t ran = gate->Execute(nullptr, u"", SW_HIDE, u"", u"/c exit 0", u"cmd.exe");
        EXPECT_GT(ran, 32) << "an empty operation is the default verb";
    }
}

TEST(winShellAPI, GateFollowsTheVersionCode) {
    EXPECT_EQ(&ShellAPI(), IsUnicodeWindows() ? static_cast<TShellAPI*>(&WideShellAPI())
                                              : static_cast<TShellAPI*>(&AnsiShellAPI()));
}

} // namespace
