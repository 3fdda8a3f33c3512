// Saved measurements in process, on measurements made from known samples: the round trip,
// the bad-file table, writing that fails half way, and the reference trace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "app/Record.h"
#include "app/core/bundle_files.h"
#include "app/core/recording_file.h"
#include "app/window/bundle_window.h"
#include "app/window/reference.h"
#include "app/window/figures.h"
#include "app/window/status.h"
#include "app/core/measurement_json.h"
#include "app/core/measurement.h"
#include "app/window/tests/bundle_state.h"
#include "app/test_support/program_buffers.h"
#include "app/test_support/runtime_once.h"

namespace fs = std::filesystem;

namespace {

// The settings of this program's own, never the user's: set before the run-time reads them.
const bool kOwnSettings = setenv("XDG_CONFIG_HOME", RECORD_SETTINGS_DIR, 1) == 0;

}  // namespace

namespace {

constexpr MeasureSteps kShown = {.toneSnapped = nullptr, .playLed = nullptr, .recordLed = nullptr,
                                  .blockReady = Plotta, .spectrumReady = PlottaSpettro,
                                  .figuresReady = ShowFigures};

// A measurement as the window's commands leave it after their device steps, from samples that
// hold a tone between two bins, its third harmonic and a little pseudo-random noise. A file
// keeps its samples at full precision in Capture.
void Measure(int kind, double toneBins, double toneField, double toneHz = 0.0) {
    uint32_t seed = 12345;
    for (int i = 0; i < 8192; i++) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(seed >> 20) - 2048.0;
        const double phase = 2.0 * M_PI * toneBins * i / 2048.0;
        const double s = 20000.0 * std::sin(phase) + 300.0 * std::sin(3.0 * phase) + noise;
        wave[i] = static_cast<int16_t>(std::nearbyint(s));
        Capture[i] = s / 32768.0;
    }
    // A loopback's tone.wav is checked against the tone it names.
    if (kind == MEASURE_LOOPBACK) {
        SynthesiseTone(ToneBin(toneHz), wave_out);
    } else {
        for (int i = 0; i < 16384; i++) wave_out[i] = static_cast<int16_t>(i % 2048 - 1024);
    }
    SetCtrlVal(mainPanel, MAIN_TONE_FREQ, toneField);
    if (kind == MEASURE_FILE) {
        MeasureRecording(toneHz, kShown);
        return;
    }
    const double divisor = kind == MEASURE_LOOPBACK ? 32700.0 : 32768.0;
    for (int n = 0; n < 2048; n++) RealWave[n] = static_cast<double>(wave[6144 + n]) / divisor;
    Plotta();
    ScaledWindow(RealWave, 2048, 6, &WC);
    AutoPowerSpectrum(RealWave, 2048, 1.0 / 44100.0, Modulo, &dF);
    SpectrumInDB();
    PlottaSpettro();
    MeasuredKind = kind;
    for (int i = 0; i < 8192; i++) Capture[i] = static_cast<double>(wave[i]) / 32768.0;
    ComputeFigures(toneHz, ToneLevelDbfs());
    ShowFigures();
}


void ZeroBuffers() {
    ClearBuffers();
    std::memset(Capture, 0, sizeof Capture);
    MeasuredKind = MEASURE_NONE;
    ComputeFigures(0.0, 0.0);
}

class Bundle : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(StartRuntimeOnce());
        mainPanel = LoadPanel(0, "Record.uir", 1);
        ASSERT_GE(mainPanel, 0);
    }
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::path(RECORD_TEST_ARTIFACTS) / info->name();
        fs::remove_all(root_);
        fs::create_directories(root_);
        ClearReferenceTrace();
    }
    std::string Dir(const char *name) const { return (root_ / name).string(); }

    // Measures a loopback of bin 46 and saves it at root/name.
    std::string SaveLoopback(const char *name) {
        Measure(MEASURE_LOOPBACK, 46.0, 990.52734375, 990.52734375);
        std::string message;
        EXPECT_EQ(SaveMeasurement(Dir(name).c_str(), true, &message), 0) << message;
        return Dir(name);
    }
    fs::path root_;
};

TEST_F(Bundle, ReopeningShowsTheSameBuffersReadoutsAndPlotsBitForBit) {
    struct Row {
        const char *fault;
        int kind;
        double toneBins;
        double toneHz;
        int cursorFrom;  // where the user left the cursor before the last readout; -1: as measured
    };
    const Row rows[] = {
        {"a loopback's block is divided by 32700", MEASURE_LOOPBACK, 46.0, 990.52734375, -1},
        {"a capture's block is divided by 32768", MEASURE_CAPTURE, 100.37, 0.0, -1},
        {"a readout estimated off the peak moved the cursor away from where it was estimated",
         MEASURE_CAPTURE, 100.37, 0.0, 300},
        {"a file's figures are of its samples, finer than 16 bits", MEASURE_FILE, 100.37, 2161.3, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        Measure(row.kind, row.toneBins, 1234.5, row.toneHz);
        if (row.cursorFrom >= 0) {
            int plot = -1, index = 0;
            GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, &plot, &index);
            SetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, plot, row.cursorFrom);
            Frequenza(mainPanel, MAIN_SPECTRUM_GRAPH, EVENT_COMMIT, nullptr, 0, 0);
        }
        const ShownState before = ShownState::Read();
        std::string message;
        ASSERT_EQ(SaveMeasurement(Dir(row.fault).c_str(), true, &message), 0) << message;

        ZeroBuffers();
        SetCtrlVal(mainPanel, MAIN_TONE_FREQ, 1000.0);
        if (row.kind != MEASURE_LOOPBACK) {
            // A capture leaves the tone buffer as it was; so does opening one.
            std::memcpy(wave_out, before.buffers.data() + sizeof wave, sizeof wave_out);
        }
        ASSERT_EQ(OpenMeasurement(Dir(row.fault).c_str(), &message), 0) << message;
        EXPECT_NE(message.find("Saved measurement"), std::string::npos) << message;
        const ShownState after = ShownState::Read();
        EXPECT_TRUE(after.buffers == before.buffers);
        EXPECT_EQ(after.peakFrequency, before.peakFrequency);
        EXPECT_EQ(after.peakLevel, before.peakLevel);
        EXPECT_EQ(after.toneField, before.toneField);
        EXPECT_EQ(after.cursorIndex, before.cursorIndex);
        EXPECT_TRUE(after.spectrum == before.spectrum);
        EXPECT_TRUE(after.waveform == before.waveform);
        EXPECT_EQ(MeasuredKind, row.kind);
        EXPECT_TRUE(after.capture == before.capture);
        EXPECT_EQ(after.figures, before.figures);
        EXPECT_EQ(after.figuresText, before.figuresText);
        EXPECT_NE(after.figuresText, "");
    }
}

TEST_F(Bundle, TheFolderHoldsWavCsvJsonAndThePanelPicture) {
    const fs::path dir = SaveLoopback("saved");
    for (const char *name : {"capture.wav", "tone.wav", "spectrum.csv", "waveform.csv",
                             "panel.png", "measurement.json"}) {
        EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
    }
    // As readable as any new folder, not private like a temporary one.
    const fs::path probe = fs::path(RECORD_TEST_ARTIFACTS) / "probe";
    fs::remove_all(probe);
    fs::create_directory(probe);
    EXPECT_EQ(fs::status(dir).permissions(), fs::status(probe).permissions());
    fs::remove(probe);
    // Nothing left beside it.
    int entries = 0;
    for (const auto &e : fs::directory_iterator(root_)) {
        (void)e;
        entries++;
    }
    EXPECT_EQ(entries, 1);

    SF_INFO info{};
    SNDFILE *f = sf_open((dir / "capture.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.frames, 8192);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::vector<int16_t> samples(8192);
    EXPECT_EQ(sf_readf_short(f, samples.data(), 8192), 8192);
    sf_close(f);
    EXPECT_EQ(std::memcmp(samples.data(), wave, sizeof wave), 0);

    // The picture is the panel as a grab of it now gives it.
    const fs::path now = root_ / "now.png";
    ASSERT_EQ(SavePanelImage(mainPanel, now.c_str()), 0);
    const QImage saved(QString::fromStdString((dir / "panel.png").string()));
    const QImage reference(QString::fromStdString(now.string()));
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), reference.size());
    EXPECT_GE(saved.width(), 900);
    EXPECT_GE(saved.height(), 600);

    // The waveform as shown: before the window, which RealWave now holds applied; every value
    // read back from its text is the double drawn.
    std::ifstream csv(dir / "waveform.csv");
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "sample,time_ms,level");
    std::vector<double> shown, read;
    GetPlotYData(mainPanel, MAIN_WAVE_GRAPH, 0, &shown);
    while (std::getline(csv, line)) read.push_back(std::strtod(line.c_str() + line.rfind(',') + 1, nullptr));
    EXPECT_TRUE(read == shown);
    EXPECT_FALSE(read == std::vector<double>(RealWave, RealWave + 2048));
}

void EditJson(const fs::path &dir, void (*edit)(QJsonObject *)) {
    QFile file(QString::fromStdString((dir / "measurement.json").string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    edit(&o);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(o).toJson());
}

// What record measure --save writes: no picture, no window state; opened in the window the
// readout is estimated from the largest bin, as the command's peak is.
TEST_F(Bundle, ABundleSavedWithoutAWindowOpensWithTheCursorOnThePeak) {
    Measure(MEASURE_LOOPBACK, 46.0, 3000.0, 990.52734375);
    std::string message;
    const fs::path dir = Dir("headless");
    ASSERT_EQ(SaveMeasurement(dir.c_str(), false, &message), 0) << message;
    EXPECT_FALSE(fs::exists(dir / "panel.png"));
    const QJsonObject saved = FiguresNow();
    QFile file(QString::fromStdString((dir / "measurement.json").string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString savedTime = QJsonDocument::fromJson(file.readAll()).object().value("time").toString();

    ZeroBuffers();
    SetCtrlVal(mainPanel, MAIN_TONE_FREQ, 1000.0);
    // Named by its measurement.json, as a file manager would name it.
    ASSERT_EQ(OpenMeasurement((dir / "measurement.json").c_str(), &message), 0) << message;
    const QJsonObject peak = saved.value("peak").toObject();
    const ShownState shown = ShownState::Read();
    EXPECT_EQ(shown.peakFrequency, peak.value("frequency_hz").toDouble());
    EXPECT_EQ(shown.peakLevel, peak.value("level_db").toDouble());
    EXPECT_EQ(shown.toneField, 990.52734375);  // the loopback's tone, as a loopback shows it
    EXPECT_EQ(FiguresNow(), saved);

    // The status says what is shown and when it was made, in place of the last outcome.
    char status[2048] = "", note[512] = "";
    GetCtrlVal(mainPanel, MAIN_STATUS, status, sizeof status);
    GetCtrlVal(mainPanel, MAIN_PEAK_STATE, note, sizeof note);
    const std::string made = QDateTime::fromString(savedTime, Qt::ISODate)
                                 .toLocalTime().toString("yyyy-MM-dd HH:mm:ss").toStdString();
    EXPECT_EQ(std::string(status).rfind("Saved measurement (loopback) made " + made + ", opened from ", 0), 0u)
        << status;
    EXPECT_EQ(std::string(note), "Peak of the saved loopback made " + made + ".");
}

// Digital silence draws no spectrum, so the cursor has no plot to sit on: reopened, it still
// stands where it stood, and the next spectrum takes it there.
TEST_F(Bundle, AReopenedSilentMeasurementKeepsItsCursor) {
    Measure(MEASURE_CAPTURE, 100.37, 1234.5, 0.0);
    int plot = -1, index = 0;
    GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, &plot, &index);
    ASSERT_EQ(SetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, plot, 300), 0);
    // A silent capture after it.
    std::memset(wave, 0, sizeof wave);
    std::memset(Capture, 0, sizeof Capture);
    std::memset(RealWave, 0, sizeof RealWave);
    Plotta();
    AutoPowerSpectrum(RealWave, 2048, 1.0 / 44100.0, Modulo, &dF);
    PlottaSpettro();
    ComputeFigures(0.0, ToneLevelDbfs());
    ASSERT_EQ(GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, &plot, &index), UI_ERR_NO_PLOT);
    ASSERT_EQ(index, 300);
    std::string message;
    ASSERT_EQ(SaveMeasurement(Dir("silent").c_str(), true, &message), 0) << message;

    Measure(MEASURE_CAPTURE, 100.37, 1234.5, 0.0);
    GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, &plot, &index);
    SetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, plot, 50);
    ASSERT_EQ(OpenMeasurement(Dir("silent").c_str(), &message), 0) << message;
    EXPECT_EQ(GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, &plot, &index), UI_ERR_NO_PLOT);
    EXPECT_EQ(index, 300);
    // The readout of the next spectrum puts the cursor on the point it estimates from, next
    // to where it stood.
    Measure(MEASURE_CAPTURE, 100.37, 1234.5, 0.0);
    EXPECT_EQ(GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, &plot, &index), 0);
    EXPECT_NEAR(index, 300, 1);
}

// Each bad bundle is refused with its own message and leaves every buffer and plot as it was.
TEST_F(Bundle, BadFilesAreRefusedWithOneMessageAndNothingLoaded) {
    struct Row {
        const char *name;
        void (*spoil)(const fs::path &dir);
        int status;
        const char *message;
    };
    auto rewrite = [](const fs::path &p, const std::string &from, const std::string &to) {
        std::ifstream in(p, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const size_t at = text.find(from);
        if (at == std::string::npos) ADD_FAILURE() << from << " not in " << p;
        else text.replace(at, from.size(), to);
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    };
    static decltype(rewrite) *edit = &rewrite;
    const Row rows[] = {
        {"missing folder", [](const fs::path &d) { fs::remove_all(d); }, BUNDLE_ERR_READ,
         "the folder does not exist"},
        {"a file where the folder should be",
         [](const fs::path &d) { fs::remove_all(d); std::ofstream(d) << "x"; }, BUNDLE_ERR_READ,
         "is a file; a saved measurement is a folder"},
        {"folder without measurement.json", [](const fs::path &d) { fs::remove(d / "measurement.json"); },
         BUNDLE_ERR_READ, "measurement.json is missing"},
        {"missing capture", [](const fs::path &d) { fs::remove(d / "capture.wav"); }, BUNDLE_ERR_READ,
         "capture.wav is missing"},
        {"truncated capture", [](const fs::path &d) { fs::resize_file(d / "capture.wav", 44 + 5000 * 2); },
         BUNDLE_ERR_READ, "capture.wav holds 5000 samples, not 8192"},
        {"capture that is no WAV", [](const fs::path &d) { std::ofstream(d / "capture.wav") << "hello"; },
         BUNDLE_ERR_READ, "capture.wav is not a WAV file"},
        {"missing tone of a loopback", [](const fs::path &d) { fs::remove(d / "tone.wav"); },
         BUNDLE_ERR_READ, "tone.wav is missing"},
        {"spectrum with a word for a number",
         [](const fs::path &d) { (*edit)(d / "spectrum.csv", "\n46,", "\n46x,"); }, BUNDLE_ERR_READ,
         "spectrum.csv does not parse: line 48: \"46x\" is not a number"},
        {"spectrum missing its last row", [](const fs::path &d) {
             std::ifstream in(d / "spectrum.csv");
             std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
             text.erase(text.rfind('\n', text.size() - 2) + 1);
             std::ofstream(d / "spectrum.csv", std::ios::trunc) << text;
         }, BUNDLE_ERR_READ, "spectrum.csv does not parse: 1023 rows, not 1024"},
        {"waveform with a row too wide",
         [](const fs::path &d) { (*edit)(d / "waveform.csv", "\n7,", "\n7,1,"); }, BUNDLE_ERR_READ,
         "waveform.csv does not parse: line 9 has 4 fields, not 3"},
        {"json cut short", [](const fs::path &d) { fs::resize_file(d / "measurement.json", 40); },
         BUNDLE_ERR_READ, "measurement.json does not parse:"},
        {"json of a newer format",
         [](const fs::path &d) { (*edit)(d / "measurement.json", "\"format_version\": 1", "\"format_version\": 2"); },
         BUNDLE_ERR_NEWER, "saved in format 2 by a newer version of this program"},
        {"json whose peak is not the capture's", [](const fs::path &d) {
             EditJson(d, [](QJsonObject *o) {
                 QJsonObject peak = o->value("peak").toObject();
                 peak["level_db"] = -1.0;
                 o->insert("peak", peak);
             });
         }, BUNDLE_ERR_READ, "the peak does not match capture.wav"},
        {"json without the tone field",
         [](const fs::path &d) { EditJson(d, [](QJsonObject *o) { o->remove("tone_field_hz"); }); },
         BUNDLE_ERR_READ, "tone_field_hz is missing, or neither a number nor null"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path dir = SaveLoopback(row.name);
        row.spoil(dir);
        Measure(MEASURE_CAPTURE, 77.25, 500.0);  // what is shown now, and must stay shown
        const std::string before = ShownState::Read().Bytes();
        std::string message;
        EXPECT_EQ(OpenMeasurement(dir.c_str(), &message), row.status);
        EXPECT_NE(message.find(row.message), std::string::npos) << message;
        EXPECT_TRUE(ShownState::Read().Bytes() == before);
    }
}

TEST_F(Bundle, AFileMeasurementWithoutItsFineSamplesIsRefused) {
    Measure(MEASURE_FILE, 100.37, 1234.5, 2161.3);
    std::string message;
    const fs::path dir = Dir("file");
    ASSERT_EQ(SaveMeasurement(dir.c_str(), true, &message), 0) << message;
    ASSERT_TRUE(fs::exists(dir / "recording.wav"));
    fs::remove(dir / "recording.wav");
    const std::string before = ShownState::Read().Bytes();
    EXPECT_EQ(OpenMeasurement(dir.c_str(), &message), BUNDLE_ERR_READ);
    EXPECT_EQ(message, "recording.wav is missing");
    EXPECT_TRUE(ShownState::Read().Bytes() == before);
}

TEST_F(Bundle, ASpectrumEditedByHandIsRefused) {
    const fs::path dir = SaveLoopback("edited");
    std::ifstream in(dir / "spectrum.csv");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const size_t line = text.find("\n100,");
    const size_t end = text.find('\n', line + 1);
    text.replace(line, end - line, "\n100,2153.3203125,1e-3,-3");
    std::ofstream(dir / "spectrum.csv", std::ios::trunc) << text;
    std::string message;
    EXPECT_EQ(OpenMeasurement(dir.c_str(), &message), BUNDLE_ERR_READ);
    EXPECT_EQ(message, "spectrum.csv line 102 is not the spectrum of capture.wav");
}

TEST_F(Bundle, AFailedWriteLeavesNeitherTheFolderNorATemporaryOne) {
    ZeroBuffers();
    std::string message;
    struct Row {
        const char *fault;
        std::string dir;
        int kind;
        const char *message;
    };
    fs::create_directories(root_ / "other");
    std::ofstream(root_ / "other" / "notes.txt") << "keep me";
    const Row rows[] = {
        {"nothing measured", Dir("a"), MEASURE_NONE, "Nothing to save"},
        {"parent folder missing", Dir("no/such/folder"), MEASURE_LOOPBACK, "does not exist"},
        {"a file where the folder should be", Dir("other/notes.txt"), MEASURE_LOOPBACK,
         "it is a file, not a folder"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        if (row.kind != MEASURE_NONE) Measure(row.kind, 46.0, 990.52734375, 990.52734375);
        EXPECT_LT(SaveMeasurement(row.dir.c_str(), true, &message), 0);
        EXPECT_NE(message.find(row.message), std::string::npos) << message;
    }
    // The picture is written after the samples and the tables: a panel that cannot be grabbed
    // fails the save half way.
    const int panel = mainPanel;
    mainPanel = 9999;
    EXPECT_EQ(SaveMeasurement(Dir("half").c_str(), true, &message), BUNDLE_ERR_WRITE);
    mainPanel = panel;
    EXPECT_NE(message.find("picture"), std::string::npos) << message;
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(root_)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"other"});
    EXPECT_TRUE(fs::exists(root_ / "other" / "notes.txt"));
}

TEST_F(Bundle, SavingOverASavedMeasurementReplacesIt) {
    const std::string dir = SaveLoopback("same");
    Measure(MEASURE_CAPTURE, 77.25, 500.0);
    const std::string shown = ShownState::Read().Bytes();
    std::string message;
    ASSERT_EQ(SaveMeasurement(dir.c_str(), true, &message, BUNDLE_REPLACE), 0) << message;
    EXPECT_FALSE(fs::exists(fs::path(dir) / "tone.wav"));
    std::vector<int16_t> tone(wave_out, wave_out + 16384);
    Measure(MEASURE_LOOPBACK, 46.0, 990.52734375, 990.52734375);
    std::memcpy(wave_out, tone.data(), sizeof wave_out);  // opening a capture leaves it as it is
    ASSERT_EQ(OpenMeasurement(dir.c_str(), &message), 0) << message;
    EXPECT_TRUE(ShownState::Read().Bytes() == shown);
    EXPECT_EQ(MeasuredKind, MEASURE_CAPTURE);
    int entries = 0;
    for (const auto &e : fs::directory_iterator(root_)) {
        (void)e;
        entries++;
    }
    EXPECT_EQ(entries, 1);
}

// The names in a folder, hidden ones too, sorted.
std::vector<std::string> Names(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<std::time_t>(
        QDateTime(QDate(year, month, day), QTime(hour, minute, second)).toSecsSinceEpoch());
}

// A failed measurement holds no reading: the window refuses to keep it, as record measure
// --save does, and a folder that says it holds one does not open as a reading.
TEST_F(Bundle, AFailedMeasurementIsNotKeptAndNeverReopensAsAReading) {
    Measure(MEASURE_LOOPBACK, 46.0, 990.52734375, 990.52734375);
    MeasurementReport failed{};
    failed.kind = MEASURED_LOOPBACK;
    failed.toneHz = 990.52734375;
    failed.when = std::time(nullptr);
    failed.capture.made = 1;  // the server went away after 3000 samples
    failed.capture.step = 2;
    failed.capture.code = -30004;
    failed.capture.requested = 8192;
    failed.capture.delivered = 3000;
    failed.playback.made = failed.playback.complete = 1;
    failed.playback.requested = failed.playback.delivered = 16384;
    StatusAfterReport(failed);
    ASSERT_EQ(CurrentState(), STATE_FAILED);
    std::string message;
    EXPECT_EQ(SaveMeasurement(Dir("failed").c_str(), true, &message), BUNDLE_ERR_NOTHING);
    EXPECT_NE(message.find("the measurement failed"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(Dir("failed")));
    EXPECT_TRUE(Names(root_).empty());

    // Opened again, a good measurement can be kept.
    MeasurementReport good = failed;
    good.capture.complete = 1;
    good.capture.delivered = 8192;
    StatusAfterReport(good);
    const fs::path dir = SaveLoopback("good");
    EditJson(dir, [](QJsonObject *o) {
        o->insert("error", "capture failed at reading (3000 of 8192 samples): the server went away");
    });
    EXPECT_EQ(OpenMeasurement(dir.c_str(), &message), BUNDLE_ERR_READ);
    EXPECT_NE(message.find("records a measurement that failed (capture failed at reading (3000 of 8192"),
              std::string::npos)
        << message;
}

// The time a measurement was made travels with it, through a save, an open and a save again.
TEST_F(Bundle, TheTimeShownOnReopeningIsWhenItWasMeasuredNotSaved) {
    Measure(MEASURE_LOOPBACK, 46.0, 990.52734375, 990.52734375);
    CursorToPeak();  // the note names the time where the cursor reads the peak
    MeasuredAt = LocalTime(2026, 3, 4, 5, 6, 7);
    std::string message;
    ASSERT_EQ(SaveMeasurement(Dir("first").c_str(), true, &message), 0) << message;
    MeasuredAt = 0;
    ASSERT_EQ(OpenMeasurement(Dir("first").c_str(), &message), 0) << message;
    EXPECT_EQ(message.rfind("Saved measurement (loopback) made 2026-03-04 05:06:07, opened from ", 0), 0u) << message;
    char note[512] = "";
    GetCtrlVal(mainPanel, MAIN_PEAK_STATE, note, sizeof note);
    EXPECT_EQ(std::string(note), "Peak of the saved loopback made 2026-03-04 05:06:07.");
    ASSERT_EQ(SaveMeasurement(Dir("again").c_str(), true, &message), 0) << message;
    ASSERT_EQ(OpenMeasurement(Dir("again").c_str(), &message), 0) << message;
    EXPECT_NE(message.find("made 2026-03-04 05:06:07"), std::string::npos) << message;

    // A measurement stamps its own time.
    const std::time_t before = std::time(nullptr);
    Measure(MEASURE_FILE, 100.37, 1234.5, 2161.3);
    EXPECT_GE(MeasuredAt, before);
    EXPECT_LE(MeasuredAt, std::time(nullptr));
}

// Where a save goes: a new or empty folder becomes the measurement, a measurement is replaced
// only when asked for, and anything else gets a new measurement inside it, named after the
// time it was measured. Nothing is left beside or inside.
TEST_F(Bundle, ASaveGoesWhereItWasToldAndNeverOverASavedMeasurementUnasked) {
    struct Row {
        const char *fault;
        void (*before)(const fs::path &dir);
        int placement;
        const char *bundle;  // where the new measurement must be, below dir
        std::vector<std::string> names;  // what dir holds afterwards
    };
    static auto *saveOne = +[](const fs::path &d) {
        Measure(MEASURE_CAPTURE, 77.25, 500.0);
        std::string m;
        ASSERT_EQ(SaveMeasurement(d.c_str(), true, &m, BUNDLE_REPLACE), 0) << m;
    };
    const std::vector<std::string> bundle{"capture.wav", "measurement.json", "panel.png", "spectrum.csv",
                                          "tone.wav", "waveform.csv"};
    const std::vector<std::string> earlier{"capture.wav", "measurement.json", "panel.png", "spectrum.csv",
                                           "waveform.csv"};
    auto with = [](std::vector<std::string> v, const char *name) {
        v.push_back(name);
        std::sort(v.begin(), v.end());
        return v;
    };
    const Row rows[] = {
        {"a new folder becomes the measurement", [](const fs::path &) {}, BUNDLE_INSIDE, "", bundle},
        {"an empty folder becomes the measurement", [](const fs::path &d) { fs::create_directory(d); },
         BUNDLE_INSIDE, "", bundle},
        {"a saved measurement gets a new one beside its files unless it is to be replaced", saveOne,
         BUNDLE_INSIDE, "measurement-20260304-050607", with(earlier, "measurement-20260304-050607")},
        {"a saved measurement is replaced when asked for", saveOne, BUNDLE_REPLACE, "", bundle},
        {"a folder of other things is never replaced", [](const fs::path &d) {
             fs::create_directory(d);
             std::ofstream(d / "notes.txt") << "keep me";
         }, BUNDLE_REPLACE, "measurement-20260304-050607", {"measurement-20260304-050607", "notes.txt"}},
        {"a second save of the same time gets a name of its own", [](const fs::path &d) {
             fs::create_directories(d / "measurement-20260304-050607");
             std::ofstream(d / "measurement-20260304-050607" / "mine.txt") << "keep me";
         }, BUNDLE_INSIDE, "measurement-20260304-050607-2",
         {"measurement-20260304-050607", "measurement-20260304-050607-2"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        const fs::path dir = root_ / row.fault;
        row.before(dir);
        Measure(MEASURE_LOOPBACK, 46.0, 990.52734375, 990.52734375);
        MeasuredAt = LocalTime(2026, 3, 4, 5, 6, 7);
        const std::string shown = ShownState::Read().Bytes();
        std::string message;
        ASSERT_EQ(SaveMeasurement(dir.c_str(), true, &message, row.placement), 0) << message;
        const fs::path at = dir / row.bundle;
        EXPECT_EQ(message, "Saved the measurement in " + (*row.bundle ? at.string() : dir.string()));
        EXPECT_EQ(Names(dir), row.names);
        EXPECT_EQ(Names(at), bundle);
        Measure(MEASURE_CAPTURE, 10.5, 700.0);
        ASSERT_EQ(OpenMeasurement(at.c_str(), &message), 0) << message;
        EXPECT_TRUE(ShownState::Read().Bytes() == shown);
        if (*row.bundle && std::string(row.fault).find("saved") != std::string::npos) {
            ASSERT_EQ(OpenMeasurement(dir.c_str(), &message), 0) << message;  // the earlier one
            EXPECT_EQ(MeasuredKind, MEASURE_CAPTURE);
        }
    }
    std::vector<std::string> all;
    for (const Row &row : rows) all.push_back(row.fault);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(Names(root_), all);  // nothing hidden beside them
}

// Every file of a folder saved now has its checksum, and every figure is recomputed from the
// whole capture: a change anywhere refuses the folder with a message that names the file.
TEST_F(Bundle, AFolderChangedAfterItWasSavedIsRefusedNamingTheFile) {
    struct Row {
        const char *fault;
        void (*spoil)(const fs::path &dir);
        const char *message;
    };
    // The 16-bit sample at index i of a WAV libsndfile wrote (a 44-byte header).
    static auto *poke = +[](const fs::path &wav, int index, int16_t value) {
        std::fstream f(wav, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(44 + 2 * index);
        f.write(reinterpret_cast<const char *>(&value), 2);
    };
    static auto *replaceAll = +[](const fs::path &p, const std::string &from, const std::string &to) {
        std::ifstream in(p, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        std::string out;
        for (size_t at = 0;;) {
            const size_t next = text.find(from, at);
            out += text.substr(at, next - at);
            if (next == std::string::npos) break;
            out += to;
            at = next + from.size();
        }
        std::ofstream(p, std::ios::binary | std::ios::trunc) << out;
    };
    const Row rows[] = {
        {"samples changed outside the analysed block", [](const fs::path &d) {
             for (int i = 1000; i < 1100; i++) poke(d / "capture.wav", i, static_cast<int16_t>(i * 97));
         }, "capture.wav does not give the figures measurement.json holds (fundamental differs)"},
        {"a played sample changed", [](const fs::path &d) { poke(d / "tone.wav", 5000, 1); },
         "tone.wav is not the tone of 990.52734375 Hz that a loopback plays"},
        {"a negative tone", [](const fs::path &d) { EditJson(d, [](QJsonObject *o) { o->insert("tone_hz", -5); }); },
         "tone_hz -5 is not the frequency of a bin from 1 to 1023"},
        {"a tone far above the band",
         [](const fs::path &d) { EditJson(d, [](QJsonObject *o) { o->insert("tone_hz", 1e300); }); },
         "tone_hz 1.0000000000000001e+300 is not the frequency of a bin"},
        {"a tone between bins",
         [](const fs::path &d) { EditJson(d, [](QJsonObject *o) { o->insert("tone_hz", 1000.0); }); },
         "tone_hz 1000 is not the frequency of a bin"},
        {"another rate", [](const fs::path &d) { EditJson(d, [](QJsonObject *o) { o->insert("sample_rate_hz", 48000); }); },
         "sample_rate_hz and samples are not 44100 and 8192"},
        {"a tone field out of range",
         [](const fs::path &d) { EditJson(d, [](QJsonObject *o) { o->insert("tone_field_hz", 1e9); }); },
         "tone_field_hz 1000000000 is outside 0 to 22050 Hz"},
        {"a count that is no count",
         [](const fs::path &d) { EditJson(d, [](QJsonObject *o) { o->insert("underruns", -1); }); },
         "underruns is neither a count nor null"},
        {"a figure edited", [](const fs::path &d) {
             EditJson(d, [](QJsonObject *o) { o->insert("thd_db", -120.0); });
         }, "capture.wav does not give the figures measurement.json holds (thd_db differs)"},
        {"the same numbers written differently", [](const fs::path &d) { replaceAll(d / "waveform.csv", "\n", "\r\n"); },
         "waveform.csv was changed after it was saved: its SHA-256 is not the one measurement.json holds"},
        {"the picture changed", [](const fs::path &d) { std::ofstream(d / "panel.png", std::ios::app) << "x"; },
         "panel.png was changed after it was saved"},
        {"a file without its checksum", [](const fs::path &d) {
             EditJson(d, [](QJsonObject *o) {
                 QJsonObject sums = o->value("sha256").toObject();
                 sums.remove("tone.wav");
                 o->insert("sha256", sums);
             });
         }, "tone.wav was not saved with this measurement: measurement.json holds no checksum of it"},
        {"a file listed but gone", [](const fs::path &d) { fs::remove(d / "panel.png"); }, "panel.png is missing"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        const fs::path dir = SaveLoopback(row.fault);
        row.spoil(dir);
        Measure(MEASURE_CAPTURE, 77.25, 500.0);
        const std::string before = ShownState::Read().Bytes();
        std::string message;
        EXPECT_EQ(OpenMeasurement(dir.c_str(), &message), BUNDLE_ERR_READ);
        EXPECT_NE(message.find(row.message), std::string::npos) << message;
        EXPECT_TRUE(ShownState::Read().Bytes() == before);
    }
}

// Folders saved before checksums were kept still open, bit for bit, and are checked all through.
TEST_F(Bundle, AFolderSavedWithoutChecksumsOpensAndIsCheckedThroughout) {
    const fs::path dir = SaveLoopback("old");
    const std::string shown = ShownState::Read().Bytes();
    EditJson(dir, [](QJsonObject *o) { o->remove("sha256"); });
    std::string message;
    Measure(MEASURE_CAPTURE, 77.25, 500.0);
    ASSERT_EQ(OpenMeasurement(dir.c_str(), &message), 0) << message;
    EXPECT_TRUE(ShownState::Read().Bytes() == shown);

    // Samples changed outside the block the CSVs hold: opened today with other figures.
    std::fstream f(dir / "capture.wav", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(44 + 2 * 10);
    const int16_t loud[64] = {32000, -32000, 32000, -32000};
    f.write(reinterpret_cast<const char *>(loud), sizeof loud);
    f.close();
    EXPECT_EQ(OpenMeasurement(dir.c_str(), &message), BUNDLE_ERR_READ);
    EXPECT_NE(message.find("capture.wav does not give the figures measurement.json holds"), std::string::npos)
        << message;
}

// What a save killed at each of its steps leaves, put right by the next open: the folder is
// there again (the old one where the new one never came), and no leftover of a save stays;
// a hidden folder that holds anything a save never writes is not taken for one.
TEST_F(Bundle, WhatAnInterruptedSaveLeftIsPutRightByTheNextOpen) {
    struct Row {
        const char *fault;
        bool dirThere;                // the measurement's folder after the kill
        std::vector<const char *> left;  // beside it: "old" or "new" (complete), "part", "notes"
        const char *opens;            // "old" or "new"
        std::vector<std::string> kept;   // what stays beside it
    };
    const Row rows[] = {
        {"killed while the new one was written", true, {".m.saving-AAAAAA:part"}, "old", {}},
        {"killed after the swap, before the old one went", true, {".m.saving-BBBBBB:old"}, "new", {}},
        {"killed between moving the old one aside and moving the new one in (no swap)", false,
         {".m.old-CCCCCC:old", ".m.saving-DDDDDD:new"}, "old", {}},
        {"a hidden folder of someone else's", true, {".m.saving-EEEEEE:notes"}, "old", {".m.saving-EEEEEE"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        const fs::path base = root_ / std::to_string(&row - rows);
        fs::create_directories(base);
        Measure(MEASURE_CAPTURE, 77.25, 500.0);
        std::string message;
        ASSERT_EQ(SaveMeasurement((base / "old").c_str(), true, &message), 0) << message;
        const std::string oldShown = ShownState::Read().Bytes();
        Measure(MEASURE_LOOPBACK, 46.0, 990.52734375, 990.52734375);
        ASSERT_EQ(SaveMeasurement((base / "new").c_str(), true, &message), 0) << message;
        const std::string newShown = ShownState::Read().Bytes();
        const fs::path dir = base / "m";
        for (const char *entry : row.left) {
            const std::string e = entry;
            const fs::path at = base / e.substr(0, e.find(':'));
            const std::string what = e.substr(e.find(':') + 1);
            if (what == "old" || what == "new") {
                fs::copy(base / what, at);
            } else {
                fs::create_directory(at);
                std::ofstream(at / (what == "part" ? "capture.wav" : "notes.txt")) << "x";
                if (what == "part") std::ofstream(at / ".measurement.json.part") << "{";
            }
        }
        if (row.dirThere) fs::copy(base / (std::string(row.opens) == "new" ? "new" : "old"), dir);
        Measure(MEASURE_CAPTURE, 10.5, 700.0);
        ASSERT_EQ(OpenMeasurement(dir.c_str(), &message), 0) << message;
        EXPECT_TRUE(ShownState::Read().Bytes() == (std::string(row.opens) == "new" ? newShown : oldShown));
        std::vector<std::string> expected{"m", "new", "old"};
        expected.insert(expected.end(), row.kept.begin(), row.kept.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(base), expected);
    }
}

// What a child process did under a watchdog: its exit code (-1: killed, it hung), the message it
// wrote and how far its memory grew past what it started with.
struct Watched {
    int code = -1;
    std::string message;
    long grownKib = 0;
};

long ResidentKib() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs what in a child, killed after seconds: a read that blocks must not block the tests.
Watched RunWatched(const std::function<std::string()> &what, int seconds = 10) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    const long startKib = ResidentKib();
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        const std::string message = what();
        if (write(pipeFds[1], message.data(), message.size()) < 0) _exit(3);
        _exit(message.empty() ? 0 : 1);
    }
    close(pipeFds[1]);
    Watched w;
    int status = 0;
    struct rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    pid_t done = 0;
    while ((done = wait4(pid, &status, WNOHANG, &usage)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
    } else if (WIFEXITED(status)) {
        w.code = WEXITSTATUS(status);
    }
    char buffer[4096];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) w.message.assign(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    w.grownKib = usage.ru_maxrss - startKib;
    return w;
}

// A FIFO, a device or a file far too large in a saved folder, as a recording or as a panel file
// is refused at once, naming it, with memory bounded (64 MiB above the program's own); a
// symlink to a regular file is read as that file.
TEST_F(Bundle, HostileFilesAreRefusedAtOnceWithBoundedMemory) {
    struct Row {
        const char *fault;
        const char *file;  // in the saved folder
        void (*spoil)(const fs::path &file);
        int code;  // of the child: 0 opened, 1 refused
        const char *message;
    };
    static auto *fifo = +[](const fs::path &f) {
        fs::remove(f);
        ASSERT_EQ(mkfifo(f.c_str(), 0644), 0);
    };
    static auto *link = +[](const fs::path &f, const char *to) {
        fs::remove(f);
        fs::create_symlink(to, f);
    };
    const Row rows[] = {
        {"a FIFO as measurement.json", "measurement.json", fifo, 1, "measurement.json is a FIFO, not a regular file"},
        {"a FIFO as spectrum.csv", "spectrum.csv", fifo, 1, "spectrum.csv is a FIFO, not a regular file"},
        {"a FIFO as waveform.csv", "waveform.csv", fifo, 1, "waveform.csv is a FIFO, not a regular file"},
        {"a FIFO as capture.wav", "capture.wav", fifo, 1, "capture.wav is a FIFO, not a regular file"},
        {"/dev/zero as capture.wav", "capture.wav", [](const fs::path &f) { link(f, "/dev/zero"); }, 1,
         "capture.wav is a device, not a regular file"},
        {"/dev/zero as spectrum.csv", "spectrum.csv", [](const fs::path &f) { link(f, "/dev/zero"); }, 1,
         "spectrum.csv is a device, not a regular file"},
        {"/dev/urandom as measurement.json", "measurement.json",
         [](const fs::path &f) { link(f, "/dev/urandom"); }, 1, "measurement.json is a device, not a regular file"},
        {"a symlink to nothing", "tone.wav", [](const fs::path &f) { link(f, "/nonexistent/tone.wav"); }, 1,
         "tone.wav is a symlink to nothing"},
        {"a 200 MB spectrum.csv", "spectrum.csv",
         [](const fs::path &f) { fs::resize_file(f, 200 << 20); }, 1,
         "spectrum.csv is 209715200 bytes, over its budget of 133250"},
        {"a symlink to a regular file", "capture.wav", [](const fs::path &f) {
             fs::rename(f, f.parent_path().parent_path() / (f.parent_path().filename().string() + ".wav"));
             link(f, (f.parent_path().parent_path() / (f.parent_path().filename().string() + ".wav")).c_str());
         }, 0, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        const fs::path dir = SaveLoopback(row.fault);
        row.spoil(dir / row.file);
        auto open = [&dir] {
            static bundle_files::Loaded b;
            std::string message;
            return bundle_files::ReadBundle(QString::fromStdString(dir.string()), &b, &message) == 0 ? std::string()
                                                                                                  : message;
        };
        const Watched w = RunWatched(open);
        EXPECT_EQ(w.code, row.code) << (w.code < 0 ? "hung: killed after 10 s" : w.message);
        EXPECT_NE(w.message.find(row.message), std::string::npos) << w.message;
        EXPECT_LT(w.grownKib, 64 * 1024);
    }

    // --input recordings and panel files.
    const fs::path fifoPath = root_ / "fifo";
    ASSERT_EQ(mkfifo(fifoPath.c_str(), 0644), 0);
    const fs::path zero = root_ / "zero.wav";
    fs::create_symlink("/dev/zero", zero);
    struct Other {
        const char *fault;
        std::function<std::string()> read;
        const char *message;
    };
    const Other others[] = {
        {"a FIFO as a recording", [&] { return ReadRecording(QString::fromStdString(fifoPath.string())); },
         "is a FIFO, not a regular file"},
        {"/dev/zero as a recording", [&] { return ReadRecording(QString::fromStdString(zero.string())); },
         "is a device, not a regular file"},
        {"a FIFO as a panel file",
         [&] { return LoadPanel(0, fifoPath.c_str(), 1) < 0 ? std::string("refused") : std::string(); }, "refused"},
        {"/dev/zero as a panel file",
         [&] { return LoadPanel(0, zero.c_str(), 1) < 0 ? std::string("refused") : std::string(); }, "refused"},
    };
    for (const Other &row : others) {
        SCOPED_TRACE(row.fault);
        const Watched w = RunWatched(row.read);
        EXPECT_EQ(w.code, 1) << (w.code < 0 ? "hung: killed after 10 s" : w.message);
        EXPECT_NE(w.message.find(row.message), std::string::npos) << w.message;
        EXPECT_LT(w.grownKib, 64 * 1024);
    }
}

// Answers the dialogs File > Save measurement opens, one answer each, as a user would: a folder
// name typed into the folder dialog, or Yes or No to a question. A dialog beyond the answers
// given is cancelled, so that a dialog that will not close cannot hang the test.
class DialogAnswers {
public:
    struct Answer {
        std::string folder;  // typed into the folder dialog; empty: a question
        bool yes = false;
    };
    explicit DialogAnswers(std::vector<Answer> answers) : answers_(std::move(answers)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start(20);
    }
    std::vector<std::string> questions;  // the questions' texts, in order
    int unexpected = 0;                  // dialogs cancelled for want of an answer

private:
    void Tick() {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) return;
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        auto *box = qobject_cast<QMessageBox *>(modal);
        // Its answer is on its way. Marked on the dialog itself: the next one may be made
        // where a deleted one stood, and an address would take it for answered.
        if (modal->property("answered").toBool()) return;
        modal->setProperty("answered", true);
        // Queued: a dialog the answer opens (a warning) is answered from the event loop in turn.
        auto later = [modal](std::function<void()> act) {
            QMetaObject::invokeMethod(modal, std::move(act), Qt::QueuedConnection);
        };
        if (next_ >= answers_.size() || (dialog && answers_[next_].folder.empty()) ||
            (box && !answers_[next_].folder.empty()) || (!dialog && !box)) {
            unexpected++;
            later([modal] { static_cast<QDialog *>(modal)->done(QDialog::Rejected); });
            return;
        }
        const Answer &a = answers_[next_++];
        if (dialog) {
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (edit) edit->setText(QString::fromStdString(a.folder));
            later([dialog] { static_cast<QDialog *>(dialog)->accept(); });  // as the Save button does
        } else {
            questions.push_back(box->text().toStdString());
            QAbstractButton *button = box->button(a.yes ? QMessageBox::Yes : QMessageBox::No);
            later([button] { button->click(); });
        }
    }
    std::vector<Answer> answers_;
    size_t next_ = 0;
    QTimer timer_;
};

std::string StatusText() {
    char status[2048] = "";
    GetCtrlVal(mainPanel, MAIN_STATUS, status, sizeof status);
    return status;
}

// File > Save measurement as a user meets it: a new folder typed into the dialog becomes the
// measurement; choosing a saved measurement asks before it is replaced, and No keeps it.
TEST_F(Bundle, TheSaveCommandTakesANewFolderAndAsksBeforeReplacing) {
    StatusAfterOpen("", "");  // what the window shows is not a failure
    Measure(MEASURE_LOOPBACK, 46.0, 990.52734375, 990.52734375);
    const std::string loopback = ShownState::Read().Bytes();
    const fs::path dir = root_ / "typed new folder";
    {
        DialogAnswers answers({{dir.string()}});
        Save(0, 0, nullptr, 0);
        EXPECT_EQ(answers.unexpected, 0) << "the dialog did not take a new folder's name";
    }
    EXPECT_EQ(StatusText().rfind("Saved the measurement in " + dir.string() + ".", 0), 0u) << StatusText();
    EXPECT_TRUE(fs::is_regular_file(dir / "measurement.json"));

    Measure(MEASURE_CAPTURE, 77.25, 500.0);
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "replaced on Yes" : "kept on No");
        DialogAnswers answers({{dir.string()}, {"", yes}});
        Save(0, 0, nullptr, 0);
        EXPECT_EQ(answers.unexpected, 0);
        ASSERT_EQ(answers.questions.size(), 1u);
        EXPECT_NE(answers.questions[0].find(dir.string() + " holds a saved measurement"), std::string::npos)
            << answers.questions[0];
        EXPECT_EQ(StatusText().rfind(yes ? "Saved the measurement in " + dir.string()
                                         : "Not saved: the measurement in " + dir.string() + " is kept.",
                                     0),
                  0u)
            << StatusText();
        std::string message;
        ASSERT_EQ(OpenMeasurement(dir.c_str(), &message), 0) << message;
        EXPECT_EQ(MeasuredKind, yes ? MEASURE_CAPTURE : MEASURE_LOOPBACK);
        if (!yes) {
            EXPECT_TRUE(ShownState::Read().Bytes() == loopback);
        }
        Measure(MEASURE_CAPTURE, 77.25, 500.0);
    }
    EXPECT_EQ(Names(root_), std::vector<std::string>{"typed new folder"});
}

// The spectrum graph also holds the harmonics' markers and labels: plots are told apart by
// their data.
int PlotsHolding(const std::vector<double> &y) {
    int n = 0;
    for (int i = 0; i < GetPlotCount(mainPanel, MAIN_SPECTRUM_GRAPH); i++) {
        std::vector<double> data;
        GetPlotYData(mainPanel, MAIN_SPECTRUM_GRAPH, i, &data);
        if (data == y) n++;
    }
    return n;
}

TEST_F(Bundle, TheReferenceFollowsEachNewSpectrumUntilCleared) {
    Measure(MEASURE_LOOPBACK, 46.0, 990.52734375, 990.52734375);
    const std::vector<double> reference(ModuloDB, ModuloDB + 1024);
    const int alone = GetPlotCount(mainPanel, MAIN_SPECTRUM_GRAPH);
    ASSERT_EQ(UseReference(), 0);
    EXPECT_EQ(GetPlotCount(mainPanel, MAIN_SPECTRUM_GRAPH), alone + 1);
    ASSERT_EQ(UseReference(), 0);  // taken again: still one reference
    EXPECT_EQ(GetPlotCount(mainPanel, MAIN_SPECTRUM_GRAPH), alone + 1);
    EXPECT_EQ(PlotsHolding(reference), 2);  // the spectrum and its reference

    Measure(MEASURE_CAPTURE, 77.25, 500.0);
    const std::vector<double> spectrum(ModuloDB, ModuloDB + 1024);
    std::vector<double> first;
    GetPlotYData(mainPanel, MAIN_SPECTRUM_GRAPH, 0, &first);
    EXPECT_TRUE(first == spectrum);  // the spectrum stays the first plot
    EXPECT_EQ(PlotsHolding(reference), 1);
    EXPECT_EQ(PlotsHolding(spectrum), 1);
    // The user's cursor still reads the spectrum, not the reference.
    ASSERT_EQ(UserMoveCursor(mainPanel, MAIN_SPECTRUM_GRAPH, 76), 0);
    double f = 0.0;
    GetCtrlVal(mainPanel, MAIN_PEAK_FREQ, &f);
    EXPECT_NEAR(f, 77.25 * dF, 0.1 * dF);
    int plot = -1, index = 0;
    GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, &plot, &index);
    EXPECT_EQ(index, 77);

    ClearReferenceTrace();
    EXPECT_EQ(PlotsHolding(reference), 0);
    Measure(MEASURE_LOOPBACK, 46.0, 990.52734375, 990.52734375);
    EXPECT_EQ(PlotsHolding(reference), 1);  // the spectrum alone
}

TEST_F(Bundle, ASavedMeasurementOpenedInAFreshProcessShowsTheSame) {
    const std::string dir = SaveLoopback("fresh");
    const std::string state = Dir("state.bin");
    const std::string command = std::string(RECORD_OPEN_DUMP) + " '" + dir + "' '" + state + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(ReadBytes(state) == ShownState::Read().Bytes());
}

}  // namespace
