// The two measurement commands: capture, and loopback with a bin-centred test tone. The
// measurement itself is the shared one of measurement.h; these callbacks add what the window
// shows at each step.
#include "app/Record.h"
#include "app/window/figures.h"
#include "app/core/measurement.h"
#include "app/window/status.h"

namespace {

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

}  // namespace

int Record(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    MeasureCapture(kWindowSteps);
    StatusAfterMeasurement(MEASURED_CAPTURE, 0.0);
    return 0;
}

int Record_play(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT) {
        return 0;
    }
    double frequency = 0.0;  // Hz
    GetCtrlVal(mainPanel, MAIN_TONE_FREQ, &frequency);
    const int k = MeasureLoopback(frequency, kWindowSteps);
    StatusAfterMeasurement(MEASURED_LOOPBACK, BinFrequency(k));
    return 0;
}
