// "record measure" on recordings from files and on bad arguments: no display, no sound device.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/test_support/measure_helpers.h"

namespace {

namespace fs = std::filesystem;

// Sine computes its samples at this rate whatever rate WriteWav puts in the header. The window's
// bins used below are 44100 / 2048 = 21.53 Hz apart.
constexpr double kRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;
// A tone of amplitude 32767, as the loopback plays it.
const double kPlayedDbfs = 20.0 * std::log10(32767.0 / 32768.0);

// The folder is made once, on the first call, and its files stay after the run. The tests use
// different file names in it, so one does not overwrite what another is reading.
fs::path Folder() {
    static const fs::path folder = [] {
        fs::path p = fs::path(RECORD_TEST_OUTPUT) / "measure-files";
        fs::create_directories(p);
        return p;
    }();
    return folder;
}

// Writes frames x channels samples (interleaved) with libsndfile.
void WriteWav(const fs::path &path, const std::vector<double> &samples, int channels, int rate,
              int format) {
    SF_INFO info = {};
    info.channels = channels;
    info.samplerate = rate;
    // The caller passes only the sample encoding, such as SF_FORMAT_PCM_16; the WAV container is
    // added here.
    info.format = SF_FORMAT_WAV | format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A failed ASSERT returns from this helper only, which is why it must return void; the calling
    // test is marked as failed but goes on.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // Full scale stays full scale: no clipping of float data, no rescaling.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // libsndfile's writef calls count frames, not values: the stereo recording below holds 20000
    // interleaved values, which are 10000 frames.
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    ASSERT_EQ(sf_writef_double(file, samples.data(), frames), frames);
    sf_close(file);
}

// The phase is zero at sample 0, so signals built from several calls start together and their sum
// is the same on each run.
std::vector<double> Sine(int n, double frequency, double amplitude) {
    std::vector<double> x(n);
    for (int i = 0; i < n; i++) x[i] = amplitude * std::sin(kTwoPi * frequency * i / kRate);
    return x;
}

QString Path(const fs::path &p) { return QString::fromStdString(p.string()); }

// Each row makes its file anew and runs the command on it twice, for the table and for JSON. Both
// must exit 2 with the same kind of single line on stderr.
TEST(MeasureFile, BadRecordingsGetOneClearMessageAndExit2) {
    struct Row {
        const char *fault;
        const char *file;
        // Puts the path into the state the row names. It must work on what an earlier run left
        // there, hence the remove for the missing file and create_directories, which accepts a
        // folder that already exists.
        std::function<void(const fs::path &)> make;
        const char *message;  // part of the one line on stderr
    };
    // With 10000 samples the tone is longer than the 8192 needed, so a row is refused for the
    // fault it adds and not for its length.
    const std::vector<double> tone = Sine(10000, 1000.0, 0.5);
    const Row rows[] = {
        {"a missing file", "missing.wav", [](const fs::path &p) { fs::remove(p); },
         "no such file"},
        {"an empty file", "empty.wav", [](const fs::path &p) { std::ofstream(p).close(); },
         "is empty"},
        {"a file that is not a recording", "text.wav",
         [](const fs::path &p) { std::ofstream(p) << "not a sound file\n"; },
         "cannot read"},
        {"a header cut off before the data", "header.wav",
         [&](const fs::path &p) {
             WriteWav(p, tone, 1, 44100, SF_FORMAT_PCM_16);
             // The WAV header written for 16-bit PCM is 44 bytes long, so a cut at 30 falls inside
             // the format chunk, before the data chunk is even announced.
             fs::resize_file(p, 30);
         },
         "cannot read"},
        {"data cut off below 8192 samples", "truncated.wav",
         [&](const fs::path &p) {
             WriteWav(p, tone, 1, 44100, SF_FORMAT_PCM_16);
             // Keeps the 44-byte header and 5000 samples of 2 bytes, 10044 bytes in all. The
             // header still announces 10000 samples, so the message must speak of truncation and
             // not merely of a short recording.
             fs::resize_file(p, 44 + 2 * 5000);
         },
         "is truncated"},
        {"a stereo recording", "stereo.wav",
         [&](const fs::path &p) {
             std::vector<double> both;
             // Writes each sample twice, left and right, so the channel count is what sets this
             // file apart from a good one.
             for (double s : tone) both.insert(both.end(), {s, s});
             WriteWav(p, both, 2, 44100, SF_FORMAT_PCM_16);
         },
         "has 2 channels; a mono recording is needed"},
        {"a 48 kHz recording", "48k.wav",
         [&](const fs::path &p) { WriteWav(p, tone, 1, 48000, SF_FORMAT_PCM_16); },
         "is sampled at 48000 Hz; 44100 Hz is needed"},
        {"a recording shorter than one capture", "short.wav",
         [&](const fs::path &p) {
             // One sample below the limit, which pins the comparison: 8191 is refused, while other
             // tests here measure files of exactly 8192.
             WriteWav(p, std::vector<double>(tone.begin(), tone.begin() + 8191), 1, 44100,
                      SF_FORMAT_PCM_16);
         },
         "holds 8191 samples; at least 8192 are needed"},
        {"a float recording holding a NaN", "nan.wav",
         [&](const fs::path &p) {
             std::vector<double> x = tone;
             // The position is inside the first 8192 samples, and the message must give the same
             // index, counted from 0. The file has to be float, since integer samples cannot hold
             // a NaN.
             x[5000] = NAN;
             WriteWav(p, x, 1, 44100, SF_FORMAT_FLOAT);
         },
         "not a number (sample 5000)"},
        {"a folder", "folder.wav",
         [](const fs::path &p) { fs::create_directories(p); }, "is a folder"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        const fs::path path = Folder() / row.file;
        row.make(path);
        for (bool json : {false, true}) {
            SCOPED_TRACE(json ? "--json" : "table");
            QStringList args{"--input", Path(path)};
            if (json) args << "--json";
            const MeasureRun run = RunMeasure(args);
            ASSERT_TRUE(run.finished);
            EXPECT_EQ(run.exitCode, 2);
            const QStringList lines = run.err.trimmed().split('\n');
            // Splitting an empty string also gives one, empty, line, so this count alone would
            // accept a silent failure; the prefix check on the next line rules that out.
            ASSERT_EQ(lines.size(), 1) << run.err.toStdString();
            EXPECT_TRUE(lines[0].startsWith("record measure: ")) << run.err.toStdString();
            EXPECT_TRUE(lines[0].contains(row.message)) << run.err.toStdString();
            if (json) {
                ASSERT_TRUE(run.jsonParsed) << run.out.toStdString();
                EXPECT_EQ("record measure: " + run.json.value("error").toString(), lines[0]);
                EXPECT_EQ(run.json.value("kind").toString(), "file");
                // isNull() is false for a key that is absent, so this asks for the key to be
                // present with a null value: a failed run keeps the shape of a good one.
                EXPECT_TRUE(run.json.value("fundamental").toObject().value("level_dbfs").isNull());
                EXPECT_TRUE(run.json.value("peak").toObject().value("bin").isNull());
            } else {
                EXPECT_TRUE(run.out.isEmpty()) << "no table of figures that were not measured";
            }
        }
    }
}

// Exit 64 is for a command line that cannot be carried out, as against 2 for a bad file or device.
// Each row must give its reason and the usage on stderr and leave stdout empty.
TEST(MeasureFile, BadArgumentsExit64WithTheReason) {
    const fs::path wav = Folder() / "usage.wav";
    // A valid recording of just the needed length, so in the --tone rows the tone is the one thing
    // to object to.
    WriteWav(wav, Sine(8192, 1000.0, 0.5), 1, 44100, SF_FORMAT_PCM_16);
    struct Row {
        const char *fault;
        QStringList args;
        const char *reason;
    };
    // The loopback limits follow from the bins of 21.53 Hz: 10 Hz is 0.46 of a bin and rounds to
    // bin 0, and 22050 Hz is bin 1024, the half rate itself. "inf" and "nan" matter because number
    // parsers accept them, so a check for a parse failure alone would let them through.
    const Row rows[] = {
        {"nothing to measure", {}, "give one of"},
        {"two things to measure", {"--capture", "--loopback", "1000"}, "give one of"},
        {"an unknown option", {"--capture", "--louder"}, "Unknown option"},
        {"a stray argument", {"--capture", "now"}, "unexpected argument"},
        {"a loopback without its frequency", {"--loopback"}, "Missing value"},
        {"a loopback frequency that is no number", {"--loopback", "loud"}, "--loopback needs"},
        {"a loopback frequency that is not finite", {"--loopback", "inf"}, "--loopback needs"},
        {"a loopback tone on the silent bin 0", {"--loopback", "10"}, "--loopback needs"},
        {"a loopback tone at the half rate", {"--loopback", "22050"}, "--loopback needs"},
        {"a negative loopback tone", {"--loopback", "-1000"}, "--loopback needs"},
        {"a tone without a recording", {"--capture", "--tone", "1000"}, "--tone names"},
        {"a tone of zero Hz", {"--input", Path(wav), "--tone", "0"}, "--tone needs"},
        {"a tone above the half rate", {"--input", Path(wav), "--tone", "30000"}, "--tone needs"},
        {"a tone that is not a number", {"--input", Path(wav), "--tone", "nan"}, "--tone needs"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        const MeasureRun run = RunMeasure(row.args);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 64);
        EXPECT_TRUE(run.err.startsWith("record measure: ")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(row.reason)) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("Usage: record measure")) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
    // Help that was asked for is no error: it exits 0 and goes to stdout, where the rows above had
    // their usage text on stderr.
    const MeasureRun help = RunMeasure({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("--loopback <HZ>"));
}

// Signals whose figures are known in closed form.
TEST(MeasureFile, SyntheticRecordingsGiveTheirKnownFigures) {
    struct Row {
        const char *name;
        double frequency;       // Hz, of the fundamental as recorded
        double amplitude;       // full scale
        // Index h holds order h + 2, so {0.1, 0.05, 0.02} are H2, H3 and H4 at -20, -26.02 and
        // -33.98 dBc. An empty list is a pure tone.
        std::vector<double> harmonics;  // amplitudes relative to the fundamental, orders 2 ...
        int format;
        int silentStart;        // samples of silence before the tone
        double tone;            // --tone, Hz; 0 for none
    };
    // The frequencies are chosen against the bins: 1000 Hz is 46.44 bins, between two centres, and
    // 46 * kRate / 2048 is exactly on one. The last two rows shift the recorded tone against the
    // one named, 1000.2 Hz against 1000 for +200 ppm.
    const Row rows[] = {
        {"harmonics 0.1, 0.05, 0.02 between bins, float", 1000.0, 0.5, {0.1, 0.05, 0.02},
         SF_FORMAT_FLOAT, 0, 0.0},
        {"the same on a bin centre at -20 dBFS", 46 * kRate / 2048.0, 0.1, {0.1, 0.05, 0.02},
         SF_FORMAT_FLOAT, 0, 0.0},
        {"a clean tone 200 ppm fast against the tone named", 1000.0 * (1.0 + 200e-6),
         32767.0 / 32768.0 * 0.5, {}, SF_FORMAT_DOUBLE, 0, 1000.0},
        {"a tone 200 ppm slow, arriving after 1500 samples", 990.52734375 * (1.0 - 200e-6),
         32767.0 / 32768.0, {}, SF_FORMAT_DOUBLE, 1500, 990.52734375},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<double> x(10000, 0.0);
        for (int i = row.silentStart; i < 10000; i++) {
            // Time runs from the onset, so a delayed tone still starts at phase zero, as if a
            // played tone had arrived late. The silence before it is then the whole delay.
            const double t = (i - row.silentStart) / kRate;
            double s = std::sin(kTwoPi * row.frequency * t);
            for (size_t h = 0; h < row.harmonics.size(); h++) {
                s += row.harmonics[h] * std::sin(kTwoPi * (h + 2) * row.frequency * t);
            }
            x[i] = row.amplitude * s;
        }
        // The row's index makes the file name, synthetic-0 to synthetic-3. It comes from the
        // address of row, so the loop variable must stay a reference into the array.
        const fs::path path = Folder() / (std::string("synthetic-") + std::to_string(&row - rows) + ".wav");
        WriteWav(path, x, 1, 44100, row.format);
        QStringList args{"--input", Path(path), "--json"};
        // Seventeen significant digits carry a double through text unchanged, which the exact
        // comparison of tone_hz below relies on.
        if (row.tone > 0.0) args << "--tone" << QString::number(row.tone, 'g', 17);
        const MeasureRun run = RunMeasure(args);
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        ASSERT_TRUE(run.jsonParsed) << run.out.toStdString();
        const QJsonObject &j = run.json;
        EXPECT_TRUE(j.value("error").isNull());
        EXPECT_EQ(j.value("kind").toString(), "file");
        // The file holds 10000 samples, but one capture's length of 8192 is what gets measured.
        EXPECT_EQ(j.value("samples").toInt(), 8192);
        EXPECT_EQ(j.value("sample_rate_hz").toInt(), 44100);

        const QJsonObject fundamental = j.value("fundamental").toObject();
        EXPECT_NEAR(Num(fundamental, "frequency_hz"), row.frequency, 0.001);
        EXPECT_NEAR(Num(fundamental, "level_dbfs"), 20.0 * std::log10(row.amplitude), 0.01);
        // The readout on the largest bin: the tone's bin, near the tone's frequency.
        const QJsonObject peak = j.value("peak").toObject();
        // For 1000 Hz this is 46.44 rounded to 46, whose centre is 990.53 Hz. The next check
        // allows 0.5 Hz, so reporting the bin's centre, 9.47 Hz off, would not pass.
        EXPECT_EQ(peak.value("bin").toInt(), static_cast<int>(std::lround(row.frequency / (kRate / 2048.0))));
        EXPECT_NEAR(Num(peak, "frequency_hz"), row.frequency, 0.5);
        // Near 0 dB in all rows, though their amplitudes run from 0.1 to almost 1: this level is
        // relative to the largest peak, unlike level_dbfs above.
        EXPECT_NEAR(Num(peak, "level_db"), 0.0, 0.1);

        double sum = 0.0;
        // Harmonics add as powers: 0.01 + 0.0025 + 0.0004 = 0.0129, which is a THD of -18.89 dB or
        // 11.36 %.
        for (double a : row.harmonics) sum += a * a;
        const QJsonArray harmonics = j.value("harmonics").toArray();
        ASSERT_EQ(harmonics.size(), 9) << "orders 2 to 10 all lie below 20 kHz";
        for (int h = 0; h < 9; h++) {
            const QJsonObject o = harmonics[h].toObject();
            EXPECT_EQ(o.value("order").toInt(), h + 2);
            EXPECT_NEAR(Num(o, "frequency_hz"), (h + 2) * row.frequency, 0.01);
            // Orders that were not put in have no known level, so only their order and frequency
            // are checked.
            if (h < static_cast<int>(row.harmonics.size())) {
                EXPECT_NEAR(Num(o, "level_dbc"), 20.0 * std::log10(row.harmonics[h]), 0.1);
            }
        }
        // A pure tone has a sum of 0, whose logarithm is minus infinity, so there is no THD to
        // compare with.
        if (sum > 0.0) {
            EXPECT_NEAR(Num(j, "thd_db"), 10.0 * std::log10(sum), 0.1);
            // The 1.2 % is the 0.1 dB of the line above as a ratio: 10^(0.1 / 20) is 1.0116.
            EXPECT_NEAR(Num(j, "thd_percent"), 100.0 * std::sqrt(sum), 100.0 * std::sqrt(sum) * 0.012);
            // Without noise, all the rest is the harmonics.
            EXPECT_NEAR(Num(j, "thd_n_db"), 10.0 * std::log10(sum), 0.1);
        }
        // A plain mean would not pass: 8192 samples hold 185.76 cycles of 1000 Hz, and the
        // unfinished cycle leaves about 4e-4 at amplitude 0.5.
        EXPECT_NEAR(Num(j, "dc_offset"), 0.0, 1e-6);
        // Above the analysis' -300 dB floor, SNR is the distance of the two levels.
        if (Num(j, "noise_dbfs") > -290.0) {
            EXPECT_NEAR(Num(j, "snr_db"), Num(fundamental, "level_dbfs") - Num(j, "noise_dbfs"),
                        1e-9);
        }

        if (row.tone > 0.0) {
            EXPECT_EQ(Num(j, "tone_hz"), row.tone);
            ASSERT_TRUE(j.value("loopback").isObject());
            const QJsonObject loop = j.value("loopback").toObject();
            // Gain is against the tone as the loopback plays it, at 32767 / 32768 and not at 1.0.
            // The third row, half of that, must read -6.02 dB and the fourth 0 dB.
            EXPECT_NEAR(Num(loop, "gain_db"), 20.0 * std::log10(row.amplitude) - kPlayedDbfs, 0.01);
            // The sign follows the recorded tone: 1000.2 Hz against 1000 gives +200 ppm, and the
            // slow row gives -200.
            EXPECT_NEAR(Num(loop, "drift_ppm"), (row.frequency / row.tone - 1.0) * 1e6, 0.05);
            EXPECT_NEAR(Num(loop, "delay_samples"), row.silentStart, 1.0);
            // 44.1 samples make a millisecond, so the 1500 samples of the last row are 34.01 ms.
            EXPECT_NEAR(Num(loop, "delay_ms"), Num(loop, "delay_samples") / 44.1, 1e-9);
        } else {
            // Without --tone there is nothing to compare the recording with, so both keys are
            // present but null.
            EXPECT_TRUE(j.value("tone_hz").isNull());
            EXPECT_TRUE(j.value("loopback").isNull());
        }
        // No device was used.
        EXPECT_TRUE(j.value("underruns").isNull());
        EXPECT_TRUE(j.value("devices").toObject().value("input").isNull());
    }
}

// The table shows what the JSON holds.
TEST(MeasureFile, TableShowsTheFigures) {
    const fs::path path = Folder() / "table.wav";
    std::vector<double> x = Sine(8192, 1000.0, 0.5);
    WriteWav(path, x, 1, 44100, SF_FORMAT_PCM_16);
    const MeasureRun run = RunMeasure({"--input", Path(path), "--tone", "1000"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // A clean recording leaves stderr empty, so whatever appears there can be taken as an error or
    // a warning.
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    for (const char *label : {"fundamental", "THD+N", "SNR", "noise", "DC offset", "gain", "drift", "H2 "}) {
        EXPECT_TRUE(run.out.contains(label)) << label << "\n" << run.out.toStdString();
    }
    // An amplitude of 0.5 is 20 log10(0.5) = -6.02 dBFS. The level must therefore be in the table
    // as a number, not just as a label.
    EXPECT_TRUE(run.out.contains("-6.02")) << "the fundamental's level\n" << run.out.toStdString();
}

}  // namespace

// A recording that lost samples is measured, but its figures are not trusted: exit 3, the
// warning in the JSON, the table and on stderr; a clean one has an empty list and exits 0.
TEST(MeasureFile, ARecordingWithAFaultExits3WithItsWarning) {
    struct Row {
        const char *recording;
        int gapAt;        // a run of 200 exact zeros from here; 0 for none
        bool louder;      // a tone clipped 1.5 dB above the played level
        int exitCode;
        const char *code;  // nullptr: no warning
    };
    const Row rows[] = {
        {"clean", 0, false, 0, nullptr},
        {"with a gap of zeros", 5000, false, 3, "samples_lost"},
        {"received louder than played", 0, true, 3, "gain_above_played"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.recording);
        // The frequency is the centre of bin 46. An amplitude of 1.19 is 1.51 dB above full scale
        // before the clamp flattens its peaks; the rows at 0.5 pass through the clamp unchanged.
        std::vector<double> x = Sine(8192, 990.52734375, row.louder ? 1.19 : 0.5);
        for (double &s : x) s = std::clamp(s, -32767.0 / 32768.0, 32767.0 / 32768.0);
        // The condition on gapAt keeps the loop from running in rows without a gap. For 5000 it
        // clears samples 5000 to 5199, about 4.5 ms in the middle of the tone.
        for (int i = row.gapAt; row.gapAt > 0 && i < row.gapAt + 200; i++) x[i] = 0.0;
        const fs::path path = Folder() / (std::string("fault-") + std::to_string(&row - rows) + ".wav");
        WriteWav(path, x, 1, 44100, SF_FORMAT_PCM_16);
        const QStringList args{"--input", Path(path), "--tone", "990.52734375"};
        const MeasureRun json = RunMeasure(args + QStringList{"--json"});
        ASSERT_TRUE(json.finished);
        EXPECT_EQ(json.exitCode, row.exitCode) << json.err.toStdString();
        ASSERT_TRUE(json.jsonParsed) << json.out.toStdString();
        EXPECT_TRUE(json.json.value("error").isNull());
        ASSERT_TRUE(json.json.value("warnings").isArray());
        const QJsonArray warnings = json.json.value("warnings").toArray();
        const MeasureRun table = RunMeasure(args);
        EXPECT_EQ(table.exitCode, row.exitCode);
        // The clean row ends here, after checking that the list is there but empty and that
        // neither form of output mentions a warning.
        if (row.code == nullptr) {
            EXPECT_TRUE(warnings.isEmpty());
            EXPECT_TRUE(json.err.isEmpty()) << json.err.toStdString();
            EXPECT_FALSE(table.out.contains("WARNING"));
            continue;
        }
        QStringList codes;
        for (const QJsonValue w : warnings) codes << w.toObject().value("code").toString();
        // Looks for the expected code among all that were given, since one disturbance may well
        // raise more than one warning.
        EXPECT_TRUE(codes.contains(row.code)) << codes.join(' ').toStdString();
        EXPECT_TRUE(json.json.value("loopback").isObject()) << "the figures are still given";
        // One line on stderr per warning, the same in both forms.
        EXPECT_EQ(json.err.count("record measure: warning: "), warnings.size()) << json.err.toStdString();
        EXPECT_EQ(table.err, json.err);
        // The multiline option lets ^ match at the start of any line; without it the pattern would
        // fit only at the very start of the output.
        EXPECT_TRUE(table.out.contains(QRegularExpression(
            QString("^WARNING +") + row.code + ": ", QRegularExpression::MultilineOption)))
            << table.out.toStdString();
    }
}

namespace {

// Gaussian noise of a fixed seed (Box-Muller on a 64-bit generator).
std::vector<double> Noise(int n, double sigma, unsigned long long seed) {
    // Each pair of uniform numbers gives two independent normal ones. The fixed seed makes the
    // noise the same on each run, so the tolerances on its figures cannot fail by chance.
    std::vector<double> x(n);
    auto uniform = [&seed] {
        // A linear congruential step that relies on unsigned arithmetic wrapping at 64 bits. The
        // seed is this function's own copy, captured by reference, so the state moves on from call
        // to call.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the upper 53 bits, as many as a double holds exactly. The added 1 keeps the result
        // above 0, where the logarithm below would be infinite.
        return (static_cast<double>(seed >> 11) + 1.0) / 9007199254740993.0;
    };
    for (int i = 0; i < n; i += 2) {
        // The two draws stand in separate statements, which fixes their order; within one
        // expression the compiler could choose it, and the noise would differ between builds.
        const double r = sigma * std::sqrt(-2.0 * std::log(uniform()));
        const double a = kTwoPi * uniform();
        x[i] = r * std::cos(a);
        // With an odd n the last pair has room for its first value only.
        if (i + 1 < n) x[i + 1] = r * std::sin(a);
    }
    return x;
}

// Takes a by value and adds into that copy. The length is that of a, so b must be at least as
// long.
std::vector<double> Sum(std::vector<double> a, const std::vector<double> &b) {
    for (size_t i = 0; i < a.size(); i++) a[i] += b[i];
    return a;
}

}  // namespace

// What the figures say about themselves: a tone that cannot be measured gives none and a note
// why, a tone beyond the band invents no fundamental, rumble below the band is no noise, and
// every figure comes with its bound and method.
TEST(MeasureFile, FiguresSayHowSureTheyAreAndRefuseWhatCannotBeMeasured) {
    const int n = 8192;
    const fs::path low = Folder() / "twenty-hz.wav";
    // The tone lies at the band's lower edge, with harmonics 40 and 60 dB below it. In 8192
    // samples it completes only 3.7 cycles.
    WriteWav(low, Sum(Sum(Sine(n, 20.0, 0.5), Sine(n, 40.0, 0.005)), Sine(n, 60.0, 0.0005)), 1,
             44100, SF_FORMAT_FLOAT);
    const fs::path high = Folder() / "above-band.wav";
    // About 21002 Hz: above the band's 20 kHz top but below the half rate, so the tone is really
    // in the file and must still not be reported as a fundamental.
    WriteWav(high, Sine(n, 21000.0 + 0.37 * kRate / n, 0.5), 1, 44100, SF_FORMAT_FLOAT);
    // 1 kHz at -6 dBFS, noise 70 dB below it, and a 12 Hz rumble at -40 dBc.
    const double sigma = 0.5 / std::sqrt(2.0) * std::pow(10.0, -70.0 / 20.0) /
                         std::sqrt((20000.0 - 20.0) / 22050.0);
    const fs::path rumble = Folder() / "rumble.wav";
    // The tone's RMS is 0.354, and 70 dB below that is 1.118e-4. White noise spreads up to 22050
    // Hz and the band holds 0.906 of its power, so sigma is raised to 1.175e-4 to leave the wanted
    // level inside the band. The rumble, at -40 dBc, would pull the SNR down to about 40 dB if it
    // were counted.
    WriteWav(rumble, Sum(Sum(Sine(n, 1000.0, 0.5), Sine(n, 12.0, 0.005)), Noise(n, sigma, 7)), 1,
             44100, SF_FORMAT_FLOAT);

    for (const fs::path &refused : {low, high}) {
        SCOPED_TRACE(refused.filename().string());
        const MeasureRun run = RunMeasure({"--input", Path(refused), "--json"});
        // A tone that cannot be measured is neither an error nor a warning: the command exits 0,
        // the figures are null and a note gives the reason.
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.json.value("fundamental").toObject().value("frequency_hz").isNull());
        EXPECT_TRUE(run.json.value("thd_db").isNull());
        bool said = false;
        for (const QJsonValue note : run.json.value("notes").toArray()) {
            said = said || note.toObject().value("code").toString() == "tone_not_measurable";
        }
        EXPECT_TRUE(said) << run.out.toStdString();
    }

    const MeasureRun run = RunMeasure({"--input", Path(rumble), "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject &j = run.json;
    EXPECT_NEAR(j.value("snr_db").toDouble(), 70.0, 0.5) << "the rumble lies below the band";
    const QJsonObject u = j.value("uncertainty").toObject();
    for (const char *key : {"thd_n_db", "snr_db", "noise_dbfs"}) {
        EXPECT_GT(u.value(key).toDouble(-1.0), 0.0) << key;
    }
    // The THD of harmonics in the noise is an upper bound, with no interval of its own.
    EXPECT_TRUE(j.value("thd_below_noise").toBool());
    // With the same default, a missing key would read -1: the zero must really be in the JSON.
    EXPECT_EQ(u.value("thd_db").toDouble(-1.0), 0.0);
    EXPECT_GT(u.value("fundamental").toObject().value("frequency_hz").toDouble(-1.0), 0.0);
    EXPECT_LT(u.value("snr_db").toDouble(), 0.5);
    // No harmonics were put in: each reads as an upper bound, and a note says so.
    for (const QJsonValue h : j.value("harmonics").toArray()) {
        EXPECT_TRUE(h.toObject().value("below_noise").toBool()) << h.toObject().value("order").toInt();
    }
    const QJsonObject method = j.value("method").toObject();
    // The second entry is the band's upper edge, the same 20000 Hz that sigma was worked out for.
    EXPECT_EQ(method.value("band_hz").toArray().at(1).toDouble(), 20000.0);
    EXPECT_TRUE(method.value("window").isString());
    EXPECT_TRUE(j.value("thd_n_total_db").isDouble());

    // The A-weighting lowers white noise; the method says which weighting was used.
    const MeasureRun weighted = RunMeasure({"--input", Path(rumble), "--json", "--weighting", "a"});
    // Both runs read the same file, so the difference in level comes from the weighting alone.
    EXPECT_LT(weighted.json.value("noise_dbfs").toDouble(), j.value("noise_dbfs").toDouble() - 1.0);
    EXPECT_TRUE(weighted.json.value("method").toObject().value("weighting").toString().startsWith("A"));

    // A tone driven past full scale and cut off there is a warning; one that only touches full
    // scale is not.
    std::vector<double> clipped = Sine(n, 1000.0, 1.2);
    // Cuts the peaks of 1.2 to runs of samples at exactly full scale. The float file keeps them at
    // 1.0, and the unclipped tone of amplitude 1.0 below has the same peak value without those
    // flat tops.
    for (double &v : clipped) v = std::clamp(v, -1.0, 1.0);
    const fs::path cut = Folder() / "clipped.wav";
    WriteWav(cut, clipped, 1, 44100, SF_FORMAT_FLOAT);
    const MeasureRun clip = RunMeasure({"--input", Path(cut), "--json"});
    EXPECT_EQ(clip.exitCode, 3);
    EXPECT_TRUE(clip.out.contains("\"clipping\"")) << clip.out.toStdString();
    const fs::path touching = Folder() / "full-scale.wav";
    WriteWav(touching, Sine(n, 1000.0, 1.0), 1, 44100, SF_FORMAT_FLOAT);
    EXPECT_EQ(RunMeasure({"--input", Path(touching), "--json"}).exitCode, 0);

    for (const QStringList &bad : {QStringList{"--weighting", "c"}, QStringList{"--band", "30000"},
                                   QStringList{"--band", "80000"}}) {
        SCOPED_TRACE(bad.join(' ').toStdString());
        // The recording itself is good, so 64 and not 2 shows that the option was refused. Both
        // band limits lie above the half rate of 22050 Hz.
        EXPECT_EQ(RunMeasure(QStringList{"--input", Path(rumble)} + bad).exitCode, 64);
    }
}
