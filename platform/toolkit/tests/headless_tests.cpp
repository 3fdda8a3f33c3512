// The run-time started without a display, for work from the command line: no GUI platform is
// loaded, panels are refused, settings work.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include <cstdlib>
#include <string>

#include "platform/toolkit/toolkit.h"

namespace {

TEST(HeadlessTest, NoPlatformIsLoadedAndPanelsAreRefused) {
    EXPECT_NE(QCoreApplication::instance(), nullptr);
    EXPECT_FALSE(QCoreApplication::instance()->inherits("QGuiApplication"));
    QFile maps("/proc/self/maps");
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_FALSE(mapped.contains("/platforms/libq")) << "a GUI platform plugin was loaded";

    testing::internal::CaptureStderr();
    // The file need not exist: LoadPanel tests for the run-time first, which InitHeadless never
    // creates, and returns before it reads anything.
    EXPECT_EQ(LoadPanel(0, "anything.ui", 1), UI_ERR_NOT_STARTED);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(InitHeadless(0, nullptr), UI_ERR_NOT_STARTED);  // one per process
    EXPECT_EQ(PostDeferredCall([](void *) {}, nullptr), UI_ERR_NOT_STARTED);  // no event loop
    testing::internal::CaptureStderr();
    char *argv[] = {const_cast<char *>("record"), nullptr};
    // Refused because main already made a QCoreApplication; that check comes before the display
    // check, so the unset DISPLAY plays no part here.
    EXPECT_LT(InitUserInterface(1, argv, {}), 0);
    testing::internal::GetCapturedStderr();
}

TEST(HeadlessTest, SettingsWork) {
    ASSERT_EQ(SetSetting("headless/key", "value"), 0);
    char value[16] = {};
    EXPECT_EQ(GetSetting("headless/key", value, sizeof value), 1);
    EXPECT_STREQ(value, "value");
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string config = std::string(TOOLKIT_OUTPUT) + "/headless-config";
    // The final 1 replaces an inherited value, so configuration found through XDG_CONFIG_HOME goes
    // under the test output and not into the user's own folder.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Status 2 tells a failed start from failed tests, for which RUN_ALL_TESTS returns 1.
    if (InitHeadless(argc, argv) != 0) return 2;
    return RUN_ALL_TESTS();
}
