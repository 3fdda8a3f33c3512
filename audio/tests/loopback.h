// Helpers for the sound module's tests on a loopback server: the test tone, what a recording
// holds, and the recording kept as a WAV file when a check on it fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace loopback {

constexpr double kRate = 44100.0;  // samples/s
constexpr int kBlock = 2048;       // samples of the analysis block
constexpr int kToneBin = 46;       // 990.52734375 Hz: the bin a 1000 Hz request is snapped to

// The measurement program's test tone: bin k, full scale, truncated to 16 bits.
std::vector<int16_t> Tone(int samples, int bin = kToneBin);

// Pseudo-random samples within +-16384: no stretch of them repeats, so the recording of a
// block's end can be found in a longer capture (the tone repeats every 2048 samples).
std::vector<int16_t> Noise(int samples);

// Where the last `count` samples of `block` start in `recording`, or -1 when they are not in it.
int FindEnd(const std::vector<int16_t> &recording, const std::vector<int16_t> &block, int count);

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

// Writes 16-bit mono PCM at 44100 samples/s. False when the file cannot be written.
bool WriteWav(const std::string &path, const int16_t *samples, int count);

// The recording's file name for the running test, in the current directory (the test's
// working directory in the build tree), and a line saying where it went.
std::string KeepRecording(const int16_t *samples, int count);

// errore with its text, for failure messages.
std::string Describe(int code);

}  // namespace loopback
