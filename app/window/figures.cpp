// The measurements group and the harmonics' markers, after every capture and loopback.
#include "app/window/figures.h"

#include <cmath>
#include <cstdio>

#include "analysis/distortion.h"
#include "app/Record.h"
#include "app/core/format.h"
#include "app/core/measurement.h"

namespace {

// Turns the global Figures into text for the panel and numbered circles on the spectrum graph.
// FiguresText only reads globals and builds a string; ShowFigures writes that string, then plots,
// taking each marker's position from dF and its height from ModuloDB. Figures, dF and ModuloDB
// must therefore belong to the same measurement when it is called. Redrawing the spectrum deletes
// the markers with the other plots, so they have to be drawn again afterwards.
constexpr int kBins = SpectrumBins(kDefaultFormat);
constexpr double kLowestShown = -159.0;  // dB: the spectrum graph's floor is -160
constexpr int kMarkerColor = COLOR_DK_BLUE;

constexpr double kBelowMeasure = MEASURE_LOWEST_DBC;

// A figure that rounds to zero at the digits shown reads 0, not -0.
double Shown(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    // Only the test is rounded: with 2 decimals -0.004 scales to -0.4, rounds to zero and gives
    // 0.0, while -0.006 scales to -0.6 and is returned unrounded for printf to round.
    return std::round(value * scale) == 0.0 ? 0.0 : value;
}

void Append(std::string *text, const char *format, double a, double b = 0.0) {
    char line[128];
    // A format with one conversion leaves b unused, which printf allows; text beyond 127
    // characters is cut.
    std::snprintf(line, sizeof line, format, a, b);
    *text += line;
}

const char *WhyNoFigures(int status) {
    switch (status) {
        case ANALYSIS_ERR_NO_TONE: return "No tone in the capture: nothing to measure.";
        case ANALYSIS_ERR_TONE_OUT_OF_BAND: return "The tone lies outside the band: no figures.";
        case ANALYSIS_ERR_TONE_TOO_LOW: return "The tone lies below 4 bins of the capture: no figures.";
        case ANALYSIS_ERR_TONE_TOO_HIGH: return "The tone lies too near half the rate: no figures.";
        case ANALYSIS_ERR_TONE_BELOW_FLOOR:
            return "The tone is too close to the format's own noise: no figures.";
        case ANALYSIS_ERR_NO_MEMORY: return "Not enough memory for the figures.";
        default: return "The figures could not be computed.";
    }
}

}  // namespace

std::string FiguresText(void) {
    if (MeasuredKind == MEASURE_NONE) return "Nothing measured yet.";
    const MeasureFigures &f = Figures;
    std::string text;
    if (f.status != 0) {
        text = WhyNoFigures(f.status);
    } else {
        // About 35 characters a line: the group is narrow.
        Append(&text, "Fundamental %.3f Hz %.2f dBFS\n", f.fundamentalFrequency,
               Shown(f.fundamentalDbfs, 2));
        // Each figure with the half-width of its 95 % interval; one made of what the noise
        // hides is its upper bound.
        const MeasureUncertainty &u = f.uncertainty;
        if (f.thdBelowNoise) {
            Append(&text, "THD < %.2f dB  %.4f %%\n", f.thdDb, f.thdPercent);
        } else {
            // Three values go into this line, one more than Append takes.
            char line[128];
            std::snprintf(line, sizeof line, "THD   %.2f ±%.2f dB  %.4f %%\n", f.thdDb, u.thdDb,
                          f.thdPercent);
            text += line;
        }
        Append(&text, "THD+N %.2f ±%.2f dB\n", f.thdNDb, u.thdNDb);
        Append(&text, "SNR   %.2f ±%.2f dB\n", f.snrDb, u.snrDb);
        Append(&text, "noise %.2f ±%.2f dBFS\n", f.noiseDbfs, u.noiseDb);
        Append(&text, "DC offset %.6f FS\n", Shown(f.dcOffset, 6));
        text += "dBc ";
        for (int i = 0; i < f.harmonicCount && i < MEASURE_HARMONICS_MAX; i++) {
            // A new row starts before items 3, 6 and so on, indented four spaces to line up under
            // "dBc ".
            if (i > 0) text += i % 3 == 0 ? "\n    " : " ";
            char item[32];
            if (f.harmonics[i].levelDbc > kBelowMeasure) {
                // Both forms are ten characters wide, as is "none" below, so the columns stay
                // aligned: order 2 at -85.3 gives "H2   -85.3", or "H2 < -85.3" as an upper bound.
                std::snprintf(item, sizeof item, f.harmonicBelowNoise[i] ? "H%-2d<%6.1f" : "H%-2d%7.1f",
                              f.harmonics[i].order, f.harmonics[i].levelDbc);
            } else {
                std::snprintf(item, sizeof item, "H%-2d%7s", f.harmonics[i].order, "none");
            }
            text += item;
        }
        if (f.harmonicCount == 0) text += "no harmonics below 20 kHz";
    }
    // Outside the status test, so the loopback lines also follow a message that there are no
    // figures.
    if (MeasuredToneHz > 0.0) {
        text += "\n";
        if (f.loopback) {
            Append(&text, "Gain %.3f dB  drift %.2f ppm\n", Shown(f.gainDb, 3),
                   Shown(f.driftPpm, 2));
            Append(&text, "Delay %.2f ms (%.0f samples)", f.delayMs, f.delaySamples);
            // The text ends in "samples)", so the character two from the end is the plural s.
            if (f.delaySamples == 1.0) text.replace(text.size() - 2, 1, "");  // 1 sample
        } else {
            Append(&text, "Played tone (%.3f Hz) not found.", MeasuredToneHz);
        }
    }
    return text;
}

void ShowFigures(void) {
    SetCtrlVal(mainPanel, MAIN_FIGURES, FiguresText().c_str());
    if (Figures.status != 0 || !(dF > 0.0)) return;
    // The spectrum's x axis is the bin index; each marker sits on the spectrum's line.
    for (int i = 0; i < Figures.harmonicCount && i < MEASURE_HARMONICS_MAX; i++) {
        // Marked where the table gives a level, not where it says "none".
        if (!(Figures.harmonics[i].levelDbc > kBelowMeasure)) continue;
        const double x = Figures.harmonics[i].frequency / dF;
        // Also keeps the rounded index below inside ModuloDB; a NaN fails the test and is skipped.
        if (!(x >= 0.0 && x <= kBins - 1)) continue;
        // The marker keeps its fractional x but takes the nearest bin's height: x = 46.4 reads bin
        // 46. A level of -200 dB is raised to -159, just inside the graph.
        const double y = std::fmax(ModuloDB[static_cast<int>(std::lround(x))], kLowestShown);
        char label[8];
        std::snprintf(label, sizeof label, "%d", Figures.harmonics[i].order);
        PlotPoint(mainPanel, MAIN_SPECTRUM_GRAPH, x, y, POINT_CIRCLE, kMarkerColor);
        PlotText(mainPanel, MAIN_SPECTRUM_GRAPH, x, y, label, kMarkerColor);
    }
}
