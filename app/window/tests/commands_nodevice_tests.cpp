// The commands with sound devices that cannot be opened: they go on with what the capture
// buffer holds, return in bounded time, and the window keeps answering.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Record.h"
#include "app/window/status.h"
#include "audio/AudioDevices.h"
#include "app/test_support/runtime_once.h"
#include "audio/RecMacro.h"
#include "platform/toolkit/inspect.h"

namespace {

class CommandsWithoutDevices : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Before the first device open: the sound layer reads both when it starts.
        setenv("XDG_RUNTIME_DIR", RECORD_NO_SERVER_DIR, 1);
        setenv("ALSA_CONFIG_PATH", RECORD_NO_DEVICE_CONFIG, 1);
        ASSERT_TRUE(StartRuntimeOnce());
        mainPanel = LoadPanel(0, "Record.uir", 1);
        ASSERT_GE(mainPanel, 0);
    }

    // Samples outside the analysis block are full scale, so that using one would show.
    static void FillCapture() {
        for (int i = 0; i < 8192; i++) {
            wave[i] = 32767;
        }
        for (int n = 0; n < 2048; n++) {
            wave[6144 + n] = static_cast<int16_t>((n * 37) % 65536 - 32768);
        }
        wave[6144] = -32768;
    }
};

// The samples of the last measurement must not come back as a new one: what the device did not
// deliver is zero, and the window says that the measurement failed, where and why.
TEST_F(CommandsWithoutDevices, FailedMeasurementIsNeverShownAsANewResult) {
    using Command = int (*)(int, int, int, void *, int, int);
    struct Row {
        const char *fault;
        Command command;
        const char *what;  // the status line's start
    };
    const Row rows[] = {
        {"a capture with no input device", &Record, "Capture at "},
        {"a loopback with no devices", &Record_play, "Loopback of 990.53 Hz at "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        FillCapture();
        SetCtrlVal(mainPanel, MAIN_TONE_FREQ, 1000.0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(row.command(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0), 0);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 5.0) << "a missing device must not hold the window";
        EXPECT_NE(errore, 0) << "the failed open is recorded";

        // What did not arrive is zero in the buffers, and neither graph draws a trace of it
        // (nor of the block that was there before): only the banner.
        for (int n = 0; n < 2048; n++) {
            ASSERT_EQ(RealWave[n], 0.0) << "sample " << n << " is an old one";
        }
        EXPECT_EQ(GetPlotCount(mainPanel, MAIN_WAVE_GRAPH), 0);
        EXPECT_EQ(GetPlotCount(mainPanel, MAIN_SPECTRUM_GRAPH), 0);
        EXPECT_EQ(CurrentState(), STATE_FAILED);
        std::string status;
        GetCtrlText(mainPanel, MAIN_STATUS, &status);
        EXPECT_EQ(status.rfind(row.what, 0), 0u) << status;
        EXPECT_NE(status.find("FAILED"), std::string::npos) << status;
        EXPECT_NE(status.find("failed (step: open)"), std::string::npos) << status;
        char text[256] = "";
        AudioErrorText(WAVE_ERR_NO_DEVICE, text, sizeof text);
        EXPECT_NE(status.find(text), std::string::npos) << "the error's own text: " << status;
        for (int graph : {MAIN_WAVE_GRAPH, MAIN_SPECTRUM_GRAPH}) {
            std::string mark;
            GetGraphMark(mainPanel, graph, &mark);
            EXPECT_NE(mark.find("failed"), std::string::npos) << "graph " << graph << ": " << mark;
        }
        std::string note;
        GetCtrlText(mainPanel, MAIN_PEAK_STATE, &note);
        EXPECT_NE(note.find("no reading"), std::string::npos) << note;
        for (int readout : {MAIN_PEAK_FREQ, MAIN_PEAK_LEVEL}) {
            std::string shown;
            GetCtrlText(mainPanel, readout, &shown);
            EXPECT_EQ(shown, "\u2014") << "readout " << readout << ": no number for a failure";
        }

        int led = -1;
        GetCtrlVal(mainPanel, MAIN_RECORD_LED, &led);
        EXPECT_EQ(led, 0);
        GetCtrlVal(mainPanel, MAIN_PLAY_LED, &led);
        EXPECT_EQ(led, 0);
        EXPECT_EQ(dF, 44100.0 / 2048.0) << "the analysis chain ran";
    }
}

TEST_F(CommandsWithoutDevices, WindowStillAnswersAfterAFailedMeasurement) {
    Record_play(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
    ProcessPendingEvents();
    // A right click on the waveform graph still zooms it.
    double before[2];
    double after[2];
    int mode = -1;
    GetAxisScalingMode(mainPanel, MAIN_WAVE_GRAPH, AXIS_X, &mode, &before[0], &before[1]);
    UserClick(mainPanel, MAIN_WAVE_GRAPH, 2);
    ProcessPendingEvents();
    GetAxisScalingMode(mainPanel, MAIN_WAVE_GRAPH, AXIS_X, &mode, &after[0], &after[1]);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1] * 0.5);
}

}  // namespace
