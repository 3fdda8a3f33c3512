// Helpers for the sound module's tests on a loopback server: the test signals, timing, what a
// recording holds, and the recording kept as a WAV file when a check on it fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wave/wave.h"

namespace loopback {

constexpr double kRate = 44100.0;  // samples/s
constexpr int kBlock = 2048;       // samples of the analysis block
constexpr int kToneBin = 46;       // 990.52734375 Hz: the bin a 1000 Hz request is snapped to

// The sound's own duration, and the bound every wait of the sound module keeps for it.
inline double Duration(int samples) { return samples / kRate; }              // s
inline double Deadline(int samples) { return 2.0 * Duration(samples) + 1.0; }  // s

// How long f takes, in seconds.
template <typename F>
double Seconds(F &&f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whether the device has handed the header back, read as the service publishes it.
bool Done(WAVEHDR &header);
// Polls the header until it is done or the seconds have passed; how long that took.
double WaitUntilDone(WAVEHDR &header, double seconds);

// The measurement program's test tone: bin k, full scale, truncated to 16 bits.
std::vector<int16_t> Tone(int samples, int bin = kToneBin);

// Pseudo-random samples below 0.3 of the sample rate, peaks within +-16384: no stretch of
// them repeats (the tone repeats every 2048 samples), and a server's resampler passes them
// whole, so that the block can be found again in a recording that went through one.
std::vector<int16_t> Noise(int samples);

// Where a played block lies in a recording, found by correlation, to a fraction of a sample
// (a resampling path delays by fractions), and how alike the two are there: the recording
// interpolated at the block's position against the block.
struct Match {
    bool found = false;        // the block's onset and all of its length are in the recording
    double offset = -1.0;      // samples: where the block's first sample lies in the recording
    double correlation = 0.0;  // normalised, over the whole block
    double tailCorrelation = 0.0;  // normalised, over the block's last kTail samples
    double gainDb = 0.0;       // level of the recording against the block
    // Over the block but the kGlitch samples from glitchStart, the stretch least like it.
    double correlationBesideGlitch = 0.0;
    int glitchStart = -1;  // samples into the block
};
constexpr int kTail = 256;  // samples: a stream that stops early drops about 330
// A PipeWire graph on a loaded machine now and then garbles one cycle of a stream's sound
// (256 samples at 48 kHz), raising no status flag: seen here in 4 of 382 loopbacks at 30 ms.
// The checks let one stretch this long go; a block that lost or gained samples is still
// caught, since the rest of it no longer lines up.
constexpr int kGlitch = 512;  // samples

// What a loopback through a server, resampling or not, keeps: a lossless path gives 1 and
// 0 dB; what falls short loses samples or level.
constexpr double kMinCorrelation = 0.999;
constexpr double kMaxGainErrorDb = 0.1;

Match Locate(const std::vector<int16_t> &recording, const std::vector<int16_t> &block);
std::string Describe(const Match &m);
// Found, the correlation beside the glitch stretch and over the tail, and the level, within
// the tolerance.
bool Alike(const Match &m);

// Power of each of the kBlock / 2 + 1 bins of a plain DFT over kBlock samples from `first`,
// samples in full-scale units (/ 32768), no window.
std::vector<double> BinPowers(const int16_t *samples, int first);

// What a block holds: the strongest bin, the share of all power in it, and the amplitude of
// that bin's sine in full-scale units.
struct BlockSpectrum {
    int peakBin = -1;
    double peakShare = 0.0;
    double peakAmplitude = 0.0;
};
BlockSpectrum Analyse(const int16_t *samples, int first);

// Writes 16-bit mono PCM WAV at 44100 samples/s. False when the file cannot be written.
bool WriteWav(const std::string &path, const int16_t *samples, int count);

// The recording's file name for the running test, in the current directory (the test's
// working directory in the build tree), and a line saying where it went.
std::string KeepRecording(const int16_t *samples, int count);

// errore with its text, for failure messages.
std::string Describe(int code);

}  // namespace loopback
