#include "RixLib/Win32/tyrTypes.h"

#include "RixLib/Win32/tyrExceptions.h"

#include <gtest/gtest.h>

namespace {

class TCounted : public TCommonRefObject {
public:
    explicit TCounted(bool* freed) : m_freed(freed) {}
    ~TCounted() override { *m_freed = true; }

private:
    bool* m_freed;
};

TEST(TCommonRefObject, StartsAtOneAndReleaseToZeroFrees) {
    bool freed = false;
    auto* o = new TCounted(&freed);
    EXPECT_EQ(o->RefCount(), 1);
    EXPECT_EQ(o->AddRef(), 2);
    EXPECT_EQ(o->Release(), 1);
    EXPECT_FALSE(freed);
    EXPECT_EQ(o->Release(), 0);
    EXPECT_TRUE(freed);
}

} // namespace
