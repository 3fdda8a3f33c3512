// Whether a capture's figures can be trusted: the tone must be the same tone from its arrival
// to the end, must not come back louder than it was played, and must not hold stretches that
// the device lost (exact zeros) or delivered twice (a repeated block).
//
// Method. The analysed part (from the tone's arrival to the end) is cut into segments of a
// whole number of the tone's periods, at least two and about 1024 samples, one more aligned on
// the capture's end; in each, DC and the tone at the frequency found for the whole capture are
// fitted by least squares (a cos + b sin + c). Over whole periods the harmonics are orthogonal
// to the fit, so a steady tone gives the same amplitude in every segment and a phase that is a
// straight line over them (a steady frequency offset is the line's slope). The noise is the
// median of the segments' residual variances sigma^2; one segment's amplitude then scatters by
// sigma sqrt(2 / L) and its phase by that over the amplitude. Beyond six of those, and beyond a
// floor for what the fit itself cannot resolve, the path changed ("path_changed", where a steady
// tone was played into the capture) or the signal is no steady tone ("tone_not_steady", a
// capture of an unknown source, whose tone figures then do not hold either):
//   - level: a segment's amplitude from the median's by more than max(6 sd, 0.05 dB);
//   - phase or frequency: a segment's phase from the line by more than max(6 sd, 0.03 rad);
//     a step in the phases is named a phase jump, a bend a frequency step.
// With fewer than three segments (a tone below about 30 Hz, or a late one) this part is not
// checked. Besides:
//   - gain: a loopback's tone received more than 0.5 dB above its played level (see
//     INTEGRITY_MAX_GAIN_DB);
//   - lost samples: after the tone's arrival, a run of exact zeros longer than the tone's own
//     zero crossings give (16 samples, or 4 times the widest crossing at the tone's level;
//     unchecked where that exceeds 256 samples);
//   - repeated samples: after the tone's arrival, a block of 32 to 1024 samples equal sample
//     for sample to the block just before it. Where the tone itself comes back to its phase
//     after that many samples (within 0.001 cycle), only a repeat shorter than twice the block
//     and not matched over most of the rest counts: a tone without noise repeats there on its
//     own, also through a resampler.
#pragma once

#include <string>
#include <vector>

#include "analysis/distortion.h"

struct MeasureWarning {
    std::string code;  // "path_changed", "tone_not_steady", "gain_above_played", "samples_lost",
                       // "samples_repeated"
    std::string text;  // one sentence for a user
};

// A passive path (a cable, a server's loopback) cannot give the tone back louder than it was
// played. The loopback plays it 0.00027 dB below full scale, so a fundamental read above it
// is a clipped or otherwise different signal; 0.5 dB leaves room for a card whose input's full
// scale lies a few tenths of a dB below its output's, while the clipping of a mismatched device
// seen here read +1.27 dB.
inline constexpr double INTEGRITY_MAX_GAIN_DB = 0.5;
inline constexpr double INTEGRITY_SIGMAS = 6.0;          // sd of the segment fits' noise
inline constexpr double INTEGRITY_LEVEL_FLOOR_DB = 0.05;
inline constexpr double INTEGRITY_PHASE_FLOOR_RAD = 0.03;

// The integrity of x[0 .. n-1] (full-scale units; lsb: the size of one step of the samples,
// 1/32768 for 16 bits) sampled at sampleRate, given its DistortionAnalysis readings (NULL or
// a capture without a tone: nothing to check), whether a steady tone was played into it
// (tonePlayed: a loopback, or a recording of a named tone) and the gain read against the level
// played (not finite: none). Appends one warning per kind of fault found.
void CheckCaptureIntegrity(const double *x, int n, double sampleRate, double lsb,
                           const DistortionReadings *received, int tonePlayed, double gainDb,
                           std::vector<MeasureWarning> *warnings);

// The segment fits' figures, for the tests and for stating the noise margins.
struct IntegritySegments {
    int count;              // segments fitted; 0 when too few to check
    int length;             // samples per segment
    double worstLevelDb;    // largest |level - median level|
    double levelLimitDb;    // what the noise allowed
    double worstPhaseRad;   // largest |phase - the line|
    double phaseLimitRad;
};
void FitSegments(const double *x, int n, double sampleRate, double lsb,
                 const DistortionReadings &received, int tonePlayed,
                 IntegritySegments *segments, std::vector<MeasureWarning> *warnings);
