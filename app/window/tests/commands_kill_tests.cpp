// A server that dies or stops answering in the middle of a capture: the window must not show
// the previous measurement's samples as the new one, must say what failed, and must measure
// again once the server is back. Run by commands_kill.sh on a server of these tests' own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/Record.h"
#include "app/window/status.h"
#include "app/test_support/runtime_once.h"
#include "audio/AudioDevices.h"
#include "audio/RecMacro.h"
#include "platform/toolkit/inspect.h"

namespace {

// VERB is kill, freeze, thaw or start; the older script knows start and stop only, so kill
// and freeze fall back to signals to the daemon of this runtime folder.
void Server(const char *verb) {
    const std::string script = std::getenv("RECORD_FAULT_SERVER");
    const std::string dir = std::getenv("RECORD_FAULT_DIR");
    std::string fallback = "true";
    if (std::string(verb) == "kill") fallback = "kill -KILL $(cat '" + dir + "/pulse/pid')";
    if (std::string(verb) == "freeze") fallback = "kill -STOP $(cat '" + dir + "/pulse/pid')";
    if (std::string(verb) == "thaw") fallback = "kill -CONT $(cat '" + dir + "/pulse/pid')";
    const std::string command = "'" + script + "' " + verb + " '" + dir + "' >/dev/null 2>&1 || " +
                                fallback + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class ServerFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("RECORD_FAULT_DIR"), nullptr) << "run through commands_kill.sh";
        ASSERT_TRUE(StartRuntimeOnce());
        mainPanel = LoadPanel(0, "Record.uir", 1);
        ASSERT_GE(mainPanel, 0);
        StatusStart();
        StatusFindDevices();
    }
};

// 80 ms into a capture the server is made to fail with VERB; the window must show a failed
// measurement, never the loopback's tone from before.
void ExpectFailedCaptureAfter(const char *verb) {
    SetCtrlVal(mainPanel, MAIN_TONE_FREQ, 1000.0);
    Record_play(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_EQ(CurrentState(), STATE_GOOD) << "the loopback before the fault failed";

    std::thread fault([verb] {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        Server(verb);
    });
    Record(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
    fault.join();

    std::string status;
    GetCtrlText(mainPanel, MAIN_STATUS, &status);
    AudioOutcome capture{};
    AudioLastCapture(&capture);
    EXPECT_EQ(CurrentState(), STATE_FAILED) << status;
    EXPECT_NE(status.find("Capture at "), std::string::npos) << status;
    EXPECT_NE(status.find("FAILED: the input failed (step: "), std::string::npos) << status;
    EXPECT_NE(status.find(std::to_string(capture.delivered) + " of 8192 samples arrived"),
              std::string::npos)
        << status;
    // What did not arrive is zero: nothing of the loopback's tone is left in the buffer.
    ASSERT_GE(capture.delivered, 0);
    ASSERT_LT(capture.delivered, 8192);
    for (int i = capture.delivered; i < 8192; i++) {
        ASSERT_EQ(wave[i], 0) << "sample " << i << " of the last measurement shown as new";
    }
    // No trace of a block that is not a reading: only the banner.
    for (int graph : {MAIN_WAVE_GRAPH, MAIN_SPECTRUM_GRAPH}) {
        EXPECT_EQ(GetPlotCount(mainPanel, graph), 0) << "graph " << graph;
        std::string mark;
        GetGraphMark(mainPanel, graph, &mark);
        EXPECT_NE(mark, "") << "graph " << graph;
    }
}

// Once the server is back, the next measurement is good again and the marks go.
void ExpectGoodLoopback() {
    SetCtrlVal(mainPanel, MAIN_TONE_FREQ, 1000.0);
    Record_play(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
    std::string status;
    GetCtrlText(mainPanel, MAIN_STATUS, &status);
    EXPECT_EQ(CurrentState(), STATE_GOOD) << status;
    for (int graph : {MAIN_WAVE_GRAPH, MAIN_SPECTRUM_GRAPH}) {
        std::string mark = "(unread)";
        GetGraphMark(mainPanel, graph, &mark);
        EXPECT_EQ(mark, "") << "graph " << graph;
    }
}

// A server that stops answering (SIGSTOP): the capture gives up and says so.
TEST_F(ServerFaults, FrozenServerDuringACaptureIsAFailureNotTheOldTone) {
    ExpectFailedCaptureAfter("freeze");
    Server("thaw");
    ExpectGoodLoopback();
}

TEST_F(ServerFaults, KilledServerDuringACaptureIsAFailureNotTheOldTone) {
    ExpectFailedCaptureAfter("kill");
    Server("start");
    ExpectGoodLoopback();
}

}  // namespace
