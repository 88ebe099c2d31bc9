#include "RixLib/rixCStrings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CStrings, LengthAndCopies) {
    EXPECT_EQ(StrLen(nullptr), 0u);
    EXPECT_EQ(StrLen(""), 0u);
    EXPECT_EQ(StrLen("abc"), 3u);
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(StrCopy(buffer, "hi"), buffer);
    EXPECT_STREQ(buffer, "hi");
    EXPECT_EQ(buffer[3], 'x'); // nothing written past the terminator
    // Chained copies build "a|bc|" through the returned ends, as filter lists are built.
    char* end = StrECopy(buffer, "a|");
    EXPECT_EQ(end, buffer + 2);
    EXPECT_EQ(*end, '\0');
    end = StrECopy(end, "bc|");
    EXPECT_EQ(end, buffer + 5);
    EXPECT_STREQ(buffer, "a|bc|");
    EXPECT_EQ(StrECopy(buffer, ""), buffer);
}

} // namespace
