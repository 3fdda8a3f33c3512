// Test entry for suites that drive the program's own main: the run-time is started here,
// before any test, and listing the tests needs no display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/Record.h"
#include "app/test_support/runtime_once.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
#ifdef RECORD_CONFIG_DIR
    UsePrivateSettings(RECORD_CONFIG_DIR);
#endif
    if (InitUserInterface(argc, argv, record::CallbackTable()) < 0) return 2;
    return RUN_ALL_TESTS();
}
