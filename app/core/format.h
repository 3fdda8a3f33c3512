// The measurement's format: the one value that says at which rate, sample type and channel
// count a measurement is made, how many frames it captures and how long the readout's spectrum
// is. Every layer above the sound module takes these figures from here; nothing keeps its own.
#pragma once

#include <string>

enum MeasureSampleType {
    SAMPLE_S16 = 0,  // signed 16-bit
    SAMPLE_S24 = 1,  // signed 24-bit
    SAMPLE_F32 = 2,  // 32-bit float
};

struct MeasureFormat {
    int sampleRate;  // samples/s per channel
    int sampleType;  // MeasureSampleType
    int channels;
    int frames;      // captured per channel
    int fftPoints;   // the readout spectrum's length: the analysis block at the capture's end
};

// 44 100 Hz, 16-bit, mono, 8192 frames, a 2048-point spectrum.
inline constexpr MeasureFormat kDefaultFormat = {44100, SAMPLE_S16, 1, 8192, 2048};

// What follows from a format.
constexpr int BlockStart(const MeasureFormat &f) { return f.frames - f.fftPoints; }
constexpr int SpectrumBins(const MeasureFormat &f) { return f.fftPoints / 2; }
// A loopback plays twice the capture, so that the tone fills the capture whatever the delay.
constexpr int ToneFrames(const MeasureFormat &f) { return 2 * f.frames; }
constexpr double SampleInterval(const MeasureFormat &f) { return 1.0 / f.sampleRate; }  // s
constexpr double MsPerSample(const MeasureFormat &f) { return 1000.0 / f.sampleRate; }

// How the status line names a format: "44100 Hz, 16-bit, mono".
inline std::string FormatName(const MeasureFormat &f) {
    const char *type = f.sampleType == SAMPLE_S24 ? "24-bit" : f.sampleType == SAMPLE_F32 ? "32-bit float" : "16-bit";
    return std::to_string(f.sampleRate) + " Hz, " + type + ", " + (f.channels == 2 ? "stereo" : "mono");
}

static_assert(BlockStart(kDefaultFormat) == 6144);
static_assert(SpectrumBins(kDefaultFormat) == 1024);
static_assert(ToneFrames(kDefaultFormat) == 16384);
static_assert(SampleInterval(kDefaultFormat) == 1.0 / 44100.0);
static_assert(MsPerSample(kDefaultFormat) == 1000.0 / 44100.0);
