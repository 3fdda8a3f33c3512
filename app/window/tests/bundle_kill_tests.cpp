// record measure --save --replace killed (SIGKILL) at random points while it replaces a saved
// measurement: the folder is there and whole after every kill, and the next save leaves
// nothing beside it or in it. RECORD_KILL_COUNT sets the number of kills (default 100).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/core/bundle_files.h"
#include "app/core/bundle_read.h"

// Two tests run the recorder's executable as a child process and judge it by its wait status, its
// stderr and the files it leaves. The kill test first makes the folder, times five replacing runs,
// and spreads its kills over the median of them; it then checks the folder after each kill and its
// surroundings once more after a last undisturbed save. The second test prepares one folder
// condition per row and compares exit code and message. Each test rebuilds its own directory below
// RECORD_TEST_ARTIFACTS, so neither depends on what an earlier run left.
extern char **environ;

namespace fs = std::filesystem;

namespace {

// A mono 16-bit WAV at 44 100 Hz of a tone of the given bin.
void WriteTone(const fs::path &path, int bin) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<int16_t> s(8192);
    // A whole number of cycles fits 2048 samples: bin 46 is 46 * 44100 / 2048 = 990.53 Hz, bin 93
    // is 2002.59 Hz. The peak of 16000 stays well inside the 16-bit range.
    for (int i = 0; i < 8192; i++) s[i] = static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * M_PI * bin * i / 2048.0)));
    EXPECT_EQ(sf_writef_short(f, s.data(), 8192), 8192);
    sf_close(f);
}

// record measure --input INPUT --save DIR --replace, its output to /dev/null (stderr to
// errors when given), as another user where asUser says so (setpriv).
pid_t StartSave(const fs::path &input, const fs::path &dir, const char *errors = nullptr, bool asNobody = false) {
    // Named copies, because argv keeps pointers into them until posix_spawn has returned.
    const std::string in = input.string(), out = dir.string();
    std::vector<const char *> argv;
    // setpriv executes the rest of the command in its own place, so the pid and the exit status
    // are still those of the program under test.
    if (asNobody) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const char *a : {RECORD_EXECUTABLE, "measure", "--input", in.c_str(), "--save", out.c_str(), "--replace"}) {
        argv.push_back(a);
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (errors) posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, errors, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, and takes argv[0] as a path
    // without searching PATH.
    const int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, const_cast<char **>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&quiet);
    return spawned == 0 ? pid : -1;
}

// Returns the raw wait status, not the exit code: 0 means a normal exit with code 0, while a death
// by signal is nonzero. Callers that need the code take it out with WEXITSTATUS.
int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Whether dir holds a whole measurement, read without putting anything right first.
bool Whole(const fs::path &dir, std::string *why) {
    bundle_files::Files files;
    for (const char *name : {bundle_files::kJsonName, bundle_files::kCaptureName, bundle_files::kSpectrumName,
                             bundle_files::kWaveformName}) {
        std::string error;
        if (!bundle_read::ReadRegularFile(QString::fromStdString((dir / name).string()), bundle_files::Budget(name),
                                          &files[name], &error)) {
            *why = std::string(name) + " " + error;
            return false;
        }
    }
    static bundle_files::Loaded b;
    // The object is static, so it is reset here to keep anything read after an earlier kill out of
    // this check.
    b = bundle_files::Loaded{};
    return bundle_files::CheckBundle(files, &b, why) == 0;
}

std::vector<std::string> Hidden(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().front() == '.') names.push_back(e.path().filename().string());
    }
    return names;
}

TEST(BundleKill, AKilledReplaceNeverLeavesTheFolderMissingOrHalfWritten) {
    const fs::path root = fs::path(RECORD_TEST_ARTIFACTS) / "kill";
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path inputs[2] = {root / "a.wav", root / "b.wav"};
    WriteTone(inputs[0], 46);
    WriteTone(inputs[1], 93);
    const fs::path dir = root / "measurement";
    // The folder has to exist before the timing and the kills, so that each of those runs is a
    // replacement.
    ASSERT_EQ(Wait(StartSave(inputs[0], dir)), 0);

    // How long a whole run takes, so that the kills fall over all of it, the save at its end most.
    std::vector<double> runs;
    for (int i = 0; i < 5; i++) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(Wait(StartSave(inputs[i % 2], dir)), 0);
        runs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    // The third of five sorted times is the median, so one slow run does not shift the range of
    // the kills.
    const double run = runs[2];  // µs

    const char *count = std::getenv("RECORD_KILL_COUNT");
    // Text that atoi cannot read gives 0 kills, and the check on leftBehind then fails.
    const int kills = count ? std::atoi(count) : 100;
    std::mt19937 random(20261225);
    // For a run of 100 ms the delays lie between 20 and 110 ms; those past the run's end let some
    // saves finish.
    std::uniform_real_distribution<double> at(0.2 * run, 1.1 * run);
    int leftBehind = 0, finished = 0;
    for (int k = 0; k < kills; k++) {
        const pid_t pid = StartSave(inputs[k % 2], dir);
        // Has to come before kill: a pid of -1 there would signal every process this user may
        // signal.
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(at(random))));
        // A child that has already ended keeps its pid until it is waited for, so the signal
        // cannot reach an unrelated process.
        kill(pid, SIGKILL);
        const int status = Wait(pid);
        if (WIFEXITED(status)) finished++;
        std::string why;
        ASSERT_TRUE(Whole(dir, &why)) << "after kill " << k << ": " << why;
        // Counts the kills after which a hidden entry stood beside the measurement, not the
        // entries themselves.
        if (!Hidden(root).empty()) leftBehind++;
    }
    std::printf("%d kills over %.0f ms runs: %d left a save's folder behind, %d runs had ended\n", kills,
                run / 1000.0, leftBehind, finished);
    // Without this the test could pass with every kill falling outside the save.
    EXPECT_GT(leftBehind, 0) << "no kill fell within a save";

    ASSERT_EQ(Wait(StartSave(inputs[0], dir)), 0);
    EXPECT_EQ(Hidden(root), std::vector<std::string>{});
    EXPECT_EQ(Hidden(dir), std::vector<std::string>{});
    std::string why;
    EXPECT_TRUE(Whole(dir, &why)) << why;
}

// A save that cannot be made says why, in the words of its real cause; nothing is written.
TEST(BundleCommand, EveryFailureToSaveNamesItsRealCause) {
    const fs::path root = fs::path(RECORD_TEST_ARTIFACTS) / "causes";
    fs::remove_all(root);
    fs::create_directories(root);
    // The unprivileged child needs write access here too, since a save puts its hidden folder
    // beside the target.
    fs::permissions(root, fs::perms::all);
    const fs::path input = root / "tone.wav";
    WriteTone(input, 46);
    // Permissions hold for the program only when it is not run by root.
    const bool asNobody = geteuid() == 0;
    struct Row {
        const char *fault;
        const char *dir;
        void (*before)(const fs::path &dir);
        int exit;
        const char *message;
    };
    const Row rows[] = {
        {"a read-only empty folder", "read-only", [](const fs::path &d) {
             fs::create_directory(d);
             // The write bits go only after the folder is made; in the next row the parent must
             // likewise exist before it is closed.
             fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
         }, 2, "the folder cannot be written (Permission denied)"},
        {"a new folder in a read-only one", "read-only-parent/new", [](const fs::path &d) {
             fs::create_directory(d.parent_path());
             fs::permissions(d.parent_path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                                  fs::perms::others_exec);
         }, 2, "read-only-parent (Permission denied)"},
        {"a file where the folder's parent should be", "file/new",
         [](const fs::path &d) { std::ofstream(d.parent_path()) << "x"; }, 2, "is a file, not a folder"},
        {"a writable folder", "writable", [](const fs::path &d) {
             fs::create_directory(d);
             fs::permissions(d, fs::perms::all);
         }, 0, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault);
        const fs::path dir = root / row.dir;
        row.before(dir);
        // Kept in root rather than in dir, so that the error file does not alter the condition
        // under test.
        const fs::path errors = root / (std::string(row.fault) + ".err");
        const int status = Wait(StartSave(input, dir, errors.c_str(), asNobody));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), row.exit);
        std::ifstream in(errors);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An empty message is found at position 0, so the row that succeeds passes whatever stderr
        // holds.
        EXPECT_NE(text.find(row.message), std::string::npos) << text;
        // No row has a saved measurement to begin with, so a message that speaks of one would name
        // the wrong cause.
        EXPECT_EQ(text.find("earlier measurement"), std::string::npos) << text;
        if (row.exit != 0) {
            EXPECT_FALSE(fs::exists(dir / "measurement.json"));
        }
    }
}

}  // namespace
