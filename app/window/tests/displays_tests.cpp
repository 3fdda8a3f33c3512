// The waveform and spectrum displays and the peak readout, in process on an offscreen panel.
// The buffers are filled by hand or through the analysis routines; no sound device is used.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "app/Record.h"
#include "app/test_support/program_buffers.h"
#include "app/test_support/runtime_once.h"
#include "app/window/tests/main_panel_helpers.h"
#include "platform/toolkit/inspect.h"

namespace {

// Checks the drawing and readout routines by filling the shared buffers, calling the routines or
// acting as the user, and reading the panel back. RealWave feeds Plotta; Modulo, dF and WC feed
// PlottaSpettro, which writes ModuloDB and Max, draws the plot and refreshes the peak readout at
// the cursor. Frequenza repeats that refresh from the same buffers, and GoToPeak first moves the
// cursor to the largest bin. The buffers therefore have to be set before the call, and a plot
// drawn before the cursor is placed. Numbers are mostly compared bit for bit, so expected values
// repeat the order of the arithmetic.
constexpr double kBinHz = 21.533203125;                // 44100/2048, exact
// Turns a sample index into milliseconds; the whole block of 2048 samples is 46.44 ms long.
constexpr double kMsPerSample = 0.022675736961451247;  // 1000/44100
// The level that stands for zero or negative power, where a logarithm would give minus infinity or
// NaN.
constexpr double kNoPower = -100000.0;                 // dB
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Horizontal view of the waveform graph. The limits are sample indices, not milliseconds; the axis
// gain converts them for the labels alone.
struct XRange {
    int mode;
    double min;
    double max;
};

// Equal bit for bit (0.0 and -0.0 differ); any NaN equals any NaN.
bool Same(double a, double b) {
    // NaN is handled first because two NaNs can have different bits, which memcmp would report as
    // a difference.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class Displays : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The result is kept and asserted in SetUp, so a runtime that did not start stops each
        // test at its own beginning.
        started_ = StartRuntimeOnce();
    }

    // A fresh main panel per test: no plot on either graph, the axes as the resource has them.
    void SetUp() override {
        ASSERT_TRUE(started_);
        // The buffers are globals that outlive a panel, so without this a test would start with
        // the samples and spectrum of the one before.
        ClearBuffers();
        mainPanel = LoadPanel(0, "Record.uir", 1);
        ASSERT_GE(mainPanel, 0);
    }

    static XRange WaveRange() {
        // The starting values match no real view: -99 is no scaling mode, and under Same a NaN
        // differs from every number, so a failed read cannot pass.
        XRange r{-99, kNaN, kNaN};
        GetAxisScalingMode(mainPanel, MAIN_WAVE_GRAPH, AXIS_X, &r.mode, &r.min, &r.max);
        return r;
    }
    static double Readout(int control) { return CtrlNumber(control); }
    static int CursorIndex() { return SpectrumCursor(); }
    static void PlaceCursor(int index) { PlaceSpectrumCursor(index); }
    // A spectrum with power everywhere, for a plot to place the cursor on.
    static void PlotAnySpectrum() {
        for (double &v : Modulo) v = 1.0;
        dF = kBinHz;
        WC = WindowConstants{1.0, 1.0};
        PlottaSpettro();
        ClearBuffers();
    }
    static std::vector<double> PlottedY(int graph) {
        std::vector<double> y;
        // A second plot means that a routine added one where it should have replaced it. The check
        // is not fatal, so callers also assert the size of what comes back.
        EXPECT_EQ(GetPlotCount(mainPanel, graph), 1);
        GetPlotYData(mainPanel, graph, 0, &y);
        return y;
    }
    // Any values the displays do not write, so that a readout left alone is seen.
    static void MarkReadouts() {
        // Both values are exact in binary, so an untouched readout can be compared with ==.
        SetCtrlVal(mainPanel, MAIN_PEAK_FREQ, 1234.5);
        SetCtrlVal(mainPanel, MAIN_PEAK_LEVEL, -12.25);
    }

    static bool started_;
};
bool Displays::started_ = false;

// ---- Waveform ------------------------------------------------------------------------

void FillTestBlock() {
    for (int n = 0; n < 2048; n++) {
        RealWave[n] = 0.25 + 0.5 * std::sin(2.0 * std::numbers::pi * 5.0 * n / 2048.0);
    }
}

// ScaledWindow changes RealWave in place after the waveform is drawn, as it does in a capture. The
// plot must therefore hold values of its own; if it referred to the buffer, it would show the
// windowed samples.
TEST_F(Displays, WaveformKeepsTheBlockAsItWasBeforeWindowing) {
    FillTestBlock();
    const std::vector<double> block(RealWave, RealWave + 2048);
    Plotta();
    Plotta();  // a second capture replaces the plot instead of adding one
    ScaledWindow(RealWave, 2048, 6, &WC);
    // Makes sure the buffer really changed, since otherwise the comparison below would prove
    // nothing.
    ASSERT_NE(std::vector<double>(RealWave, RealWave + 2048), block) << "the window did nothing";

    const std::vector<double> y = PlottedY(MAIN_WAVE_GRAPH);
    ASSERT_EQ(y.size(), 2048u);
    for (int n = 0; n < 2048; n++) {
        ASSERT_TRUE(Same(y[n], block[n])) << "sample " << n;
    }
}

// Zooming changes the view in samples while the gain stays at 1000/44100. One right click halves
// the view to 1024 samples, so the labels end at about 23.2 ms; two right clicks and one left go
// 1024, 512, 1024 and end at the same place.
TEST_F(Displays, WaveformAxisLabelsReadMilliseconds) {
    struct Row {
        const char *fault;
        std::vector<int> clicks;
        double lastMs;  // right end of the view
    };
    const Row rows[] = {
        {"labels of the whole block", {}, 2048 * kMsPerSample},
        {"labels stop at the block's end", {EVENT_LEFT_CLICK}, 2048 * kMsPerSample},
        {"labels follow a narrowed view", {EVENT_RIGHT_CLICK}, 1024 * kMsPerSample},
        {"labels follow a view widened again", {EVENT_RIGHT_CLICK, EVENT_RIGHT_CLICK,
                                                EVENT_LEFT_CLICK}, 1024 * kMsPerSample},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        FillTestBlock();
        Plotta();
        for (int event : row.clicks) Zoom(mainPanel, MAIN_WAVE_GRAPH, event, nullptr, 0, 0);

        double gain = 0.0;
        GetCtrlAttribute(mainPanel, MAIN_WAVE_GRAPH, ATTR_XAXIS_GAIN, &gain);
        EXPECT_TRUE(Same(gain, kMsPerSample));

        std::vector<std::string> labels;
        GetXAxisTickLabels(mainPanel, MAIN_WAVE_GRAPH, &labels);
        ASSERT_GE(labels.size(), 2u);
        double largest = -kInf;
        for (const std::string &label : labels) {
            const double ms = std::stod(label);
            EXPECT_GE(ms, 0.0) << label;
            // The small allowance is for the rounding of a label's text.
            EXPECT_LE(ms, row.lastMs + 1e-9) << label;
            largest = std::max(largest, ms);
        }
        // Indices would reach thousands, seconds would stay below 0.1.
        EXPECT_GE(largest, 0.5 * row.lastMs);
    }
}

TEST_F(Displays, CaptureUndoesAnyZoom) {
    struct Row {
        const char *fault;
        // Switches to automatic scaling before the clicks, so that Plotta has to restore the mode
        // as well as the range.
        bool automatic;  // the axis left in automatic scaling beforehand
        std::vector<int> clicks;
    };
    const Row rows[] = {
        {"no zoom", false, {}},
        {"after widening", false, {EVENT_LEFT_CLICK, EVENT_LEFT_CLICK, EVENT_LEFT_CLICK}},
        {"after narrowing", false, {EVENT_RIGHT_CLICK, EVENT_RIGHT_CLICK, EVENT_RIGHT_CLICK,
                                    EVENT_RIGHT_CLICK, EVENT_RIGHT_CLICK}},
        {"after automatic scaling", true, {EVENT_LEFT_CLICK}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        Plotta();
        if (row.automatic) SetAxisScalingMode(mainPanel, MAIN_WAVE_GRAPH, AXIS_X, SCALE_AUTO, 0.0, 10.0);
        for (int event : row.clicks) Zoom(mainPanel, MAIN_WAVE_GRAPH, event, nullptr, 0, 0);
        // The new capture: it must bring back manual scaling from 0 to 2048 whatever was done to
        // the view before.
        Plotta();
        const XRange r = WaveRange();
        EXPECT_EQ(r.mode, SCALE_MANUAL);
        EXPECT_TRUE(Same(r.min, 0.0));
        EXPECT_TRUE(Same(r.max, 2048.0));
    }
}

// ---- Zoom ----------------------------------------------------------------------------

TEST_F(Displays, ZoomScalesTheUpperEndAndKeepsTheLeftEdge) {
    struct Row {
        const char *fault;
        XRange before;  // set after a fresh plot
        // 3 is the left click, which widens, and 5 the right click, which narrows; the other
        // numbers must do nothing.
        std::vector<int> events;
        XRange after;
    };
    // The view Plotta leaves behind, which is also the widest one a click can reach.
    const XRange fresh{SCALE_MANUAL, 0.0, 2048.0};
    // Eight halvings take 2048 to 8, so in the row with nine right clicks the ninth has no effect
    // and the left click gives 16. The 1100 clicks go far beyond that: without a lower bound the
    // limit would shrink until it became 0 in a double, and no widening could bring it back.
    const Row rows[] = {
        // The waveform draws the block only: 2048 samples, 46.4 ms.
        {"the whole block is the widest view", fresh, {3, 3}, fresh},
        {"three right clicks narrow eightfold", fresh, {5, 5, 5}, {SCALE_MANUAL, 0.0, 256.0}},
        {"widening stops at the block's end", fresh, {5, 5, 3, 3, 3, 3, 3}, fresh},
        {"narrowing stops at eight samples", fresh, std::vector<int>(1100, 5),
         {SCALE_MANUAL, 0.0, 8.0}},
        {"a click back from the narrowest view doubles it", fresh,
         {5, 5, 5, 5, 5, 5, 5, 5, 5, 3}, {SCALE_MANUAL, 0.0, 16.0}},
        {"a widening that would pass the block's end stops at it", {SCALE_MANUAL, 0.0, 1500.0},
         {3}, fresh},
        {"a narrowing that would pass the bound stops at it", {SCALE_MANUAL, 0.0, 12.0}, {5},
         {SCALE_MANUAL, 0.0, 8.0}},
        {"with the left edge elsewhere the view still ends at the block's end",
         {SCALE_MANUAL, 100.0, 1500.0}, {3, 3}, {SCALE_MANUAL, 100.0, 2048.0}},
        {"a view past the block is only narrowed", {SCALE_MANUAL, 0.0, 20000.0}, {3},
         {SCALE_MANUAL, 0.0, 20000.0}},
        {"a view narrower than the bound is only widened", {SCALE_MANUAL, 0.0, 4.0}, {5},
         {SCALE_MANUAL, 0.0, 4.0}},
        {"an infinite range is left alone", {SCALE_MANUAL, 0.0, kInf}, {3, 5},
         {SCALE_MANUAL, 0.0, kInf}},
        {"an inverted range is left alone", {SCALE_MANUAL, 10.0, 5.0}, {3, 5},
         {SCALE_MANUAL, 10.0, 5.0}},
        {"right then left restores exactly", fresh, {5, 3}, fresh},
        {"commit is no click", fresh, {EVENT_COMMIT}, fresh},
        {"other events change nothing", fresh, {0, 2, 4, 6, 11, 1000, -1}, fresh},
        {"the left edge stays when widening", {SCALE_MANUAL, 100.0, 1000.0}, {3},
         {SCALE_MANUAL, 100.0, 2000.0}},
        {"the left edge stays when narrowing", {SCALE_MANUAL, 100.0, 1000.0}, {5},
         {SCALE_MANUAL, 100.0, 500.0}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        FillTestBlock();
        Plotta();
        // Set after Plotta, since Plotta resets the view.
        SetAxisScalingMode(mainPanel, MAIN_WAVE_GRAPH, AXIS_X, row.before.mode, row.before.min,
                           row.before.max);
        for (int event : row.events) {
            // The panel and control passed are not the waveform's: Zoom must not use them.
            EXPECT_EQ(Zoom(-1, MAIN_SPECTRUM_GRAPH, event, nullptr, 0, 0), 0);
        }
        const XRange r = WaveRange();
        EXPECT_EQ(r.mode, row.after.mode);
        EXPECT_TRUE(Same(r.min, row.after.min)) << r.min;
        EXPECT_TRUE(Same(r.max, row.after.max)) << r.max;
    }
}

// In automatic scaling the graph chooses the range itself; the mode must survive a click.
TEST_F(Displays, ZoomWritesAutomaticScalingBack) {
    FillTestBlock();
    Plotta();
    SetAxisScalingMode(mainPanel, MAIN_WAVE_GRAPH, AXIS_X, SCALE_AUTO, 0.0, 2048.0);
    for (int event : {EVENT_LEFT_CLICK, EVENT_RIGHT_CLICK}) {
        SCOPED_TRACE(event);
        Zoom(mainPanel, MAIN_WAVE_GRAPH, event, nullptr, 0, 0);
        EXPECT_EQ(WaveRange().mode, SCALE_AUTO);
    }
}

// With nothing plotted Zoom works on the limits the panel was loaded with. Halving and doubling
// are exact in binary, so the second click must give back the loaded limit bit for bit.
TEST_F(Displays, ZoomBeforeTheFirstCaptureScalesTheRangeOfThePanelFile) {
    const XRange loaded = WaveRange();
    Zoom(mainPanel, MAIN_WAVE_GRAPH, EVENT_RIGHT_CLICK, nullptr, 0, 0);
    const XRange r = WaveRange();
    EXPECT_EQ(r.mode, loaded.mode);
    EXPECT_TRUE(Same(r.min, loaded.min));
    EXPECT_TRUE(Same(r.max, loaded.max * 0.5));
    Zoom(mainPanel, MAIN_WAVE_GRAPH, EVENT_LEFT_CLICK, nullptr, 0, 0);
    EXPECT_TRUE(Same(WaveRange().max, loaded.max));
}

TEST_F(Displays, MouseClicksOnTheWaveformGraphZoomIt) {
    FillTestBlock();
    Plotta();
    // Each click starts from the view the one before left, so the order matters. The first left
    // click and the second of the two later ones find the block already at its widest and change
    // nothing.
    const std::pair<int, double> clicks[] = {{1, 2048.0}, {2, 1024.0}, {2, 512.0},
                                             {1, 1024.0}, {1, 2048.0}, {1, 2048.0},
                                             {2, 1024.0}};
    for (const auto &[button, max] : clicks) {
        SCOPED_TRACE(button == 1 ? "left button" : "right button");
        UserClick(mainPanel, MAIN_WAVE_GRAPH, button);
        // Lets the click reach the graph's callback before the view is read.
        ProcessPendingEvents();
        EXPECT_TRUE(Same(WaveRange().max, max)) << WaveRange().max;
    }
}

// ---- Spectrum ------------------------------------------------------------------------

using Bins = std::vector<std::pair<int, double>>;

// Sets all 1024 bins to the base value first and the listed ones after, so nothing of an earlier
// spectrum stays.
void FillSpectrum(double base, const Bins &bins) {
    for (double &v : Modulo) v = base;
    for (const auto &[j, v] : bins) Modulo[j] = v;
}

// A bin is drawn as 10·log10 of its power minus the same for the largest bin. With a base of 1 and
// one bin of 100, Max is 20, the base lands at -20 and the peak at 0. A bin without power gets the
// floor before the subtraction, so it ends at -100020.
TEST_F(Displays, SpectrumIsPlottedInDbBelowItsLargestBin) {
    struct Row {
        const char *fault;
        double base;  // every bin not listed
        Bins bins;
        double max;   // dB before normalisation
        Bins db;      // plotted values of some bins
        bool drawn = true;
    };
    // Computed with log10 here and not written as decimals, because the results are compared bit
    // for bit.
    const double l37 = 10.0 * std::log10(0.37);
    const double l125 = 10.0 * std::log10(0.125);
    const Row rows[] = {
        // A line at 0 dB would read as full-scale noise.
        {"digital silence is not drawn", 0.0, {}, kNoPower, {{0, 0.0}, {511, 0.0}, {1023, 0.0}},
         false},
        {"a zero bin drops far below the rest", 1.0, {{500, 0.0}, {10, 100.0}}, 20.0,
         {{500, kNoPower - 20.0}, {10, 0.0}, {0, -20.0}, {1023, -20.0}}},
        {"a negative bin is floored, never a logarithm", 1.0, {{7, -3.0}}, 0.0,
         {{7, kNoPower}, {6, 0.0}}},
        {"shared largest bins are all exactly 0 dB", 1e-3, {{40, 0.37}, {41, 0.37}, {900, 0.37}},
         l37, {{40, 0.0}, {41, 0.0}, {900, 0.0}, {0, -30.0 - l37}}},
        {"a single tone bin over silence", 0.0, {{46, 0.125}}, l125,
         {{46, 0.0}, {45, kNoPower - l125}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        FillSpectrum(row.base, row.bins);
        // Needed although the plotted values do not depend on them: PlottaSpettro also refreshes
        // the peak readout, which uses both. The first member of WC is the noise bandwidth.
        dF = kBinHz;
        WC = WindowConstants{1.0, 1.0};
        PlottaSpettro();
        PlottaSpettro();  // replaces the plot instead of adding one

        EXPECT_TRUE(Same(Max, row.max)) << Max;
        for (const auto &[j, db] : row.db) {
            EXPECT_TRUE(Same(ModuloDB[j], db)) << "bin " << j << ": " << ModuloDB[j];
        }
        bool top = false;
        for (int j = 0; j < 1024; j++) {
            EXPECT_LE(ModuloDB[j], 0.0) << "bin " << j;
            // At least one bin must be exactly 0 dB, as the largest one is subtracted from itself;
            // the check above it allows nothing higher.
            top = top || Same(ModuloDB[j], 0.0);
        }
        EXPECT_TRUE(top) << "no bin at exactly 0 dB";
        if (!row.drawn) {
            EXPECT_EQ(GetPlotCount(mainPanel, MAIN_SPECTRUM_GRAPH), 0);
            // Leaves before PlottedY, which expects one plot. For silence ModuloDB is still
            // filled, with zeros, but not drawn.
            continue;
        }
        const std::vector<double> y = PlottedY(MAIN_SPECTRUM_GRAPH);
        ASSERT_EQ(y.size(), 1024u);
        for (int j = 0; j < 1024; j++) {
            ASSERT_TRUE(Same(y[j], ModuloDB[j])) << "bin " << j;
        }
    }
}

// Each row runs twice: once through a new spectrum with the cursor already placed, once
// through a commit at Frequenza with the cursor placed again.
TEST_F(Displays, PeakReadoutAndCursorMove) {
    struct Row {
        const char *fault;
        Bins bins;  // all others 0.0
        double df;  // Hz
        // Noise bandwidth of the window, by which the summed power is divided: 1000 over 10 gives
        // 20 dB, 10 below the peak's 30. Rows that set it to their own sum get a ratio of 1 and so
        // a level of 0.
        double enbw;
        int cursor;    // before the refresh
        // Written as moment times df divided by the sum, in that order, because another grouping
        // could differ in the last bit.
        double freq;   // Hz shown
        // The floor is shown as it is, without subtracting the largest bin: next to a peak of 30
        // dB it still reads -100000, not -100030.
        double level;  // dB shown
        // The estimate cut down to a bin: 100.8 gives 100 and 1022.6 gives 1022. An estimate a
        // rounding error below a bin counts as that bin: 2e-6 below 46 stays on 46, while 1e-3
        // below gives 45. Where the estimate is negative, infinite or NaN the cursor does not
        // move.
        int moved;     // cursor after the refresh
    };
    const Row rows[] = {
        {"cursor on bin 0 sums bins 0 to 3 only", {{0, 8.0}, {1, 1.0}, {3, 1.0}, {4, 1000.0}},
         kBinHz, 1.0, 0, (4.0 * kBinHz) / 10.0, -20.0, 0},
        {"cursor on bin 1023 sums bins 1020 to 1023 only",
         {{1019, 1000.0}, {1020, 1.0}, {1022, 1.0}, {1023, 8.0}}, kBinHz, 1.0,
         1023, (10226.0 * kBinHz) / 10.0, -20.0, 1022},
        {"between two bins the lower wins although the upper is nearer",
         {{100, 2.0}, {101, 8.0}, {500, 1000.0}}, kBinHz, 1.0,
         101, (1008.0 * kBinHz) / 10.0, -20.0, 100},
        {"a centred peak estimated a rounding error below its bin stays on that bin",
         {{45, 0.1}, {46, 1.0}, {47, 0.1}}, kBinHz, (0.1 + 1.0) + 0.1,
         46, (((45 * 0.1 + 46 * 1.0) + 47 * 0.1) * kBinHz) / ((0.1 + 1.0) + 0.1), 0.0, 46},
        {"a 16-bit tone's rounding noise, 2e-6 bins below its bin, stays on that bin",
         {{45, 0.1000024}, {46, 1.0}, {47, 0.1}}, kBinHz, (0.1000024 + 1.0) + 0.1,
         46, (((45 * 0.1000024 + 46 * 1.0) + 47 * 0.1) * kBinHz) / ((0.1000024 + 1.0) + 0.1),
         0.0, 46},
        {"a peak 1e-3 bins below a bin is the bin below",
         {{45, 0.1012}, {46, 1.0}, {47, 0.1}}, kBinHz, (0.1012 + 1.0) + 0.1,
         46, (((45 * 0.1012 + 46 * 1.0) + 47 * 0.1) * kBinHz) / ((0.1012 + 1.0) + 0.1), 0.0, 45},
        {"the cursor moves onto the peak", {{200, 1000.0}}, kBinHz, 1.0,
         198, 200.0 * kBinHz, 0.0, 200},
        {"the power is divided by the noise bandwidth", {{200, 1000.0}}, kBinHz, 10.0,
         200, 200.0 * kBinHz, -10.0, 200},
        {"digital silence keeps the cursor and reads a finite floor", {}, kBinHz, 3.77,
         300, 300.0 * kBinHz, kNoPower, 300},
        {"no power around the cursor reads the floor, not minus infinity", {{600, 1000.0}},
         kBinHz, 1.0, 100, 100.0 * kBinHz, kNoPower, 100},
        {"a negative power reads the floor, not NaN", {{3, -1.0}}, kBinHz, 1.0,
         3, 3.0 * kBinHz, kNoPower, 3},
        {"an estimate below bin 0 leaves the cursor", {{0, 10.0}, {6, -1.5}}, kBinHz, 8.5,
         3, (-9.0 * kBinHz) / 8.5, -10.0, 3},
        {"an infinite estimate leaves the cursor", {{2, 1.0}}, 1e308, 1.0,
         5, kInf, 0.0, 5},
        {"an estimate that is not a number leaves the cursor", {{0, 1.0}}, kInf, 1.0,
         7, kNaN, 0.0, 7},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        // Drawn anew for every row, since the row before may have been silence, which leaves no
        // plot.
        PlotAnySpectrum();  // a plot to place the cursor on
        dF = row.df;
        WC = WindowConstants{row.enbw, 1.0};
        FillSpectrum(0.0, row.bins);

        PlaceCursor(row.cursor);
        MarkReadouts();
        PlottaSpettro();
        EXPECT_TRUE(Same(Readout(MAIN_PEAK_FREQ), row.freq)) << Readout(MAIN_PEAK_FREQ);
        EXPECT_TRUE(Same(Readout(MAIN_PEAK_LEVEL), row.level)) << Readout(MAIN_PEAK_LEVEL);
        EXPECT_EQ(CursorIndex(), row.moved);

        // The first pass may have moved the cursor and has filled the readouts, so both are reset;
        // otherwise a Frequenza that did nothing would pass.
        PlaceCursor(row.cursor);
        MarkReadouts();
        // The panel and control passed are not the spectrum's, so the refresh has to find the
        // graph by itself.
        EXPECT_EQ(Frequenza(-1, 0, EVENT_COMMIT, nullptr, 0, 0), 0);
        EXPECT_TRUE(Same(Readout(MAIN_PEAK_FREQ), row.freq)) << Readout(MAIN_PEAK_FREQ);
        EXPECT_TRUE(Same(Readout(MAIN_PEAK_LEVEL), row.level)) << Readout(MAIN_PEAK_LEVEL);
        EXPECT_EQ(CursorIndex(), row.moved);
    }
}

TEST_F(Displays, FrequenzaIgnoresEveryEventButCommit) {
    dF = kBinHz;
    WC = WindowConstants{1.0, 1.0};
    FillSpectrum(0.0, {{200, 1000.0}});
    PlottaSpettro();
    // Two bins below the peak, within reach of the readout, so a refresh caused by a wrong event
    // would move the cursor to 200 and be noticed.
    PlaceCursor(198);
    MarkReadouts();
    for (int event : {0, 2, EVENT_LEFT_CLICK, 4, EVENT_RIGHT_CLICK, 6, EVENT_CLOSE, 1000, -1}) {
        SCOPED_TRACE(event);
        EXPECT_EQ(Frequenza(mainPanel, MAIN_SPECTRUM_GRAPH, event, nullptr, 0, 0), 0);
        EXPECT_EQ(Readout(MAIN_PEAK_FREQ), 1234.5);
        EXPECT_EQ(Readout(MAIN_PEAK_LEVEL), -12.25);
        EXPECT_EQ(CursorIndex(), 198);
    }
    Frequenza(mainPanel, MAIN_SPECTRUM_GRAPH, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(CursorIndex(), 200);
    EXPECT_EQ(Readout(MAIN_PEAK_FREQ), 200.0 * kBinHz);
}

// With cleared buffers the sum of the powers is zero, and dividing by it would show NaN. The
// readout must fall back to the cursor's bin times dF, which is 0 here, and to the floor for the
// level.
TEST_F(Displays, RefreshBeforeTheFirstCaptureShowsReadableValues) {
    const int cursor = CursorIndex();
    MarkReadouts();
    EXPECT_EQ(Frequenza(mainPanel, MAIN_SPECTRUM_GRAPH, EVENT_COMMIT, nullptr, 0, 0), 0);
    EXPECT_TRUE(Same(Readout(MAIN_PEAK_FREQ), 0.0)) << Readout(MAIN_PEAK_FREQ);
    EXPECT_TRUE(Same(Readout(MAIN_PEAK_LEVEL), kNoPower)) << Readout(MAIN_PEAK_LEVEL);
    for (int control : {MAIN_PEAK_FREQ, MAIN_PEAK_LEVEL}) {
        std::string text;
        GetCtrlText(mainPanel, control, &text);
        // Checks the text as well as the number, because the text is what the user reads; the last
        // entry is the infinity sign.
        for (const char *unreadable : {"nan", "NaN", "inf", "Inf", "\u221e"}) {
            EXPECT_EQ(text.find(unreadable), std::string::npos) << text;
        }
    }
    EXPECT_EQ(CursorIndex(), cursor);
    EXPECT_EQ(GetPlotCount(mainPanel, MAIN_SPECTRUM_GRAPH), 0);
}

TEST_F(Displays, MovingTheCursorByMouseRefreshesTheReadout) {
    dF = kBinHz;
    WC = WindowConstants{1.0, 1.0};
    FillSpectrum(0.0, {{200, 1000.0}});
    PlottaSpettro();
    PlaceCursor(100);
    MarkReadouts();
    // Goes from bin 100, which has no power around it, to 198, from where the peak at 200 is in
    // reach. The readout then pulls the cursor on to 200, just as a direct call to Frequenza does.
    UserMoveCursor(mainPanel, MAIN_SPECTRUM_GRAPH, 198);
    ProcessPendingEvents();
    EXPECT_EQ(Readout(MAIN_PEAK_FREQ), 200.0 * kBinHz);
    EXPECT_EQ(Readout(MAIN_PEAK_LEVEL), 0.0);
    EXPECT_EQ(CursorIndex(), 200);
}

// ---- Go to peak ----------------------------------------------------------------------

TEST_F(Displays, GoToPeakPutsTheCursorOnTheLargestBinAndReadsIt) {
    struct Row {
        const char *fault;
        Bins bins;     // all others 0.0
        int cursor;    // before
        int peak;      // cursor after
        double freq;   // Hz shown
    };
    const Row rows[] = {
        {"the cursor far from the peak goes to it", {{46, 1000.0}, {3, 1.0}}, 3, 46, 46 * kBinHz},
        {"the peak in the top bin", {{1023, 10.0}, {0, 1.0}}, 0, 1023, 1023 * kBinHz},
        {"of bins that share the largest value the lowest wins",
         {{300, 5.0}, {700, 5.0}}, 900, 300, 300 * kBinHz},
        {"the cursor already on the peak stays", {{200, 1000.0}}, 200, 200, 200 * kBinHz},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        // The rows share one panel and one set of buffers, so each starts from cleared ones.
        ClearBuffers();
        dF = kBinHz;
        WC = WindowConstants{1.0, 1.0};
        FillSpectrum(0.0, row.bins);
        PlottaSpettro();
        PlaceCursor(row.cursor);
        // Marked after the spectrum is drawn, because PlottaSpettro writes the readouts too; what
        // is read below must come from GoToPeak.
        MarkReadouts();
        EXPECT_EQ(GoToPeak(-1, 0, EVENT_COMMIT, nullptr, 0, 0), 0);
        EXPECT_EQ(CursorIndex(), row.peak);
        EXPECT_TRUE(Same(Readout(MAIN_PEAK_FREQ), row.freq)) << Readout(MAIN_PEAK_FREQ);
        EXPECT_TRUE(Same(Readout(MAIN_PEAK_LEVEL), 0.0)) << Readout(MAIN_PEAK_LEVEL);
    }
}

// Three reasons to do nothing, in an order that matters: the first case needs the fresh panel
// without a plot, and the third uses the dF and WC set in the second.
TEST_F(Displays, GoToPeakWithoutAPeakChangesNothing) {
    {
        SCOPED_TRACE("before the first spectrum");
        MarkReadouts();
        GoToPeak(mainPanel, 12, EVENT_COMMIT, nullptr, 0, 0);
        EXPECT_EQ(Readout(MAIN_PEAK_FREQ), 1234.5);
        EXPECT_EQ(GetPlotCount(mainPanel, MAIN_SPECTRUM_GRAPH), 0);
    }
    {
        SCOPED_TRACE("digital silence");
        // Leaves a plot for the cursor and an empty Modulo, so the PlottaSpettro that follows
        // shows silence.
        PlotAnySpectrum();
        PlaceCursor(500);
        dF = kBinHz;
        WC = WindowConstants{1.0, 1.0};
        PlottaSpettro();
        MarkReadouts();
        GoToPeak(mainPanel, 12, EVENT_COMMIT, nullptr, 0, 0);
        EXPECT_EQ(CursorIndex(), 500);
        EXPECT_EQ(Readout(MAIN_PEAK_FREQ), 1234.5);
    }
    {
        SCOPED_TRACE("events other than commit");
        // This time there is a peak to go to, so the event alone keeps the cursor at 500.
        FillSpectrum(0.0, {{46, 1000.0}});
        PlottaSpettro();
        PlaceCursor(500);
        for (int event : {0, 2, EVENT_LEFT_CLICK, EVENT_RIGHT_CLICK, EVENT_CLOSE}) {
            GoToPeak(mainPanel, 12, event, nullptr, 0, 0);
            EXPECT_EQ(CursorIndex(), 500) << event;
        }
    }
}

TEST_F(Displays, GoToPeakMenuItemMovesTheCursor) {
    dF = kBinHz;
    WC = WindowConstants{1.0, 1.0};
    FillSpectrum(0.0, {{46, 1000.0}});
    PlottaSpettro();
    PlaceCursor(2);
    // Takes the way through the menu to the same result as a direct call, which shows that the
    // item is connected to the command.
    ASSERT_EQ(UserChooseMenuItem(mainPanel, "GoToPeakMenu"), 0);
    ProcessPendingEvents();
    EXPECT_EQ(CursorIndex(), 46);
    EXPECT_EQ(Readout(MAIN_PEAK_FREQ), 46 * kBinHz);
}

// A bin-centred tone through the window, the spectrum and the display, as a capture has it.
// With the cursor one bin above the tone the estimate misses the lower edge of the window's
// main lobe and lies a little above the tone: the cursor lands on the tone's bin, and the
// next refresh, centred there, reads the tone.
TEST_F(Displays, BinCentredToneReadsItsFrequencyAndFullLevel) {
    constexpr double kFreqTolerance = 1e-6;  // Hz
    constexpr double kLevelTolerance = 0.01;  // dB; the span leaves out the lobe's outer bins
    // The tested bins are far enough from both ends that the seven bins around the cursor are not
    // cut off, even when it starts at k + 1.
    for (int k : {5, 46, 100, 511, 1000}) {
        for (int start : {k, k + 1}) {
            SCOPED_TRACE(testing::Message() << "tone bin " << k << ", cursor on " << start);
            PlotAnySpectrum();
            PlaceCursor(start);
            for (int n = 0; n < 2048; n++) {
                // The level does not depend on the amplitude of 0.5, since it is given relative to
                // the largest bin. The window spreads the tone over neighbouring bins; their sum
                // divided by the noise bandwidth comes back to the power of the middle bin, hence
                // a level near 0 dB.
                RealWave[n] = 0.5 * std::sin(2.0 * std::numbers::pi * k * n / 2048.0);
            }
            // The order of a capture: the waveform is drawn before the window changes RealWave,
            // ScaledWindow fills WC and AutoPowerSpectrum fills Modulo and dF, and PlottaSpettro
            // needs all three.
            Plotta();
            ScaledWindow(RealWave, 2048, 6, &WC);
            AutoPowerSpectrum(RealWave, 2048, 1.0 / 44100.0, Modulo, &dF);
            PlottaSpettro();
            EXPECT_EQ(dF, kBinHz);
            EXPECT_EQ(ModuloDB[k], 0.0);
            EXPECT_EQ(CursorIndex(), k);
            EXPECT_GE(Readout(MAIN_PEAK_FREQ), k * kBinHz - kFreqTolerance);
            // Half a bin is the most the first estimate may be too high. Starting at k + 1, it
            // takes in bins k - 2 to k + 4 and so misses some of the tone's power below k.
            EXPECT_LT(Readout(MAIN_PEAK_FREQ), (k + 0.5) * kBinHz);

            // The cursor is now on k, so the bins taken in lie evenly on both sides of the tone
            // and the error of the first estimate cancels out.
            Frequenza(mainPanel, MAIN_SPECTRUM_GRAPH, EVENT_COMMIT, nullptr, 0, 0);
            EXPECT_NEAR(Readout(MAIN_PEAK_FREQ), k * kBinHz, kFreqTolerance);
            EXPECT_NEAR(Readout(MAIN_PEAK_LEVEL), 0.0, kLevelTolerance);
            EXPECT_EQ(CursorIndex(), k);
        }
    }
}

}  // namespace
