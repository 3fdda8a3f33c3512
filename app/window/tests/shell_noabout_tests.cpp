// The program beside a panel folder without "about.uir": it ends with -1 before showing
// anything, although the main and help panels loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/Record.h"
#include "platform/toolkit/inspect.h"

namespace {

TEST(ShellWithoutAbout, EndsWithMinusOneAndShowsNoPanel) {
    bool loopRan = false;
    PostUserAction([&] {  // only runs if the program wrongly entered its event loop
        loopRan = true;
        QuitUserInterface(0);
    });
    char name[] = "record";
    char *argv[] = {name, nullptr};
    testing::internal::CaptureStderr();
    const int result = record::main(1, argv);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(result, -1);
    EXPECT_FALSE(loopRan);
    EXPECT_GE(mainPanel, 0);
    EXPECT_GE(helpPanel, 0);
    EXPECT_LT(aboutPanel, 0);
    EXPECT_TRUE(VisiblePanels().empty());
    EXPECT_EQ(IsPanelVisible(mainPanel), 0);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("about.uir"), std::string::npos) << err;
}

}  // namespace
