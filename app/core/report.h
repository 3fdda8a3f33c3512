// The sound card report: one test signal that holds every measurement of the suite, and the
// figures read from a recording of it, made live or elsewhere.
//
// The signal, in order: a marker (pseudo-random noise) to synchronise on, an exponential sine
// sweep (response, phase, harmonics against frequency), stepped sines at the third-octave
// centres from 20 Hz to 20 kHz (THD against frequency), 997 Hz at -1, -20 and -60 dBFS (THD,
// THD+N, dynamic range), SMPTE (60 Hz and 7 kHz, 4:1) and CCIF (19 and 20 kHz, 1:1)
// intermodulation, silence (noise), and the marker again. Every steady tone is bin-centred on
// the part analysed, fades in and out over guards that are not analysed, and is separated
// from the next by silence, so that a path's own ringing does not reach the next part.
//
// A recording is put back on the signal's clock before anything is read: both markers are
// found in it, their distance gives the clock offset (up to +-1000 ppm) and the first the
// delay (any), and the recording is resampled at that offset from the first marker on.
#pragma once

#include <QJsonObject>
#include <string>
#include <vector>

#include "app/core/format.h"

enum ReportPartKind {
    REPORT_MARKER,
    REPORT_SWEEP,
    REPORT_STEP,     // one stepped sine
    REPORT_LEVEL,    // 997 Hz at one level
    REPORT_SMPTE,
    REPORT_CCIF,
    REPORT_SILENCE,
};

struct ReportPart {
    int kind;           // ReportPartKind
    int start;          // first frame of the part, guards included
    int frames;         // guards included
    int analysedStart;  // first frame read
    int analysedFrames;
    double f1, f2;      // Hz: the tone (f1), or the two tones, or the sweep's span
    double a1, a2;      // their amplitudes, full-scale units
};

struct ReportPlan {
    MeasureFormat format;
    std::vector<ReportPart> parts;
    int totalFrames = 0;
    int fade = 0;  // frames of each steady tone's fade in and out, within its guards
    std::vector<double> marker;
};

// The test signal's layout at a format (its rate; one channel).
ReportPlan MakeReportPlan(const MeasureFormat &format);
// The whole test signal, in full-scale units.
std::vector<double> ReportStimulus(const ReportPlan &plan);
// Its seconds.
double ReportDuration(const ReportPlan &plan);

// The figures of recording (full-scale units, the plan's rate) of the plan's test signal, as
// report.json holds them (see the README); "error" holds why none could be read, and
// "warnings" what may make one untrustworthy.
QJsonObject AnalyseReport(const ReportPlan &plan, const std::vector<double> &recording);

// Plays the test signal (rounded to 16 bits) on the output in use while recording the input,
// a little longer than the signal, into recording (full-scale units). Returns "" or why the
// run failed; *lostOrGlitched is set when samples were lost or the devices under- or overran.
std::string RecordReportLive(const ReportPlan &plan, std::vector<double> *played,
                             std::vector<double> *recording, bool *lostOrGlitched);
