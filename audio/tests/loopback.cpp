#include "audio/tests/loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/wave/wave.h"

namespace loopback {

std::vector<int16_t> Tone(int samples, int bin) {
    std::vector<int16_t> tone(static_cast<size_t>(samples));
    for (int i = 0; i < samples; i++) {
        tone[static_cast<size_t>(i)] =
            static_cast<int16_t>(std::sin(((6.28318530718 * i) * bin) / 2048.0) * 32767.0);
    }
    return tone;
}

std::vector<int16_t> Noise(int samples) {
    std::vector<int16_t> noise(static_cast<size_t>(samples));
    uint32_t state = 0x2545F491u;
    for (int16_t &s : noise) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int32_t>(state >> 17) - 16384);
    }
    return noise;
}

int FindEnd(const std::vector<int16_t> &recording, const std::vector<int16_t> &block, int count) {
    const auto end = std::search(recording.begin(), recording.end(), block.end() - count, block.end());
    return end == recording.end() ? -1 : static_cast<int>(end - recording.begin());
}

std::vector<double> BinPowers(const int16_t *samples, int first) {
    static const std::vector<double> cosines = [] {
        std::vector<double> c(kBlock);
        for (int i = 0; i < kBlock; i++) {
            c[static_cast<size_t>(i)] = std::cos(2.0 * std::acos(-1.0) * i / kBlock);
        }
        return c;
    }();
    std::vector<double> power(kBlock / 2 + 1);
    for (int k = 0; k <= kBlock / 2; k++) {
        double re = 0.0;
        double im = 0.0;
        for (int n = 0; n < kBlock; n++) {
            const double x = samples[first + n] / 32768.0;
            const int turn = (k * n) % kBlock;
            re += x * cosines[static_cast<size_t>(turn)];
            im -= x * cosines[static_cast<size_t>((turn + 3 * kBlock / 4) % kBlock)];  // sin
        }
        power[static_cast<size_t>(k)] = re * re + im * im;
    }
    return power;
}

BlockSpectrum Analyse(const int16_t *samples, int first) {
    const std::vector<double> power = BinPowers(samples, first);
    BlockSpectrum s;
    double total = 0.0;
    for (size_t k = 0; k < power.size(); k++) {
        total += power[k];
        if (s.peakBin < 0 || power[k] > power[static_cast<size_t>(s.peakBin)]) {
            s.peakBin = static_cast<int>(k);
        }
    }
    if (total > 0.0) {
        const double peak = power[static_cast<size_t>(s.peakBin)];
        s.peakShare = peak / total;
        s.peakAmplitude = 2.0 * std::sqrt(peak) / kBlock;  // a sine of amplitude A gives |X| = A N / 2
    }
    return s;
}

namespace {

void Put16(std::ofstream &f, uint16_t v) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    f.write(b, 2);
}

void Put32(std::ofstream &f, uint32_t v) {
    Put16(f, static_cast<uint16_t>(v & 0xFFFF));
    Put16(f, static_cast<uint16_t>(v >> 16));
}

}  // namespace

bool WriteWav(const std::string &path, const int16_t *samples, int count) {
    std::ofstream f(path, std::ios::binary);
    if (!f) {
        return false;
    }
    const uint32_t bytes = static_cast<uint32_t>(count) * 2;
    f.write("RIFF", 4);
    Put32(f, 36 + bytes);
    f.write("WAVEfmt ", 8);
    Put32(f, 16);
    Put16(f, 1);       // PCM
    Put16(f, 1);       // one channel
    Put32(f, 44100);   // samples/s
    Put32(f, 88200);   // bytes/s
    Put16(f, 2);       // bytes per frame
    Put16(f, 16);      // bits per sample
    f.write("data", 4);
    Put32(f, bytes);
    for (int i = 0; i < count; i++) {
        Put16(f, static_cast<uint16_t>(samples[i]));
    }
    return static_cast<bool>(f);
}

std::string KeepRecording(const int16_t *samples, int count) {
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test != nullptr
                           ? std::string(test->test_suite_name()) + "." + test->name()
                           : std::string("recording");
    for (char &c : name) {
        if (c == '/') c = '_';
    }
    const std::string path = (std::filesystem::current_path() / (name + ".wav")).string();
    return WriteWav(path, samples, count) ? "recording kept in " + path
                                          : "recording could not be written to " + path;
}

std::string Describe(int code) {
    char text[200];
    waveInGetErrorTextA(code, text, sizeof text);
    return std::to_string(code) + " (" + text + ")";
}

}  // namespace loopback
