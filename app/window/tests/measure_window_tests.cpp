// The window's measurements group and harmonic markers, in process on the private loopback
// server: the same figures the headless command gives, shown after every measurement.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "app/Record.h"
#include "app/window/figures.h"
#include "app/core/measurement_json.h"
#include "app/core/measurement.h"
#include "app/test_support/runtime_once.h"
#include "platform/toolkit/inspect.h"

namespace {

class MeasureWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(StartRuntimeOnce());
        mainPanel = LoadPanel(0, "Record.uir", 1);
        ASSERT_GE(mainPanel, 0);
    }

    static std::string Group() {
        char text[2048] = "";
        GetCtrlVal(mainPanel, MAIN_FIGURES, text, sizeof text);
        return text;
    }

    static std::vector<PlotInfo> SpectrumPlots() {
        std::vector<PlotInfo> plots;
        const int count = GetPlotCount(mainPanel, MAIN_SPECTRUM_GRAPH);
        for (int i = 0; i < count; i++) {
            PlotInfo info;
            GetPlotInfo(mainPanel, MAIN_SPECTRUM_GRAPH, i, &info);
            plots.push_back(info);
        }
        return plots;
    }

    // On a failed check, the capture goes beside the test's output to be listened to.
    void TearDown() override {
        if (!HasFailure()) return;
        const std::string path = std::string(RECORD_TEST_OUTPUT) + "/" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                 ".wav";
        SF_INFO info = {};
        info.channels = 1;
        info.samplerate = 44100;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        if (SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info)) {
            sf_write_short(file, wave, 8192);
            sf_close(file);
            std::printf("capture written to %s\n", path.c_str());
        }
    }
};

TEST_F(MeasureWindow, GroupShowsTheFiguresBeforeAnyMeasurement) {
    if (MeasuredKind != MEASURE_NONE) GTEST_SKIP() << "a measurement ran before this test";
    EXPECT_EQ(Group(), "Nothing measured yet.");
}

TEST_F(MeasureWindow, LoopbackShowsItsFiguresAndMarksTheHarmonics) {
    SetCtrlVal(mainPanel, MAIN_TONE_FREQ, 1000.0);
    Record_play(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_EQ(Figures.status, 0) << Group();
    ASSERT_EQ(Figures.loopback, 1) << Group();
    const std::string group = Group();
    EXPECT_EQ(group, FiguresText());
    for (const char *part : {"Fundamental 990.527 Hz", "THD ", "THD+N", "SNR", "noise",
                             "DC offset", "H2 ", "H10", "Gain ", "Delay ", "drift"}) {
        EXPECT_NE(group.find(part), std::string::npos) << part << "\n" << group;
    }
    EXPECT_FALSE(std::regex_search(group, std::regex(R"(-0\.0+(?![0-9]))")))
        << "no minus sign on a zero\n" << group;
    EXPECT_NEAR(Figures.gainDb, 0.0, 0.01);
    EXPECT_NEAR(Figures.driftPpm, 0.0, 0.05);

    // The spectrum first, which carries the cursor; then a marker and a label per harmonic
    // that the table gives a level, on the spectrum's line at the harmonic's bin (the x axis
    // counts bins). A loopback through the server is near exact: some harmonics are "none".
    std::vector<int> measurable;
    for (int i = 0; i < Figures.harmonicCount; i++) {
        if (Figures.harmonics[i].levelDbc > MEASURE_LOWEST_DBC) measurable.push_back(i);
    }
    const std::vector<PlotInfo> plots = SpectrumPlots();
    ASSERT_EQ(plots.size(), 1u + 2u * measurable.size());
    EXPECT_EQ(plots[0].kind, PlotKind::Line);
    EXPECT_EQ(plots[0].points, 1024);
    int cursorPlot = -1;
    int cursor = -1;
    GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, &cursorPlot, &cursor);
    EXPECT_EQ(cursorPlot, plots[0].handle);
    EXPECT_EQ(Figures.harmonicCount, 9);
    for (size_t m = 0; m < measurable.size(); m++) {
        const int i = measurable[m];
        SCOPED_TRACE(i + 2);
        const PlotInfo &marker = plots[1 + 2 * m];
        const PlotInfo &label = plots[2 + 2 * m];
        EXPECT_EQ(marker.kind, PlotKind::Point);
        EXPECT_EQ(label.kind, PlotKind::Text);
        EXPECT_EQ(label.text, std::to_string(i + 2));
        const double bin = Figures.harmonics[i].frequency / dF;
        EXPECT_NEAR(bin, 46.0 * (i + 2), 0.01);
        EXPECT_EQ(marker.x, bin);
        EXPECT_EQ(marker.y, std::fmax(ModuloDB[46 * (i + 2)], -159.0));
        EXPECT_EQ(label.x, marker.x);
    }
}

// What the window measured is what the JSON says: the same figures, and the readout with the
// cursor on the largest bin is the window's own readout there.
TEST_F(MeasureWindow, JsonHoldsTheWindowsMeasurement) {
    SetCtrlVal(mainPanel, MAIN_TONE_FREQ, 1000.0);
    Record_play(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
    const QJsonObject json = MeasurementJson();
    EXPECT_EQ(json.value("kind").toString(), "loopback");
    EXPECT_EQ(json.value("tone_hz").toDouble(), 990.52734375);
    ASSERT_EQ(Figures.status, 0);
    EXPECT_EQ(json.value("thd_db").toDouble(), Figures.thdDb);
    EXPECT_EQ(json.value("snr_db").toDouble(), Figures.snrDb);
    EXPECT_EQ(json.value("loopback").toObject().value("drift_ppm").toDouble(), Figures.driftPpm);
    EXPECT_EQ(json.value("harmonics").toArray().size(), Figures.harmonicCount);

    const QJsonObject peak = json.value("peak").toObject();
    const int bin = peak.value("bin").toInt();
    int plot = -1;
    int index = -1;
    GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, &plot, &index);
    SetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, plot, bin);
    DisplayCursorPosition();
    double frequency = 0.0;
    double level = 0.0;
    GetCtrlVal(mainPanel, MAIN_PEAK_FREQ, &frequency);
    GetCtrlVal(mainPanel, MAIN_PEAK_LEVEL, &level);
    EXPECT_EQ(peak.value("frequency_hz").toDouble(), frequency);
    EXPECT_EQ(peak.value("level_db").toDouble(), level);
}

TEST_F(MeasureWindow, CaptureOfSilenceSaysSoAndDropsTheMarkers) {
    SetCtrlVal(mainPanel, MAIN_TONE_FREQ, 1000.0);
    Record_play(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
    Record(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);  // the idle server: digital silence
    EXPECT_EQ(MeasuredKind, MEASURE_CAPTURE);
    EXPECT_EQ(Group(), "No tone in the capture: nothing to measure.");
    // No trace of a spectrum without power, and no markers of the loopback before.
    EXPECT_EQ(SpectrumPlots().size(), 0u);
    const QJsonObject json = MeasurementJson();
    EXPECT_TRUE(json.value("thd_db").isNull());
    EXPECT_TRUE(json.value("loopback").isNull());
    EXPECT_TRUE(json.value("tone_hz").isNull());
}

}  // namespace
