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

double MedianSeconds(Command command, int runs) {
    std::vector<double> seconds;
    for (int r = 0; r < runs; r++) {
        const auto start = std::chrono::steady_clock::now();
        command(mainPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
        const auto end = std::chrono::steady_clock::now();
        seconds.push_back(std::chrono::duration<double>(end - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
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

    const double capture = MedianSeconds(&Record, runs);
    const double loopback = MedianSeconds(&Record_play, runs);
    const double captureSound = 8192.0 / 44100.0;    // s
    const double loopbackSound = 16384.0 / 44100.0;  // s
    std::printf("median of %d runs, errore %d\n", runs, errore);
    std::printf("Record       %7.1f ms / %5.1f ms of sound = %.3f\n", capture * 1e3,
                captureSound * 1e3, capture / captureSound);
    std::printf("Record_play  %7.1f ms / %5.1f ms of sound = %.3f\n", loopback * 1e3,
                loopbackSound * 1e3, loopback / loopbackSound);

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
