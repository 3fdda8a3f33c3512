// The library's header read by a C compiler: c_caller.c is compiled as C99.

#include <gtest/gtest.h>

extern "C" int AnalysisCallFromC(void);

namespace {

TEST(CHeader, RoutinesAreCallableFromC) { EXPECT_EQ(AnalysisCallFromC(), 0); }

}  // namespace
