// Entry of every C++ test executable: the code under test reports through the
// Python interpreter (print, error indicator), so an embedded interpreter runs
// for the whole test program.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

int main(int argc, char** argv)
{
    pybind11::scoped_interpreter interpreter{};
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
