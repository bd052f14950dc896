// Entry point of the window tests. After the tests it leaves the process with
// _Exit: dlib tears down its X event thread from a static destructor, and
// that join has been seen to wait forever on a bare X server once the test's
// windows were gone, which would turn a finished run into a hang.

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(result);
}
