// The tone field and what the readouts claim: only tones that sound are played, a value is
// put on its bin's centre when committed, the note says where the cursor reads, the cursor may
// follow the largest peak, and levels below the floor read as none. In process, offscreen, with
// no sound device (nothing here may play).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <limits>
#include <string>
#include <vector>

#include "app/Record.h"
#include "app/core/measurement.h"
#include "app/test_support/program_buffers.h"
#include "app/test_support/runtime_once.h"
#include "app/window/commands.h"
#include "app/window/displays.h"
#include "app/window/figures.h"
#include "app/window/status.h"
#include "app/window/tests/main_panel_helpers.h"
#include "platform/toolkit/inspect.h"

namespace {

constexpr double kBinHz = 21.533203125;  // 44100/2048, exact
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ToneRange, OnlyBinsOneTo1023Play) {
    struct Row {
        const char *fault;
        double hz;
        int bin;  // 0: refused
    };
    const Row rows[] = {
        {"bin 0 plays silence", 21.5, 0},
        {"nothing", 0.0, 0},
        {"a negative frequency", -5.0, 0},
        {"the lowest bin's centre", kBinHz, 1},
        {"the highest bin's centre", 1023 * kBinHz, 1023},
        {"just below the half rate, in bin 1023", 22049.9, 1023},
        {"the half rate plays silence", 22050.0, 0},
        {"above the half rate a folded tone would sound", 30000.0, 0},
        {"no int holds its bin", 1e300, 0},
        {"infinity", kInf, 0},
        {"not a number", kNaN, 0},
        {"a bin between", 1000.0, 46},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        EXPECT_EQ(PlayableToneBin(row.hz), row.bin);
    }
    // Said as the command line says it.
    EXPECT_EQ(ToneRangeText(), "21.6 to 22028 Hz");
}

TEST(ReadingNoteText, SaysWhereTheCursorReads) {
    const std::string peak = "Peak of the loopback at 11:30:29.";
    struct Row {
        const char *fault;
        int cursor;
        bool measurable;
        std::string note;
    };
    const Row rows[] = {
        {"on the peak", 46, true, peak},
        {"a bin below still reads the peak", 45, true, peak},
        {"a bin above still reads the peak", 47, true, peak},
        {"on noise",
         2, true, "At the cursor, 40.79 Hz; the largest peak is at 990.53 Hz: Ctrl+G."},
        {"on nothing measurable", 900, false,
         "At the cursor, 40.79 Hz (nothing measurable there); the largest peak is at 990.53 Hz: "
         "Ctrl+G."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        EXPECT_EQ(ReadingNote(peak, row.cursor, 40.79, row.measurable, 46, 990.52734375), row.note);
    }
}

class Readout : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(StartWithoutSound(RECORD_NO_SERVER_DIR, RECORD_NO_DEVICE_CONFIG,
                                      RECORD_CONFIG_DIR));
    }
    void SetUp() override {
        ClearBuffers();
        mainPanel = LoadPanel(0, "Record.uir", 1);
        ASSERT_GE(mainPanel, 0);
        StatusStart();
    }
    // A tone in bin 46 over a floor of noise, drawn, and a good loopback reported for it.
    static void GoodLoopback(double floor) {
        for (double &v : Modulo) v = floor;
        Modulo[45] = 0.1;
        Modulo[46] = 1.0;
        Modulo[47] = 0.1;
        dF = kBinHz;
        WC = WindowConstants{1.0, 1.0};
        PlottaSpettro();
        StatusAfterReport({MEASURED_LOOPBACK, 46 * kBinHz, 1766380000, Complete(8192),
                           Complete(16384), 0, false});
    }
};

// Whatever the field holds that plays no tone, nothing is played: the sound buffers and the
// last measurement stay as they were, and the status line says what the field holds.
TEST_F(Readout, ALoopbackOfAToneThatDoesNotSoundPlaysNothing) {
    for (const char *typed : {"0", "10", "21.5", "22050", "-5", "30000", "1e3x", ""}) {
        SCOPED_TRACE(typed);
        ASSERT_EQ(UserTypeText(mainPanel, MAIN_TONE_FREQ, typed), 0);
        for (short &s : wave_out) s = 1234;
        MeasuredKind = MEASURE_NONE;
        EXPECT_EQ(Record_play(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0), 0);
        EXPECT_EQ(wave_out[100], 1234) << "a tone was made";
        EXPECT_EQ(MeasuredKind, MEASURE_NONE) << "a measurement was made";
        EXPECT_EQ(CurrentState(), STATE_NOTHING_YET);
        const std::string status = ShownText(MAIN_STATUS);
        EXPECT_TRUE(Has(status, "21.6 to 22028 Hz")) << status;
        EXPECT_TRUE(Has(status, "Nothing was played")) << status;
        EXPECT_TRUE(Has(status, "holds \"" + std::string(typed) + "\"")) << status;
        EXPECT_EQ(ShownText(MAIN_TONE_FREQ), typed) << "the field changed what was typed";
    }
}

// Enter (or leaving the field) puts the value on the centre of its bin, the tone that plays;
// from any centre, an arrow's step of one bin lands on the next centre up or down.
TEST_F(Readout, ACommittedToneGoesOntoItsBinCentre) {
    SetCtrlVal(mainPanel, MAIN_TONE_FREQ, 1000.0);
    EXPECT_EQ(Tone(mainPanel, MAIN_TONE_FREQ, EVENT_COMMIT, nullptr, 0, 0), 0);
    EXPECT_EQ(CtrlNumber(MAIN_TONE_FREQ), 990.52734375);
    EXPECT_EQ(ShownText(MAIN_TONE_FREQ), "990.52734375");

    SetCtrlVal(mainPanel, MAIN_TONE_FREQ, 3000.0);
    Tone(mainPanel, MAIN_TONE_FREQ, EVENT_LEFT_CLICK, nullptr, 0, 0);
    EXPECT_EQ(CtrlNumber(MAIN_TONE_FREQ), 3000.0) << "only a commit snaps";

    for (int k = 1; k <= 1023; k++) {
        for (int step : {-1, 1}) {
            if (k + step < 1 || k + step > 1023) continue;
            SetCtrlVal(mainPanel, MAIN_TONE_FREQ, BinFrequency(k) + step * kBinHz);
            Tone(mainPanel, MAIN_TONE_FREQ, EVENT_COMMIT, nullptr, 0, 0);
            ASSERT_EQ(CtrlNumber(MAIN_TONE_FREQ), BinFrequency(k + step))
                << "bin " << k << " " << step;
        }
    }

    // Typed and committed with Enter, as the user does.
    constexpr int kReturn = 0x01000004;  // Qt::Key_Return
    UserTypeText(mainPanel, MAIN_TONE_FREQ, "1e3");
    UserPressKey(mainPanel, MAIN_TONE_FREQ, kReturn);
    ProcessPendingEvents();
    EXPECT_EQ(ShownText(MAIN_TONE_FREQ), "990.52734375");

    UserTypeText(mainPanel, MAIN_TONE_FREQ, "10");
    UserPressKey(mainPanel, MAIN_TONE_FREQ, kReturn);
    ProcessPendingEvents();
    EXPECT_EQ(ShownText(MAIN_TONE_FREQ), "10") << "a value that plays nothing stays as it is";
    EXPECT_TRUE(Has(ShownText(MAIN_STATUS), "21.6 to 22028 Hz")) << ShownText(MAIN_STATUS);
}

// The panel file binds the field to Tone: each arrow press lands on the next bin's centre,
// whatever the value stepped from.
TEST_F(Readout, ArrowsOnTheBoundFieldStepFromBinCentreToBinCentre) {
    constexpr int kUp = 0x01000013;    // Qt::Key_Up
    constexpr int kDown = 0x01000015;  // Qt::Key_Down
    SetCtrlVal(mainPanel, MAIN_TONE_FREQ, 1000.0);  // in bin 46, not its centre
    const std::pair<int, int> presses[] = {{kUp, 47}, {kUp, 48}, {kDown, 47}, {kDown, 46},
                                           {kDown, 45}};
    for (const auto &[key, bin] : presses) {
        SCOPED_TRACE(bin);
        UserPressKey(mainPanel, MAIN_TONE_FREQ, key);
        ProcessPendingEvents();
        EXPECT_EQ(CtrlNumber(MAIN_TONE_FREQ), BinFrequency(bin));
    }
}

TEST_F(Readout, TheNoteSaysWhenTheCursorIsNotOnTheLargestPeak) {
    GoodLoopback(1e-9);
    PlaceSpectrumCursor(2);
    Frequenza(mainPanel, MAIN_SPECTRUM_GRAPH, EVENT_COMMIT, nullptr, 0, 0);
    const std::string away = ShownText(MAIN_PEAK_STATE);
    // The noise's weighted mean over bins 0 to 5: bin 2.5.
    EXPECT_TRUE(Has(away, "At the cursor, 53.83 Hz;")) << away;
    EXPECT_TRUE(Has(away, "the largest peak is at 990.53 Hz: Ctrl+G")) << away;

    CursorToPeak();
    const std::string on = ShownText(MAIN_PEAK_STATE);
    EXPECT_TRUE(Has(on, "Peak of the loopback at")) << on;

    // A new measurement with the cursor left on noise says so at once.
    PlaceSpectrumCursor(500);
    GoodLoopback(1e-9);
    EXPECT_TRUE(Has(ShownText(MAIN_PEAK_STATE), "the largest peak is at 990.53 Hz"))
        << ShownText(MAIN_PEAK_STATE);
}

// Rounding leaves bins at -300 dB and below; such a level is no reading.
TEST_F(Readout, ALevelBelowTheFloorReadsNone) {
    GoodLoopback(1e-34);
    PlaceSpectrumCursor(600);
    Frequenza(mainPanel, MAIN_SPECTRUM_GRAPH, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_LT(CtrlNumber(MAIN_PEAK_LEVEL), -300.0) << "the readout computed it";
    EXPECT_EQ(ShownText(MAIN_PEAK_LEVEL), "\u2014");
    EXPECT_NE(ShownText(MAIN_PEAK_FREQ), "\u2014");
    EXPECT_TRUE(Has(ShownText(MAIN_PEAK_STATE), "nothing measurable"))
        << ShownText(MAIN_PEAK_STATE);
    CursorToPeak();
    EXPECT_NE(ShownText(MAIN_PEAK_LEVEL), "\u2014");
}

TEST_F(Readout, TheCursorFollowsThePeakOnlyWhenChosenAndRemembered) {
    SetSetting("spectrum/followPeak", "");
    FollowPeakStart();
    std::vector<MenuItemInfo> items;
    ASSERT_GE(GetMenuItems(mainPanel, "&Spectrum", &items), 0);
    const MenuItemInfo *follow = nullptr;
    for (const MenuItemInfo &item : items) {
        if (Has(item.text, "follows the largest peak")) follow = &item;
    }
    ASSERT_NE(follow, nullptr);
    EXPECT_FALSE(follow->checked) << "off unless chosen";
    const int id = follow->id;

    GoodLoopback(1e-9);
    PlaceSpectrumCursor(300);
    FollowPeakAfterMeasurement();
    EXPECT_EQ(SpectrumCursor(), 300) << "without the option the cursor stays where it was";

    ASSERT_EQ(UserChooseMenuItemId(mainPanel, id), 0);
    ProcessPendingEvents();
    char value[8] = "";
    EXPECT_EQ(GetSetting("spectrum/followPeak", value, sizeof value), 1);
    EXPECT_STREQ(value, "1");
    FollowPeakAfterMeasurement();
    EXPECT_EQ(SpectrumCursor(), 46);

    // Remembered by the next start, and not applied to a measurement without a reading.
    FollowPeakStart();
    GetMenuItems(mainPanel, "&Spectrum", &items);
    int checked = 0;
    for (const MenuItemInfo &item : items) checked += item.checked ? 1 : 0;
    EXPECT_EQ(checked, 1) << "one item, checked";
    PlaceSpectrumCursor(300);
    StatusAfterReport({MEASURED_CAPTURE, 0.0, 1766380000, Complete(8192), {}, 0, true});
    FollowPeakAfterMeasurement();
    EXPECT_EQ(SpectrumCursor(), 300);
    SetSetting("spectrum/followPeak", "0");
}

// The table says "none" for a harmonic below anything measurable; the plot marks none there.
TEST_F(Readout, HarmonicsAreMarkedWhereTheTableGivesALevel) {
    GoodLoopback(1e-9);
    const int before = GetPlotCount(mainPanel, MAIN_SPECTRUM_GRAPH);
    MeasuredKind = MEASURE_LOOPBACK;
    Figures = MeasureFigures{};
    Figures.harmonicCount = 3;
    Figures.harmonics[0] = {2, 2 * 990.52734375, -80.0};
    Figures.harmonics[1] = {3, 3 * 990.52734375, -300.0};
    Figures.harmonics[2] = {4, 4 * 990.52734375, -296.5};
    ShowFigures();
    const std::string table = ShownText(MAIN_FIGURES);
    EXPECT_TRUE(Has(table, "H3    none")) << table;
    EXPECT_TRUE(Has(table, "H4    none")) << table;
    // A point and its label for H2 only.
    EXPECT_EQ(GetPlotCount(mainPanel, MAIN_SPECTRUM_GRAPH), before + 2);
}

}  // namespace
