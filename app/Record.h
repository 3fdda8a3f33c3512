// The measurement program: its callbacks, entry point, panel handles, the main panel's
// control numbers, and (from the core) the measurement buffers. Declared here so that tests and scripts
// can drive the program in process.
#pragma once

#include <span>

#include "app/core/buffers.h"
#include "platform/toolkit/toolkit.h"

// Main panel control map.
inline constexpr int MAIN_SPECTRUM_GRAPH = 4;
inline constexpr int MAIN_PLAY_LED = 5;
inline constexpr int MAIN_RECORD_LED = 6;
inline constexpr int MAIN_WAVE_GRAPH = 7;
inline constexpr int MAIN_PEAK_FREQ = 8;   // Hz
inline constexpr int MAIN_PEAK_LEVEL = 9;  // dB relative to the spectrum's maximum
inline constexpr int MAIN_TONE_FREQ = 10;  // Hz
inline constexpr int MAIN_STATUS = 11;      // text: devices in use, last outcome or failure
inline constexpr int MAIN_PEAK_BUTTON = 12; // puts the spectrum cursor on the largest bin
inline constexpr int MAIN_PEAK_STATE = 13;  // text: what the peak readouts hold
inline constexpr int MAIN_FIGURES = 20;     // text: distortion, noise and loopback figures

extern int mainPanel;
extern int helpPanel;
extern int aboutPanel;

// Panel callbacks.
int Close(int panel, int event, void *callbackData, int eventData1, int eventData2);
int Quit(int panel, int event, void *callbackData, int eventData1, int eventData2);
// Menu callbacks.
void Exit(int menuBar, int menuItem, void *callbackData, int panel);
void Help(int menuBar, int menuItem, void *callbackData, int panel);
void About(int menuBar, int menuItem, void *callbackData, int panel);
// Control callbacks.
int Record(int panel, int control, int event, void *callbackData, int eventData1,
           int eventData2);
int Record_play(int panel, int control, int event, void *callbackData, int eventData1,
                int eventData2);
int Zoom(int panel, int control, int event, void *callbackData, int eventData1,
         int eventData2);
int Frequenza(int panel, int control, int event, void *callbackData, int eventData1,
              int eventData2);
// The spectrum cursor onto the largest bin, from a button (commit) or a menu item.
int GoToPeak(int panel, int control, int event, void *callbackData, int eventData1,
             int eventData2);
void GoToPeakMenu(int menuBar, int menuItem, void *callbackData, int panel);

// Displays.
void Plotta(void);
void PlottaSpettro(void);
void DisplayCursorPosition(void);
void CursorToPeak(void);

namespace record {
// The program's entry point, called by the start-up once the run-time is up.
int main(int argc, char *argv[]);
// Every callback the resource files may name.
std::span<const CallbackBinding> CallbackTable();
}  // namespace record
