// The capture's integrity on synthetic captures: a tone in 16-bit steps after a delay, white
// noise at a chosen SNR, and one fault of the kinds a device or a moved stream gives. Every
// fault is found and named; a clean capture gives no warning over many seeds.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "analysis/distortion.h"
#include "app/core/integrity.h"
#include "app/core/measurement.h"
#include "app/core/measurement_json.h"

namespace {

constexpr int kN = 8192;
constexpr double kRate = 44100.0;
constexpr double kLsb = 1.0 / 32768.0;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kBinTone = 46 * 44100.0 / 2048.0;  // the loopback's 1000 Hz

struct Tone {
    double hz = kBinTone;
    double amplitude = 0.5;   // full-scale units
    int delay = 700;          // samples of silence before it
    double snrDb = 80.0;      // tone power over the white noise's; infinite: none
    unsigned seed = 1;
    // The faults, from sample at on (of the capture): 0 where absent.
    int at = 4500;
    double levelDb = 0.0;
    double phaseRad = 0.0;
    double stepHz = 0.0;
    int zeros = 0;            // samples set to 0
    int repeated = 0;         // the block before at delivered again at at
    bool stops = false;       // silence from at on
    double clipAt = 0.0;      // clipped at this magnitude (full-scale units)
};

std::vector<double> Make(const Tone &t) {
    std::mt19937 random(t.seed);
    const double sd = std::isfinite(t.snrDb)
                          ? t.amplitude / std::sqrt(2.0) * std::pow(10.0, -t.snrDb / 20.0)
                          : 0.0;
    std::normal_distribution<double> noise(0.0, sd > 0.0 ? sd : 1.0);
    std::vector<double> x(kN, 0.0);
    double phase = 0.0;
    for (int n = 0; n < kN; n++) {
        double s = 0.0;
        if (n >= t.delay) {
            const bool after = t.at > 0 && n >= t.at;
            const double a = t.amplitude * (after ? std::pow(10.0, t.levelDb / 20.0) : 1.0);
            s = a * std::sin(phase + (after ? t.phaseRad : 0.0));
            phase += kTwoPi * (t.hz + (after ? t.stepHz : 0.0)) / kRate;
            if (after && t.stops) s = 0.0;
        }
        if (t.clipAt > 0.0) s = std::clamp(s, -t.clipAt, t.clipAt);
        if (sd > 0.0) s += noise(random);
        x[n] = std::clamp(std::round(s * 32768.0), -32768.0, 32767.0) / 32768.0;
    }
    if (t.repeated > 0) {
        std::vector<double> y(x.begin(), x.begin() + t.at);
        y.insert(y.end(), x.begin() + (t.at - t.repeated), x.begin() + t.at);
        y.insert(y.end(), x.begin() + t.at, x.end());
        std::copy(y.begin(), y.begin() + kN, x.begin());
    }
    for (int n = t.at; n < t.at + t.zeros && n < kN; n++) x[n] = 0.0;
    return x;
}

// The warnings of x as a measurement gives them; playedHz: a loopback's tone, or not finite
// for a capture of an unknown source.
std::vector<MeasureWarning> Check(const std::vector<double> &x, double playedHz = NAN) {
    DistortionReadings d = {};
    EXPECT_EQ(DistortionAnalysis(x.data(), kN, kRate, &d), 0);
    double gain = NAN;
    if (std::isfinite(playedHz)) {
        LoopbackReadings l = {};
        EXPECT_EQ(LoopbackAnalysis(x.data(), kN, kRate, playedHz, ToneLevelDbfs(), &d, &l), 0);
        gain = l.gainDb;
    }
    std::vector<MeasureWarning> warnings;
    CheckCaptureIntegrity(x.data(), kN, kRate, kLsb, &d, std::isfinite(playedHz) ? 1 : 0, gain,
                          &warnings);
    return warnings;
}

std::string Codes(const std::vector<MeasureWarning> &warnings) {
    std::string text;
    for (const MeasureWarning &w : warnings) text += w.code + ": " + w.text + "\n";
    return text;
}

const MeasureWarning *Find(const std::vector<MeasureWarning> &warnings, const std::string &code) {
    for (const MeasureWarning &w : warnings) {
        if (w.code == code) return &w;
    }
    return nullptr;
}

TEST(Integrity, EachFaultIsFoundAndNamed) {
    struct Row {
        const char *fault;
        Tone tone;
        double playedHz;   // a loopback's tone, or NAN
        const char *code;  // a warning that must be there
        const char *says;  // in its text
    };
    const auto with = [](auto change) {
        Tone t;
        change(t);
        return t;
    };
    const Row rows[] = {
        {"a level step of 1 dB", with([](Tone &t) { t.levelDb = -1.0; }), kBinTone,
         "path_changed",
         "level moved by 1.0"},
        {"a level step of 0.3 dB at 40 dB SNR",
         with([](Tone &t) { t.levelDb = 0.3; t.snrDb = 40.0; }), kBinTone, "path_changed",
         "level"},
        {"a phase jump of 0.2 rad", with([](Tone &t) { t.phaseRad = 0.2; }), kBinTone,
         "path_changed", "phase jumped"},
        {"a phase jump of 0.5 rad at 30 dB SNR",
         with([](Tone &t) { t.phaseRad = 0.5; t.snrDb = 30.0; }), kBinTone, "path_changed",
         "phase jumped"},
        {"a frequency step of 1000 ppm", with([](Tone &t) { t.stepHz = kBinTone * 1e-3; }),
         kBinTone, "path_changed", "frequency changed"},
        {"a frequency step of 500 ppm at 5 kHz",
         with([](Tone &t) { t.hz = 5000.0; t.stepHz = 2.5; t.at = 3000; }), 5000.0,
         "path_changed", "frequency changed"},
        {"a gap of 64 zeros", with([](Tone &t) { t.zeros = 64; }), NAN, "samples_lost",
         "64 samples of exact zeros from sample 4500"},
        {"a gap of 20 zeros in a quiet tone",
         with([](Tone &t) { t.zeros = 20; t.amplitude = 0.01; }), NAN, "samples_lost", "20"},
        {"a tone that stops", with([](Tone &t) { t.stops = true; t.snrDb = INFINITY; t.at = 7000; }), NAN,
         "samples_lost", "samples were lost"},
        {"a tone that stops: its level fell", with([](Tone &t) { t.stops = true; }), kBinTone,
         "path_changed", "level"},
        {"a capture of an unknown source whose level moves is no steady tone",
         with([](Tone &t) { t.levelDb = -1.0; }), NAN, "tone_not_steady", "level moved by 1.0"},
        {"a block of 256 delivered twice", with([](Tone &t) { t.repeated = 256; t.snrDb = INFINITY; }),
         NAN, "samples_repeated", "samples 4500 to 4755 repeat the 256 before them"},
        {"a block of 1024 delivered twice, with noise",
         with([](Tone &t) { t.repeated = 1024; t.at = 5000; }), NAN, "samples_repeated",
         "repeat the 1024"},
        {"a tone clipped on a louder device comes back above its played level",
         with([](Tone &t) { t.amplitude = 1.2; t.clipAt = 32767.0 / 32768.0; t.at = 0; }),
         kBinTone, "gain_above_played", "above the level it was played at"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        const std::vector<MeasureWarning> warnings = Check(Make(row.tone), row.playedHz);
        const MeasureWarning *w = Find(warnings, row.code);
        ASSERT_NE(w, nullptr) << Codes(warnings);
        EXPECT_NE(w->text.find(row.says), std::string::npos) << w->text;
    }
}

// How many seeds each clean case takes: RECORD_INTEGRITY_SEEDS, for a longer run.
int Seeds() {
    const char *text = std::getenv("RECORD_INTEGRITY_SEEDS");
    const int seeds = text != nullptr ? std::atoi(text) : 0;
    return seeds > 0 ? seeds : 25;
}

TEST(Integrity, CleanCapturesGiveNoWarningAtAnySnr) {
    const double frequencies[] = {50.0, 440.0, kBinTone, 64 * 44100.0 / 2048.0, 5000.0,
                                  997.0 * 1.0005, 15000.0};
    const double snrs[] = {20.0, 40.0, 60.0, 90.0, INFINITY};
    const int seeds = Seeds();
    int runs = 0;
    int alarms = 0;
    double worstLevel = 0.0;  // of the limit
    double worstPhase = 0.0;
    for (const double hz : frequencies) {
        for (const double snr : snrs) {
            for (int seed = 1; seed <= seeds; seed++) {
                Tone t;
                t.hz = hz;
                t.snrDb = snr;
                t.seed = static_cast<unsigned>(seed);
                t.delay = 300 + 37 * seed % 1500;
                t.at = 0;
                const std::vector<double> x = Make(t);
                const std::vector<MeasureWarning> warnings = Check(x);
                runs++;
                if (!warnings.empty()) {
                    alarms++;
                    ADD_FAILURE() << hz << " Hz, SNR " << snr << " dB, seed " << seed << ": "
                                  << Codes(warnings);
                }
                DistortionReadings d = {};
                ASSERT_EQ(DistortionAnalysis(x.data(), kN, kRate, &d), 0);
                IntegritySegments s;
                std::vector<MeasureWarning> ignored;
                FitSegments(x.data(), kN, kRate, kLsb, d, 0, &s, &ignored);
                if (s.count > 0) {
                    worstLevel = std::max(worstLevel, s.worstLevelDb / s.levelLimitDb);
                    worstPhase = std::max(worstPhase, s.worstPhaseRad / s.phaseLimitRad);
                }
            }
        }
    }
    std::printf("%d false alarms in %d clean captures; worst level %.3f and phase %.3f of "
                "their limits\n",
                alarms, runs, worstLevel, worstPhase);
}

// What the loopback plays, truncated to 16 bits as it is, back bit for bit: a tone whose
// samples repeat exactly after 2048 / gcd(k, 2048) samples is not a repeated block.
TEST(Integrity, TheLoopbacksOwnTonesAtEveryBinAreClean) {
    std::vector<double> x(kN, 0.0);
    constexpr int kDelay = 658;
    // From bin 2: below, the analysed part holds fewer than the 4 bins the analysis needs.
    for (int k = 2; k * 44100.0 / 2048.0 <= 20000.0; k++) {
        for (int i = kDelay; i < kN; i++) {
            const int n = i - kDelay;
            x[i] = static_cast<int16_t>(std::sin(((6.28318530718 * n) * k) / 2048.0) * 32767.0) /
                   32768.0;
        }
        SCOPED_TRACE(k);
        const std::vector<MeasureWarning> warnings = Check(x, k * 44100.0 / 2048.0);
        EXPECT_TRUE(warnings.empty()) << "bin " << k << ": " << Codes(warnings);
    }
}

TEST(Integrity, TheMeasurementsJsonCarriesItsWarnings) {
    struct Row {
        const char *capture;
        Tone tone;
        double toneHz;     // played; 0.0 for a capture
        const char *code;  // nullptr: none
        bool figures;      // the analysis finds a tone
    };
    Tone gap;
    gap.zeros = 100;
    Tone silenced;  // the path went silent: nothing to analyse
    silenced.stops = true;
    silenced.snrDb = INFINITY;
    Tone high;  // above the band the analysis searches
    high.hz = 975 * 44100.0 / 2048.0;
    const Row rows[] = {
        {"clean", Tone{}, 0.0, nullptr, true},
        {"a clean loopback", Tone{}, kBinTone, nullptr, true},
        {"with a gap", gap, 0.0, "samples_lost", true},
        {"a loopback that went silent", silenced, kBinTone, "tone_not_found", false},
        {"a loopback above 20 kHz, where no tone is searched", high, high.hz, nullptr, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.capture);
        const std::vector<double> x = Make(row.tone);
        std::copy(x.begin(), x.end(), Capture);
        MeasuredKind = MEASURE_FILE;
        ComputeFigures(row.toneHz, ToneLevelDbfs());
        const QJsonObject json = MeasurementJson();
        ASSERT_TRUE(json.value("warnings").isArray());
        const QJsonArray warnings = json.value("warnings").toArray();
        EXPECT_TRUE(json.value("error").isNull()) << "a warning is not an error";
        EXPECT_EQ(json.value("fundamental").toObject().value("level_dbfs").isDouble(),
                  row.figures)
            << "the figures stay";
        if (row.code == nullptr) {
            EXPECT_TRUE(warnings.isEmpty());
            continue;
        }
        QStringList codes;
        for (const QJsonValue v : warnings) {
            const QJsonObject w = v.toObject();
            EXPECT_EQ(w.keys(), (QStringList{"code", "text"}));
            EXPECT_FALSE(w.value("text").toString().isEmpty());
            codes << w.value("code").toString();
        }
        EXPECT_TRUE(codes.contains(row.code)) << codes.join(' ').toStdString();
    }
}

}  // namespace
