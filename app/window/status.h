// What the main panel tells the user about where things stand: the devices in use, the outcome
// of the last measurement or what failed, and whether the readouts hold a reading at all. The
// status line, the graphs' mark and the note under the readouts always say the same.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "app/core/integrity.h"
#include "audio/AudioDevices.h"

enum MeasurementKind { MEASURED_CAPTURE = 0, MEASURED_LOOPBACK = 1 };

enum MeasurementState {
    STATE_NOTHING_YET = 0,  // no measurement since the program started
    STATE_GOOD,             // every sample arrived and the block holds sound
    STATE_SILENCE,          // every sample arrived and the analysis block is all zero
    STATE_FAILED,           // a device step failed: the block is not a measurement
};

// Everything the outcome's text is made from, so that the text can be checked for every case
// without a sound device.
struct MeasurementReport {
    int kind;               // MeasurementKind
    double toneHz;          // the loopback's tone
    std::time_t when;
    AudioOutcome capture;
    AudioOutcome playback;  // loopback only
    int errore;             // the sound module's last result
    bool silent;            // the analysis block is all zero
};

MeasurementState StateOf(const MeasurementReport &report);
// The first line of the status: what was measured, when, and how it went.
std::string OutcomeText(const MeasurementReport &report);
// The second line: the devices in use, through which host API, and whether they are the
// private loopback server rather than a sound card.
std::string DevicesText(const AudioDevicesInUse &inUse);
// The sound server's kind and rate from what "pactl info" prints ("PipeWire at 48000 Hz,
// resampling to and from 44100 Hz"); "" when it names none.
std::string ServerText(const std::string &pactlInfo);

// Called once the main panel is loaded: the status line and the readouts' note set to
// "nothing measured yet", no graph marked.
void StatusStart(void);
// Then: the remembered devices chosen (or a message that they are gone), the devices menu
// built and the devices in use named. It waits for the audio host to be set up (about 0.1 s
// after the program starts), so it belongs after the first paint where the run-time allows.
void StatusFindDevices(void);
// Called by each measurement command after its last step.
void StatusAfterMeasurement(int kind, double toneHz);
// What StatusAfterMeasurement shows, for a report made elsewhere (tests give each outcome).
// A measurement that was made but carries warnings (MeasurementWarnings: lost samples, a path
// that changed, ...) is marked on the graphs as a warning and says why on the status line; the
// readouts keep their numbers.
void StatusAfterReport(const MeasurementReport &report,
                       const std::vector<MeasureWarning> &warnings = {});
// The two peak readouts show their numbers only while they hold a reading (after a good
// measurement or an opened one with sound); otherwise a dash, and the note under them says
// why. The numbers stay what the readout computed (GetCtrlVal reads them). Called after each
// refresh of the readouts and each change of state.
void ShowReadoutState(void);
// Levels below this are rounding, not sound: the level readout shows a dash for them, as the
// figures' table says "none" for a harmonic below its floor.
inline constexpr double READOUT_LOWEST_DB = -200.0;
// The readouts' note while they hold a reading: peakNote when the cursor reads the largest
// peak (within a bin of it), else where the cursor reads and where that peak is.
std::string ReadingNote(const std::string &peakNote, int cursorBin, double cursorHz,
                        bool measurable, int largestBin, double largestHz);
// That note for the cursor as it stands; called after each refresh of the readouts.
void ShowWhereTheReadoutReads(void);
// The state the window shows now.
MeasurementState CurrentState(void);
// Menu items and buttons enabled where they have something to act on: Save after a measurement
// (or an opening) that holds a reading, Use as reference and Go to peak on a good spectrum,
// Clear reference while there is one. Called after every change of state.
void EnableWhatCanBeDone(void);
// A message of its own in place of the outcome line until the next measurement (a device
// that is gone, a device choice refused); the devices line stays.
void StatusNotice(const std::string &text);
// Called once a saved measurement has been opened into the buffers: outcome takes the outcome
// line's place (what was opened, when it was made) and peakNote the readouts' note; the graphs
// lose any failure mark, since what they show now is that measurement.
void StatusAfterOpen(const std::string &outcome, const std::string &peakNote);
