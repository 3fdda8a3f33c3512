// The two measurement commands: capture, and loopback with a bin-centred test tone. The
// measurement itself is the shared one of measurement.h; these callbacks add what the window
// shows at each step.
#include "app/window/commands.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "app/Record.h"
#include "app/window/displays.h"
#include "app/window/figures.h"
#include "app/core/format.h"
#include "app/core/measurement.h"
#include "app/window/status.h"

namespace {

// Bin 0 and the half rate's bin play silence: the tones that sound are those of the bins
// between, as from the command line.
constexpr int kLowestToneBin = 1;
constexpr int kHighestToneBin = SpectrumBins(kDefaultFormat) - 1;
constexpr int kTextBytes = 64;

void ShowTone(double frequency) { SetCtrlVal(mainPanel, MAIN_TONE_FREQ, frequency); }
void PlayLed(int on) { SetCtrlVal(mainPanel, MAIN_PLAY_LED, on); }
void RecordLed(int on) { SetCtrlVal(mainPanel, MAIN_RECORD_LED, on); }

// Plotta before the window, PlottaSpettro after the spectrum, then the figures of the whole
// capture with their markers on top of the spectrum's plot.
constexpr MeasureSteps kWindowSteps = {
    .toneSnapped = ShowTone,
    .playLed = PlayLed,
    .recordLed = RecordLed,
    .blockReady = Plotta,
    .spectrumReady = PlottaSpettro,
    .figuresReady = ShowFigures,
};

// What the field holds, as typed, for the message.
std::string ToneFieldText(void) {
    char text[kTextBytes] = "";
    GetCtrlVal(mainPanel, MAIN_TONE_FREQ, text, kTextBytes);
    return text;
}

// The field's bin, or a message and 0 when the field holds no tone that plays: text that is no
// number or lies outside the field's range (UI_ERR_BAD_VALUE), or a value in no playing bin.
int FieldToneBin(void) {
    double frequency = NAN;  // Hz
    const int status = GetCtrlVal(mainPanel, MAIN_TONE_FREQ, &frequency);
    const int k = status == 0 ? PlayableToneBin(frequency) : 0;
    if (k == 0) {
        StatusNotice("The tone field holds \"" + ToneFieldText() + "\": a tone from " +
                     ToneRangeText() + " plays. Nothing was played.");
    }
    return k;
}

void AfterMeasurement(int kind, double toneHz) {
    StatusAfterMeasurement(kind, toneHz);
    if (CurrentState() == STATE_FAILED) ClearMeasurementTraces();
    FollowPeakAfterMeasurement();
}

}  // namespace

int PlayableToneBin(double frequency) {
    if (!std::isfinite(frequency)) return 0;
    const int k = ToneBin(frequency);
    return k >= kLowestToneBin && k <= kHighestToneBin ? k : 0;
}

std::string ToneRangeText(void) {
    // The bin centres at the ends: 21.533 and 22028.467 Hz, said as the command line says them.
    char text[kTextBytes];
    std::snprintf(text, sizeof text, "%.1f to %.0f Hz",
                  std::ceil(BinFrequency(kLowestToneBin) * 10.0) / 10.0,
                  std::floor(BinFrequency(kHighestToneBin)));
    return text;
}

int Tone(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // A typed value or an arrow's step goes onto the centre of its bin, which is what plays;
    // from a centre, one step up or down lands in the next bin, whose centre it then takes.
    const int k = FieldToneBin();
    if (k != 0) ShowTone(BinFrequency(k));
    return 0;
}

int Record(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    MeasureCapture(kWindowSteps);
    AfterMeasurement(MEASURED_CAPTURE, 0.0);
    return 0;
}

int Record_play(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    // A field that holds no tone that plays (a value outside the range, or no number) plays
    // nothing rather than silence or another tone.
    const int bin = FieldToneBin();
    if (bin == 0) return 0;
    const int k = MeasureLoopback(BinFrequency(bin), kWindowSteps);
    AfterMeasurement(MEASURED_LOOPBACK, BinFrequency(k));
    return 0;
}
