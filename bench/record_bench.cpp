// How long a measurement command holds the window, against the sound it moves:
// Record captures 8192 samples (185.8 ms), Record_play plays 16384 (371.5 ms).
// Run on a loopback server: XDG_RUNTIME_DIR=<its folder> QT_QPA_PLATFORM=offscreen record_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/Record.h"
#include "audio/RecMacro.h"

namespace {

using Command = int (*)(int, int, int, void *, int, int);

double Seconds(Command command) {
    const auto start = std::chrono::steady_clock::now();
    command(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(const char *name, std::vector<double> seconds, double sound) {
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("%-12s %7.1f ms / %5.1f ms of sound = %.3f (%.3f .. %.3f)\n", name, median * 1e3,
                sound * 1e3, median / sound, seconds.front() / sound, seconds.back() / sound);
}

}  // namespace

int main(int argc, char *argv[]) {
    if (InitUserInterface(argc, argv, record::CallbackTable()) < 0) {
        return 1;
    }
    mainPanel = LoadPanel(0, "Record.uir", 1);
    if (mainPanel < 0) {
        return 1;
    }
    SetCtrlVal(mainPanel, MAIN_TONE_FREQ, 1000.0);
    const int runs = 9;
    // One of each first: the devices' first open costs more than the later ones.
    Record(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
    Record_play(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);

    // Taken in turn, so that both see the same state of the machine.
    std::vector<double> capture;
    std::vector<double> loopback;
    for (int r = 0; r < runs; r++) {
        capture.push_back(Seconds(&Record));
        loopback.push_back(Seconds(&Record_play));
    }
    std::printf("median (min .. max) of %d runs, taken in turn, errore %d\n", runs, errore);
    Report("Record", capture, 8192.0 / 44100.0);         // s of sound
    Report("Record_play", loopback, 16384.0 / 44100.0);  // s of sound

    // What the readout shows for the last loopback with the cursor on the tone's bin.
    int plot = 0;
    int bin = 0;
    GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, &plot, &bin);
    SetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, plot, 46);
    DisplayCursorPosition();
    double frequency = 0.0;  // Hz
    double level = 0.0;      // dB
    GetCtrlVal(mainPanel, MAIN_PEAK_FREQ, &frequency);
    GetCtrlVal(mainPanel, MAIN_PEAK_LEVEL, &level);
    GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, &plot, &bin);
    std::printf("readout at bin 46: %.6f Hz, %.6f dB, cursor on bin %d\n", frequency, level, bin);
    return 0;
}
