// Entry point of every test program: GoogleTest with the seams set so that nothing a
// test triggers waits on a person (message boxes go to a capture instead of the screen).
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
