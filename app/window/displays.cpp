// The measurement displays: the waveform graph with its zoom, the spectrum in dB and the
// peak readout at the spectrum cursor.
#include <algorithm>
#include <cmath>

#include "app/Record.h"
#include "app/core/format.h"
#include "app/core/measurement.h"
#include "app/window/displays.h"
#include "app/window/reference.h"
#include "app/window/status.h"

namespace {

constexpr int kBlockSamples = kDefaultFormat.fftPoints;
constexpr int kBins = SpectrumBins(kDefaultFormat);
constexpr double kMsPerSample = MsPerSample(kDefaultFormat);  // x-axis gain: labels in ms
static_assert(kMsPerSample == 0.022675736961451247);
constexpr double kZoomOut = 2.0;
constexpr double kZoomIn = 0.5;
constexpr double kNarrowestView = 8.0;  // samples
// The waveform draws the analysis block only: a view past its end would show time with no
// samples, as if the signal had stopped.
constexpr double kDrawnEnd = kBlockSamples;  // samples
constexpr double kNoPower = MEASURE_NO_POWER_DB;
constexpr int kPeakSpan = MEASURE_PEAK_SPAN;
constexpr int kCursor = 1;
// The weighted mean of a peak centred on a bin comes out a little either side of that bin: a
// few ulps for an exact tone, up to about 2e-6 bins for a 16-bit one (its rounding noise).
// Within this distance, far below the 0.01 Hz (4.6e-4 bins) that the readout shows, it counts
// as the bin itself.
constexpr double kWholeBin = 1e-4;  // bins

// The level shown for a peak estimate that holds no power. An all-zero spectrum (digital
// silence) estimates 0.0, whose logarithm is minus infinity; before the first capture the
// window constants are still zero and the estimate is 0/0. Either way there is no level: the
// readout holds the same floor that the spectrum gives a bin without power, far below any
// level a capture can reach, and the window shows a dash for it (ShowReadoutState).
double PeakLevel(double power) {
    if (!(power > 0.0 && std::isfinite(power))) {
        return kNoPower;
    }
    return 10.0 * std::log10(power) - Max;
}

}  // namespace

void Plotta(void) {
    SetCtrlAttribute(mainPanel, MAIN_WAVE_GRAPH, ATTR_XAXIS_GAIN, kMsPerSample);
    SetAxisScalingMode(mainPanel, MAIN_WAVE_GRAPH, AXIS_X, SCALE_MANUAL, 0.0, static_cast<double>(kBlockSamples));
    DeleteGraphPlot(mainPanel, MAIN_WAVE_GRAPH, ALL_PLOTS, DRAW_NOW);
    // The graph keeps its own copy: RealWave is windowed in place right after this.
    PlotY(mainPanel, MAIN_WAVE_GRAPH, RealWave, kBlockSamples, DATA_DOUBLE, PLOT_THIN_LINE,
          POINT_NONE, LINE_SOLID, 1, COLOR_RED);
}

// Left click doubles, right click halves the upper end of the waveform's x range; the left
// edge stays. Always the waveform graph of the main panel, whichever control raised it.
// The view spans at least a few samples and ends at the end of the block at most: a click that
// would pass a bound stops at it, and a click at a bound, or on a range that is not a finite
// interval, changes nothing.
int Zoom(int, int, int event, void *, int, int) {
    double factor;
    if (event == EVENT_LEFT_CLICK) {
        factor = kZoomOut;
    } else if (event == EVENT_RIGHT_CLICK) {
        factor = kZoomIn;
    } else {
        return 0;
    }
    // Defined values should the graph not answer; the write-back then fails alike.
    int mode = SCALE_MANUAL;
    double min = 0.0;
    double max = kBlockSamples;
    GetAxisScalingMode(mainPanel, MAIN_WAVE_GRAPH, AXIS_X, &mode, &min, &max);
    if (!(std::isfinite(min) && std::isfinite(max) && max > min)) {
        return 0;
    }
    double wanted = max * factor;
    if (factor > 1.0) {
        wanted = std::min(wanted, kDrawnEnd);
        if (!(wanted > max)) return 0;
    } else {
        wanted = std::max(wanted, min + kNarrowestView);
        if (!(wanted < max)) return 0;
    }
    SetAxisScalingMode(mainPanel, MAIN_WAVE_GRAPH, AXIS_X, mode, min, wanted);
    return 0;
}

void PlottaSpettro(void) {
    SpectrumInDB();  // ModuloDB and Max, as the headless measurement computes them
    DeleteGraphPlot(mainPanel, MAIN_SPECTRUM_GRAPH, ALL_PLOTS, DRAW_NOW);
    // A spectrum without power (digital silence) would be a line at 0 dB, read as full-scale
    // noise: it is not drawn, and the note says why. The cursor keeps its bin for the next one.
    if (Max > kNoPower) {
        PlotY(mainPanel, MAIN_SPECTRUM_GRAPH, ModuloDB, kBins, DATA_DOUBLE, PLOT_THIN_LINE,
              POINT_DOT, LINE_SOLID, 1, COLOR_RED);
    }
    DrawReference();
    DisplayCursorPosition();
}

void DisplayCursorPosition(void) {
    int plot = -1;
    int c = 0;
    GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, kCursor, &plot, &c);
    double f = 0.0;  // Hz
    double p = 0.0;  // units of Modulo
    PowerFrequencyEstimate(Modulo, kBins, dF * c, WC, dF, kPeakSpan, &f, &p);
    SetCtrlVal(mainPanel, MAIN_PEAK_FREQ, f);
    SetCtrlVal(mainPanel, MAIN_PEAK_LEVEL, PeakLevel(p));
    ShowReadoutState();  // a dash while the window holds no reading
    // The cursor goes to the bin at or below f. Truncation alone would put a tone centred on
    // bin k, estimated at k less a rounding error, on bin k - 1, beside the peak it has just
    // measured. A bin that is not a number (0/0 before the
    // first capture, when dF is 0.0) or that lies off the plot has no integer value; the
    // cursor then stays where it is.
    const double bin = f / dF;
    const double nearest = std::round(bin);
    const double index = std::fabs(bin - nearest) <= kWholeBin ? nearest : std::trunc(bin);
    if (index >= 0.0 && index < static_cast<double>(kBins)) {
        SetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, kCursor, plot, static_cast<int>(index));
    }
    ShowWhereTheReadoutReads();
}

void ClearMeasurementTraces(void) {
    DeleteGraphPlot(mainPanel, MAIN_WAVE_GRAPH, ALL_PLOTS, DRAW_NOW);
    DeleteGraphPlot(mainPanel, MAIN_SPECTRUM_GRAPH, ALL_PLOTS, DRAW_NOW);
    DrawReference();  // the reference is no part of the measurement
}

int Frequenza(int, int, int event, void *, int, int) {
    if (event == EVENT_COMMIT) {
        DisplayCursorPosition();
    }
    return 0;
}

// The cursor onto the largest bin and the readout refreshed, as a click on the peak would.
// Before the first spectrum, and on a spectrum without power (digital silence), there is no
// peak to go to and nothing changes.
void CursorToPeak(void) {
    int plot = -1;
    int c = 0;
    if (GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, kCursor, &plot, &c) != 0 || plot < 0) {
        return;
    }
    if (!(Max > kNoPower)) {
        return;
    }
    int largest = 0;  // the lowest of bins that share the largest value
    for (int j = 1; j < kBins; j++) {
        if (ModuloDB[j] > ModuloDB[largest]) {
            largest = j;
        }
    }
    SetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, kCursor, plot, largest);
    DisplayCursorPosition();
}

int GoToPeak(int, int, int event, void *, int, int) {
    if (event == EVENT_COMMIT) {
        CursorToPeak();
    }
    return 0;
}

void GoToPeakMenu(int, int, void *, int) { CursorToPeak(); }

// ---- the cursor that follows the peak --------------------------------------------------

namespace {

constexpr const char *kSpectrumMenu = "&Spectrum";
constexpr const char *kFollowPeakKey = "spectrum/followPeak";
int g_followItem = 0;
bool g_followPeak = false;

void ToggleFollowPeak(int, int, void *, int) {
    g_followPeak = !g_followPeak;
    SetSetting(kFollowPeakKey, g_followPeak ? "1" : "0");
    SetMenuItemChecked(mainPanel, g_followItem, g_followPeak ? 1 : 0);
}

}  // namespace

void FollowPeakStart(void) {
    char value[8] = "";
    g_followPeak = GetSetting(kFollowPeakKey, value, sizeof value) == 1 && value[0] == '1';
    DiscardMenuItems(mainPanel, kSpectrumMenu);
    g_followItem = NewMenuItem(mainPanel, kSpectrumMenu, "Cursor &follows the largest peak",
                               ToggleFollowPeak, nullptr);
    SetMenuItemChecked(mainPanel, g_followItem, g_followPeak ? 1 : 0);
}

void FollowPeakAfterMeasurement(void) {
    if (g_followPeak && CurrentState() == STATE_GOOD) CursorToPeak();
}
