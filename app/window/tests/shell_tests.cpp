// The program's frame in process: record::main runs its real event loop on the offscreen
// platform while the test acts as the user from inside that loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Record.h"
#include "platform/toolkit/inspect.h"

namespace {

using Step = std::function<void()>;

// Set when the program was still running after the last step; it is then told to quit so
// that a test that expected the program to end fails instead of hanging.
bool g_stillRunning = false;

// Actions left over from an earlier run (posted after its last step) must not act on this one.
int g_run = 0;

void Chain(std::shared_ptr<std::vector<Step>> steps, size_t next, int run) {
    PostUserAction([steps, next, run] {
        if (run != g_run) return;
        if (next == steps->size()) {
            g_stillRunning = true;
            QuitUserInterface(0);
            return;
        }
        (*steps)[next]();
        Chain(steps, next + 1, run);
    });
}

// record::main with these user actions, each taken after the events before it are handled.
int RunProgram(std::vector<Step> steps) {
    g_stillRunning = false;
    Chain(std::make_shared<std::vector<Step>>(std::move(steps)), 0, ++g_run);
    char name[] = "record";
    char *argv[] = {name, nullptr};
    const int result = record::main(1, argv);
    ++g_run;
    return result;
}

// The panels of this run that are shown, back to front.
std::vector<int> Shown() {
    std::vector<int> shown;
    for (int handle : VisiblePanels())
        if (handle == mainPanel || handle == helpPanel || handle == aboutPanel)
            shown.push_back(handle);
    return shown;
}

class Shell : public ::testing::Test {
protected:
    void TearDown() override {
        // Panels stay loaded for the process's life; keep this run's out of the next's way.
        for (int handle : {mainPanel, helpPanel, aboutPanel}) HidePanel(handle);
    }
};

TEST_F(Shell, StartShowsMainWithAboutInFrontAndHelpHidden) {
    std::vector<int> shown;
    int help = -1;
    const int result = RunProgram({
        [&] {
            shown = Shown();
            help = IsPanelVisible(helpPanel);
        },
        [] { UserChooseMenuItem(mainPanel, "Exit"); },
    });
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(g_stillRunning);
    EXPECT_GE(mainPanel, 0);
    EXPECT_GE(helpPanel, 0);
    EXPECT_GE(aboutPanel, 0);
    EXPECT_EQ(shown, (std::vector<int>{mainPanel, aboutPanel}));
    EXPECT_EQ(help, 0);
}

// The devices are looked for after the first frames, not before the window appears; the
// user's first command still finds them named, and the readouts show no reading yet.
TEST_F(Shell, TheFirstCommandFindsTheDevicesLookedFor) {
    std::string status, frequency, level;
    RunProgram({
        [&] {
            UserChooseMenuItem(mainPanel, "Help");  // a command: the deferred work runs first
            GetCtrlText(mainPanel, MAIN_STATUS, &status);
            GetCtrlText(mainPanel, MAIN_PEAK_FREQ, &frequency);
            GetCtrlText(mainPanel, MAIN_PEAK_LEVEL, &level);
        },
        [] { UserChooseMenuItem(mainPanel, "Exit"); },
    });
    EXPECT_FALSE(g_stillRunning);
    EXPECT_EQ(status.find("Looking for sound devices"), std::string::npos) << status;
    EXPECT_TRUE(status.find("Input: ") != std::string::npos ||
                status.find("No input or output device found") != std::string::npos)
        << status;
    EXPECT_EQ(frequency, "\u2014");
    EXPECT_EQ(level, "\u2014");
}

TEST_F(Shell, ExitAndClosingTheMainPanelEndWithZeroWhateverElseIsShown) {
    const Step exit = [] { UserChooseMenuItem(mainPanel, "Exit"); };
    const Step closeMain = [] { UserClosePanel(mainPanel); };
    const Step help = [] { UserChooseMenuItem(mainPanel, "Help"); };
    const Step closeAbout = [] { UserClosePanel(aboutPanel); };
    const struct Row {
        const char *fault;
        std::vector<Step> steps;
    } rows[] = {
        {"Exit while the about panel is shown", {exit}},
        {"Exit while the help panel is shown", {closeAbout, help, exit}},
        {"Exit while help and about are shown", {help, exit}},
        {"closing main while the about panel is shown", {closeMain}},
        {"closing main while the help panel is shown", {closeAbout, help, closeMain}},
        {"closing main while help and about are shown", {help, closeMain}},
        {"closing main when it is the only panel shown", {closeAbout, closeMain}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        EXPECT_EQ(RunProgram(row.steps), 0);
        EXPECT_FALSE(g_stillRunning) << "the event loop did not end";
        TearDown();
    }
}

TEST_F(Shell, ClosingAboutHidesItAndAboutShowsTheSamePanelAgain) {
    int handleAtStart = -1, afterClose = -1, afterAbout = -1, handleAfter = -1;
    RunProgram({
        [&] {
            handleAtStart = aboutPanel;
            UserClosePanel(aboutPanel);
        },
        [&] {
            afterClose = IsPanelVisible(aboutPanel);
            UserChooseMenuItem(mainPanel, "About");
        },
        [&] {
            afterAbout = IsPanelVisible(aboutPanel);
            handleAfter = aboutPanel;
            UserChooseMenuItem(mainPanel, "Exit");
        },
    });
    EXPECT_FALSE(g_stillRunning);
    EXPECT_EQ(afterClose, 0);
    EXPECT_EQ(afterAbout, 1);
    EXPECT_EQ(handleAfter, handleAtStart);
}

TEST_F(Shell, HelpTwiceShowsOneHelpPanelInFront) {
    std::vector<int> once, twice, closed;
    RunProgram({
        [] { UserChooseMenuItem(mainPanel, "Help"); },
        [&] {
            once = Shown();
            UserChooseMenuItem(mainPanel, "About");  // about in front of help
        },
        [] { UserChooseMenuItem(mainPanel, "Help"); },
        [&] {
            twice = Shown();
            UserClosePanel(helpPanel);
        },
        [&] {
            closed = Shown();
            UserChooseMenuItem(mainPanel, "Exit");
        },
    });
    EXPECT_FALSE(g_stillRunning);
    EXPECT_EQ(once, (std::vector<int>{mainPanel, aboutPanel, helpPanel}));
    EXPECT_EQ(twice, (std::vector<int>{mainPanel, aboutPanel, helpPanel}));
    EXPECT_EQ(closed, (std::vector<int>{mainPanel, aboutPanel}));
}

TEST_F(Shell, EventsOtherThanCloseChangeNothing) {
    std::vector<int> before, after;
    const int result = RunProgram({
        [&] {
            UserChooseMenuItem(mainPanel, "Help");
        },
        [&] {
            before = Shown();
            for (int event : {EVENT_COMMIT, EVENT_LEFT_CLICK, EVENT_RIGHT_CLICK, 0, 12}) {
                EXPECT_EQ(Close(mainPanel, event, nullptr, 0, 0), 0);
                EXPECT_EQ(Quit(helpPanel, event, nullptr, 0, 0), 0);
                EXPECT_EQ(Quit(aboutPanel, event, nullptr, 0, 0), 0);
            }
        },
        [&] { after = Shown(); },
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(g_stillRunning) << "an event other than close ended the program";
    EXPECT_EQ(after, before);
    EXPECT_EQ(after.size(), 3u);
}

}  // namespace
