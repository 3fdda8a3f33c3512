// "record report" as a process: the test signal written, a recording of it analysed into a
// report folder, and what it refuses. No display, no sound device; the live run needs the
// private loopback server.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QJsonArray>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/test_support/measure_helpers.h"

namespace {

namespace fs = std::filesystem;

fs::path Folder(const char *name) {
    const fs::path p = fs::path(RECORD_TEST_OUTPUT) / "report" / name;
    fs::remove_all(p);
    fs::create_directories(p.parent_path());
    return p;
}

QString Q(const fs::path &p) { return QString::fromStdString(p.string()); }

// Each test writes its own: ctest runs them side by side.
fs::path Stimulus(const char *name) {
    const fs::path p = Folder(name);
    const MeasureRun run = RunCommand("report", {"--stimulus", Q(p)});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    return p;
}

TEST(ReportFile, ARecordingOfTheTestSignalGivesEveryFigureAndEveryFile) {
    const fs::path dir = Folder("from-recording");
    const MeasureRun run =
        RunCommand("report", {"--recording", Q(Stimulus("stimulus-whole.wav")), Q(dir), "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_TRUE(run.jsonParsed);
    const QJsonObject &j = run.json;
    for (const char *key : {"format", "response", "flatness_db", "noise_dbfs", "noise_dbfs_a",
                            "dynamic_range_db", "thd_db", "thd_n_db", "thd_vs_frequency",
                            "sweep_harmonics", "imd_smpte_percent", "imd_smpte_db", "imd_ccif_db",
                            "crosstalk", "balance_db", "loopback", "warnings", "method", "error",
                            "devices", "time"}) {
        EXPECT_TRUE(j.contains(key)) << key;
    }
    EXPECT_TRUE(j.value("error").isNull());
    EXPECT_LE(j.value("flatness_db").toDouble(1.0), 0.01);
    // The 16-bit test signal itself: its THD+N at -1 dBFS is its rounding noise.
    EXPECT_NEAR(j.value("thd_n_db").toDouble(), -97.4, 1.0);
    for (const char *file : {"report.json", "report.html", "response.svg", "phase.svg", "thd.svg",
                             "harmonics.svg", "noise.svg", "imd.svg", "stimulus.wav", "recording.wav"}) {
        EXPECT_TRUE(fs::is_regular_file(dir / file)) << file;
    }
    std::ifstream html(dir / "report.html");
    const std::string page((std::istreambuf_iterator<char>(html)), std::istreambuf_iterator<char>());
    EXPECT_NE(page.find("<svg"), std::string::npos);
    // It loads nothing: no source or link outside the page.
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("href="), std::string::npos);
}

TEST(ReportFile, WhatCannotBeReportedIsRefusedAndNothingWritten) {
    const fs::path stimulus = Stimulus("stimulus-refused.wav");
    // A folder that already holds something is never written into.
    const fs::path full = Folder("full");
    fs::create_directories(full);
    std::ofstream(full / "keep.txt") << "mine";
    // Silence where the test signal should be.
    const fs::path silence = Folder("silence.wav");
    {
        SF_INFO info = {};
        info.channels = 1;
        info.samplerate = 44100;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE *f = sf_open(silence.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        std::vector<short> zeros(44100 * 30, 0);
        sf_writef_short(f, zeros.data(), static_cast<sf_count_t>(zeros.size()));
        sf_close(f);
    }
    struct Row {
        const char *name;
        QStringList args;
        int exit;
        const char *says;
    } rows[] = {
        {"no folder", {"--recording", Q(stimulus)}, 64, "give the folder"},
        {"two folders", {"a", "b"}, 64, "unexpected argument"},
        {"a stimulus and a folder", {"--stimulus", "x.wav", "dir"}, 64, "--stimulus writes"},
        {"a folder that holds something", {"--recording", Q(stimulus), Q(full)}, 2, "not an empty folder"},
        {"a recording without the signal", {"--recording", Q(silence), Q(Folder("none"))}, 2, "marker"},
        {"a recording that is not there", {"--recording", "/nonexistent.wav", Q(Folder("none2"))}, 2, "is missing"},
        {"a FIFO as the recording", {"--recording", "/dev/stdin", Q(Folder("none3"))}, 2, "not a regular file"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const MeasureRun run = RunCommand("report", row.args);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, row.exit);
        EXPECT_TRUE(run.err.contains(row.says)) << run.err.toStdString();
    }
    EXPECT_TRUE(fs::is_regular_file(full / "keep.txt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(full), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(Folder("none")));
}

}  // namespace
