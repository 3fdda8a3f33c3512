/*
 * Makes signals that can be recognised after a trip through a sound server, and measures what came
 * back in the recording. A tone is checked by spectrum: Analyse picks the strongest bin out of the
 * powers that BinPowers computes. Noise is checked by position: Locate finds the block in the
 * recording to a fraction of a sample and fills a Match, which Alike judges against the tolerances
 * and Describe turns into text. The measurements keep no state between calls apart from a constant
 * cosine table.
 */
#include "audio/tests/loopback.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace loopback {

namespace {

const double kPi = std::acos(-1.0);

// The value at 0 is the limit, which avoids 0/0. At the other whole numbers the sinc is
// practically zero, so an offset without a fraction gives back the samples themselves.
double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

// The recording between its samples, at offset + i for every i: windowed sinc over +-kHalf
// samples, exact for a signal as band-limited as Noise(). The weights depend on the fraction
// of the offset alone.
constexpr int kHalf = 32;
std::vector<double> Between(const std::vector<int16_t> &x, double offset, int count) {
    // Floor, not truncation, keeps the fraction in 0..1 for negative offsets too: -0.25 splits
    // into -1 and 0.75.
    const double whole = std::floor(offset);
    const double fraction = offset - whole;
    double weights[2 * kHalf];
    for (int j = 0; j < 2 * kHalf; j++) {
        const double d = fraction - (j - kHalf + 1);
        weights[j] = Sinc(d) * (0.5 + 0.5 * std::cos(kPi * d / kHalf));  // Hann over +-kHalf
    }
    std::vector<double> r(static_cast<size_t>(count));
    // Weight j belongs to sample first + i + j. For offset 10.25 and i = 0, first is -21, so j =
    // 31 meets sample 10 at distance 0.25 and j = 32 meets sample 11 at -0.75. Samples beyond
    // either end of the recording count as silence.
    const long first = static_cast<long>(whole) - kHalf + 1;
    for (int i = 0; i < count; i++) {
        double sum = 0.0;
        for (int j = 0; j < 2 * kHalf; j++) {
            const long k = first + i + j;
            if (k >= 0 && k < static_cast<long>(x.size())) sum += x[static_cast<size_t>(k)] * weights[j];
        }
        r[static_cast<size_t>(i)] = sum;
    }
    return r;
}

// Unnormalised correlation of the block with the recording from `lag` on.
double Correlate(const std::vector<int16_t> &x, const std::vector<int16_t> &b, int lag) {
    double sum = 0.0;
    for (size_t n = 0; n < b.size(); n++) {
        // The index may be negative, because Locate also tries lags up to 64 samples ahead of an
        // onset near the start; such products are left out.
        const long i = lag + static_cast<long>(n);
        if (i >= 0 && i < static_cast<long>(x.size())) sum += double(b[n]) * x[static_cast<size_t>(i)];
    }
    return sum;
}

}  // namespace

// The acquire load keeps later reads of the header and its samples from moving ahead of the flag
// check. The parameter is not const because the atomic_ref needs a mutable object.
bool Done(WAVEHDR &header) {
    return (std::atomic_ref<uint32_t>(header.dwFlags).load(std::memory_order_acquire) &
            WHDR_DONE) != 0;
}

// The elapsed time comes back whether the header was done or the time ran out, so a caller must
// ask Done again to tell the two apart.
double WaitUntilDone(WAVEHDR &header, double seconds) {
    return Seconds([&] {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!Done(header) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

// Each 2048 samples hold exactly `bin` periods, so an analysis block has the tone in one bin
// wherever it starts. With bin 46, sample 1 is sin(0.1411) * 32767 = 4608.9, stored as 4608.
std::vector<int16_t> Tone(int samples, int bin) {
    std::vector<int16_t> tone(static_cast<size_t>(std::max(samples, 0)));
    for (int i = 0; i < samples; i++) {
        tone[static_cast<size_t>(i)] =
            static_cast<int16_t>(std::sin(((6.28318530718 * i) * bin) / 2048.0) * 32767.0);
    }
    return tone;
}

// The generator starts from a fixed state, so equal lengths give equal samples in every run. A
// count of zero or less gives an empty block.
std::vector<int16_t> Noise(int samples) {
    // White noise through a Hann-windowed sinc low-pass at 0.3 of the rate.
    constexpr int kTaps = 63;
    constexpr double kCut = 0.3;
    std::vector<double> taps(kTaps);
    for (int k = 0; k < kTaps; k++) {
        const double d = k - (kTaps - 1) / 2.0;
        taps[static_cast<size_t>(k)] =
            2 * kCut * Sinc(2 * kCut * d) * (0.5 - 0.5 * std::cos(2 * kPi * k / (kTaps - 1)));
    }
    // The extra kTaps samples let the filter read white[n + k] for the last n without running off
    // the end.
    std::vector<double> white(static_cast<size_t>(std::max(samples, 0)) + kTaps);
    uint32_t state = 0x2545F491u;
    for (double &s : white) {
        // Unsigned arithmetic wraps modulo 2^32. The upper 16 bits are taken because the low bits
        // of such a generator repeat after short periods; less 32768 they span -32768..32767.
        state = state * 1664525u + 1013904223u;
        s = static_cast<int32_t>(state >> 16) - 32768;
    }
    std::vector<double> low(static_cast<size_t>(std::max(samples, 0)));
    double peak = 0.0;
    for (size_t n = 0; n < low.size(); n++) {
        for (int k = 0; k < kTaps; k++) low[n] += taps[static_cast<size_t>(k)] * white[n + k];
        peak = std::max(peak, std::abs(low[n]));
    }
    std::vector<int16_t> noise(low.size());
    for (size_t n = 0; n < low.size(); n++) {
        noise[n] = static_cast<int16_t>(std::lround(low[n] * 16384.0 / peak));
    }
    return noise;
}

// Works from coarse to fine: onset, best whole lag, fractional offset, then the figures at that
// offset. An empty input or a recording with no onset returns the default Match, which Alike
// rejects.
Match Locate(const std::vector<int16_t> &recording, const std::vector<int16_t> &block) {
    Match m;
    const int n = static_cast<int>(block.size());
    const int size = static_cast<int>(recording.size());
    if (n == 0 || size == 0) return m;
    // The loopback is silent until the block arrives: its onset, then the best lag near it
    // (a resampler's filter rings a few samples ahead of the onset).
    int blockPeak = 0;
    for (const int16_t s : block) blockPeak = std::max(blockPeak, std::abs(int(s)));
    int onset = 0;
    while (onset < size && std::abs(int(recording[static_cast<size_t>(onset)])) < blockPeak / 20) onset++;
    // Nothing reached a twentieth of the block's peak, 819 for a peak of 16384.
    if (onset == size) return m;
    int best = onset;
    double bestValue = -1e300;
    for (int lag = onset - 64; lag <= onset + 64; lag++) {
        const double c = Correlate(recording, block, lag);
        if (c > bestValue) {
            bestValue = c;
            best = lag;
        }
    }
    // Between samples, the recording interpolated: the offset where it is most alike the
    // block (golden-section search; the correlation has one peak within a sample).
    auto correlationAt = [&](double offset) {
        // Normalising by both energies makes the result independent of the playback level, which
        // gainDb reports separately.
        const std::vector<double> between = Between(recording, offset, n);
        double bb = 0.0, rr = 0.0, br = 0.0;
        for (int i = 0; i < n; i++) {
            const double b = block[static_cast<size_t>(i)];
            const double r = between[static_cast<size_t>(i)];
            bb += b * b;
            rr += r * r;
            br += b * r;
        }
        return bb > 0 && rr > 0 ? br / std::sqrt(bb * rr) : 0.0;
    };
    // Golden-section spacing lets one inner point serve again in the narrowed bracket, so each
    // step costs a single interpolation of the whole block. The bracket shrinks from 2 samples to
    // under 0.002 in 15 steps.
    const double golden = (std::sqrt(5.0) - 1.0) / 2.0;
    double lo = best - 1.0, hi = best + 1.0;
    double x1 = hi - golden * (hi - lo), x2 = lo + golden * (hi - lo);
    double c1 = correlationAt(x1), c2 = correlationAt(x2);
    while (hi - lo > 0.002) {
        if (c1 > c2) {
            hi = x2; x2 = x1; c2 = c1;
            x1 = hi - golden * (hi - lo); c1 = correlationAt(x1);
        } else {
            lo = x1; x1 = x2; c1 = c2;
            x2 = lo + golden * (hi - lo); c2 = correlationAt(x2);
        }
    }
    m.offset = (lo + hi) / 2;
    // A block running over either end is not found, yet the figures below are still filled in for
    // the failure message.
    m.found = m.offset >= 0 && m.offset + n <= size;
    // At that offset, running sums of the products: the whole block, its tail and the block
    // beside each stretch are all read from them.
    const std::vector<double> between = Between(recording, m.offset, n);
    // Entry i holds the sum of the first i products, hence the n + 1 entries; a half-open range is
    // then one subtraction, however long it is.
    std::vector<double> bb(static_cast<size_t>(n) + 1), rr(bb.size()), br(bb.size());
    for (int i = 0; i < n; i++) {
        const double b = block[static_cast<size_t>(i)], r = between[static_cast<size_t>(i)];
        bb[static_cast<size_t>(i) + 1] = bb[static_cast<size_t>(i)] + b * b;
        rr[static_cast<size_t>(i) + 1] = rr[static_cast<size_t>(i)] + r * r;
        br[static_cast<size_t>(i) + 1] = br[static_cast<size_t>(i)] + b * r;
    }
    struct Sums {
        double bb, rr, br;
    };
    const auto over = [&](int from, int to) {
        const auto f = static_cast<size_t>(from), t = static_cast<size_t>(to);
        return Sums{bb[t] - bb[f], rr[t] - rr[f], br[t] - br[f]};
    };
    // `empty` is the answer when either side has no energy: 0 for the whole block and the tail,
    // where silence is no match, but 1 beside the glitch, since a block of kGlitch samples or
    // fewer has nothing left over to disagree.
    const auto correlation = [](const Sums &s, double empty) {
        return s.bb > 0 && s.rr > 0 ? s.br / std::sqrt(s.bb * s.rr) : empty;
    };
    const Sums whole = over(0, n);
    m.correlation = correlation(whole, 0.0);
    // An energy ratio, hence the factor 10: half the amplitude gives 0.25, or -6.02 dB.
    m.gainDb = whole.bb > 0 && whole.rr > 0 ? 10.0 * std::log10(whole.rr / whole.bb) : -1e300;
    m.tailCorrelation = correlation(over(std::max(0, n - kTail), n), 0.0);
    // The stretch whose leaving out makes the rest most alike.
    const int stretch = std::min(kGlitch, n);
    for (int start = 0; start + stretch <= n; start++) {
        const Sums left = over(start, start + stretch);
        const double c =
            correlation(Sums{whole.bb - left.bb, whole.rr - left.rr, whole.br - left.br}, 1.0);
        // The first stretch is taken whatever its value, so glitchStart is set for any non-empty
        // block; ties keep the earliest.
        if (m.glitchStart < 0 || c > m.correlationBesideGlitch) {
            m.correlationBesideGlitch = c;
            m.glitchStart = start;
        }
    }
    return m;
}

// The whole-block correlation is only reported, not tested. The tail gets no allowance for a
// glitch, so a garbled stretch inside the last kTail samples can still fail the check.
bool Alike(const Match &m) {
    return m.found && m.correlationBesideGlitch >= kMinCorrelation &&
           m.tailCorrelation >= kMinCorrelation &&
           std::abs(m.gainDb) <= kMaxGainErrorDb;
}

std::string Describe(const Match &m) {
    char text[300];
    std::snprintf(text, sizeof text,
                  "block %s at sample %.2f: correlation %.5f, %.5f beside its %d samples from "
                  "%d, over its last %d samples %.5f, level %+.3f dB (need >= %.3f beside the "
                  "stretch and over the last samples, and within %.1f dB)",
                  m.found ? "found" : "not wholly found", m.offset, m.correlation,
                  m.correlationBesideGlitch, kGlitch, m.glitchStart, kTail, m.tailCorrelation,
                  m.gainDb, kMinCorrelation, kMaxGainErrorDb);
    return text;
}

// The caller must provide kBlock readable samples from `first`; nothing here checks the length.
std::vector<double> BinPowers(const int16_t *samples, int first) {
    static const std::vector<double> cosines = [] {
        std::vector<double> c(kBlock);
        for (int i = 0; i < kBlock; i++) {
            c[static_cast<size_t>(i)] = std::cos(2.0 * kPi * i / kBlock);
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
            // Three quarters of a turn further on, the cosine equals the sine: turn 512, a
            // quarter, reads entry 0, which is 1.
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
        // Silence leaves peakBin at 0 with share and amplitude 0, since no later bin is strictly
        // greater.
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

bool WriteWav(const std::string &path, const int16_t *samples, int count) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(kRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    const sf_count_t written = sf_write_short(f, samples, std::max(count, 0));
    // The close comes first in the condition so that the file is closed even after a short write.
    return sf_close(f) == 0 && written == std::max(count, 0);
}

// Streamed into a failing EXPECT, it runs only when that check fails. A later call from the same
// test with the same server name overwrites the file.
std::string KeepRecording(const int16_t *samples, int count) {
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test != nullptr
                           ? std::string(test->test_suite_name()) + "." + test->name()
                           : std::string("recording");
    for (char &c : name) {
        // Parameterised tests have slashes in their names, which would otherwise be read as
        // directories.
        if (c == '/') c = '_';
    }
    // A server's name in the file, so that the recordings of runs on several servers stay apart.
    if (const char *server = std::getenv("RECORD_AUDIO_SERVER"); server != nullptr && *server) {
        name += std::string("-") + server;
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
