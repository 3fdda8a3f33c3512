// The loopback checks themselves, on recordings made up here: a resampling path's fractional
// delay and filtering pass, a block that lost its end or its level does not.
#include "audio/tests/loopback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sndfile.h>
#include <vector>

namespace {

constexpr int kTone = 16384;

constexpr int kRecording = kTone + 8192;

// The block `delay` samples late in a recording of silence, through a band-limited interpolator (what
// a resampler's delay does to a signal below 0.3 of the rate), scaled by `gain`.
std::vector<int16_t> Recording(const std::vector<int16_t> &block, double delay, double gain,
                               int lost = 0) {
    const double pi = std::acos(-1.0);
    std::vector<int16_t> r(kRecording, 0);
    const int n = static_cast<int>(block.size()) - lost;
    for (int i = 0; i < static_cast<int>(r.size()); i++) {
        const double t = i - delay;
        double sum = 0.0;
        for (int k = static_cast<int>(std::floor(t)) - 47; k <= static_cast<int>(std::floor(t)) + 48; k++) {
            if (k < 0 || k >= n) continue;
            const double d = t - k;
            const double sinc = d == 0.0 ? 1.0 : std::sin(pi * d) / (pi * d);
            sum += block[static_cast<size_t>(k)] * sinc * (0.5 + 0.5 * std::cos(pi * d / 48));
        }
        r[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(sum * gain));
    }
    return r;
}

// What the path did to the block inside it: a stretch replaced by other sound of the same
// level (a garbled graph cycle), or taken out (the rest comes early).
struct Edit {
    int garbled = 0, garbledAt = 0;
    int dropped = 0, droppedAt = 0;
};

std::vector<int16_t> Edited(const std::vector<int16_t> &block, const Edit &e) {
    std::vector<int16_t> r = block;
    for (int i = 0; i < e.garbled; i++) {
        r[static_cast<size_t>(e.garbledAt + i)] = block[block.size() - 1 - static_cast<size_t>(i)];
    }
    r.erase(r.begin() + e.droppedAt, r.begin() + e.droppedAt + e.dropped);
    return r;
}

struct Row {
    const char *name;
    double delay;  // samples
    double gainDb;
    int lost;      // samples cut off the block's end
    Edit edit;
    bool alike;
};

TEST(LoopbackCheck, ToleratesResamplingAndCatchesLoss) {
    const std::vector<int16_t> block = loopback::Noise(kTone);
    const Row rows[] = {
        {"whole block, whole samples late", 2162.0, 0.0, 0, {}, true},
        {"fractional delay of a resampler", 2120.37, 0.0, 0, {}, true},
        {"level within the tolerance", 2355.6, -0.05, 0, {}, true},
        {"one graph cycle garbled mid-block", 2120.4, 0.0, 0, {256, 3284, 0, 0}, true},
        {"a stretch longer than the tolerance garbled", 2120.4, 0.0, 0, {700, 3284, 0, 0}, false},
        {"one graph cycle dropped mid-block", 2120.4, 0.0, 0, {0, 0, 235, 7168}, false},
        {"last 32 samples lost", 2120.37, 0.0, 32, {}, false},
        {"last 330 samples lost (a stream stopped early)", 2120.0, 0.0, 330, {}, false},
        {"level 0.2 dB low", 2120.37, -0.2, 0, {}, false},
        {"block runs past the recording's end", kRecording - kTone / 2, 0.0, 0, {}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<int16_t> r = Recording(Edited(block, row.edit), row.delay,
                                                 std::pow(10.0, row.gainDb / 20), row.lost);
        const loopback::Match m = loopback::Locate(r, block);
        EXPECT_EQ(loopback::Alike(m), row.alike) << loopback::Describe(m);
        if (row.alike) {
            EXPECT_NEAR(m.offset, row.delay, 0.01);
        }
        if (row.edit.dropped > 0) {
            EXPECT_LT(m.correlationBesideGlitch, loopback::kMinCorrelation) << "the rest lines up";
        }
    }
}

TEST(LoopbackCheck, KeptRecordingReadsBackAsWrittenWithItsFormat) {
    const std::vector<int16_t> block = loopback::Noise(1000);
    const std::string line = loopback::KeepRecording(block.data(), static_cast<int>(block.size()));
    const std::string prefix = "recording kept in ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    SF_INFO info{};
    SNDFILE *f = sf_open(line.substr(prefix.size()).c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<int16_t> back(block.size() + 1);
    const sf_count_t got = sf_read_short(f, back.data(), static_cast<sf_count_t>(back.size()));
    sf_close(f);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    back.resize(static_cast<size_t>(got));
    EXPECT_EQ(back, block);
}

}  // namespace
