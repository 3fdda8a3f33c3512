// The program's frame: loading the three panels, the event loop, and the callbacks that show,
// hide and quit.
#include <QCoreApplication>

#include "app/Record.h"
#include "app/window/bundle_window.h"
#include "app/window/displays.h"
#include "app/window/status.h"
#include "audio/AudioDevices.h"

int mainPanel;
int helpPanel;
int aboutPanel;

int Close(int, int event, void *, int, int) {
    if (event == EVENT_CLOSE) QuitUserInterface(0);
    return 0;
}

int Quit(int panel, int event, void *, int, int) {
    if (event == EVENT_CLOSE) HidePanel(panel);
    return 0;
}

void Exit(int, int, void *, int) { QuitUserInterface(0); }

void Help(int, int, void *, int) { DisplayPanel(helpPanel); }

void About(int, int, void *, int) { DisplayPanel(aboutPanel); }

namespace {

// Whether the command line names a measurement to open, as OpenAtStart reads it: the
// run-time's own options (-platform …) are out of the application's list by now.
bool NamesAFolder(int argc) {
    return QCoreApplication::instance() ? QCoreApplication::arguments().size() > 1 : argc > 1;
}

}  // namespace

namespace record {

int main(int argc, char *argv[]) {
    // The audio host is set up on a thread of its own once the window is up: started now, its
    // probing of every sound library would compete with the first frame.
    PostDeferredCall([](void *) { AudioStartHost(); }, nullptr);
    // Each handle is stored before it is tested; the first panel that fails ends the program.
    mainPanel = LoadPanel(0, "Record.uir", 1);
    if (mainPanel < 0) return -1;
    helpPanel = LoadPanel(0, "help.uir", 1);
    if (helpPanel < 0) return -1;
    aboutPanel = LoadPanel(0, "about.uir", 1);
    if (aboutPanel < 0) return -1;

    StatusStart();
    FollowPeakStart();
    // The device lists take about a tenth of a second from the audio host: after the first
    // frames, and in any case before the first command the user gives.
    PostDeferredCall([](void *) { StatusFindDevices(); }, nullptr);
    // A saved measurement named on the command line; one that cannot be opened ends the program.
    if (OpenAtStart(argc, argv) != 0) return 2;
    DisplayPanel(mainPanel);
    // On a plain start only: a measurement asked for by name is what the user came to see.
    if (!NamesAFolder(argc)) DisplayPanel(aboutPanel);  // in front of the main panel
    RunUserInterface();
    return 0;
}

}  // namespace record
