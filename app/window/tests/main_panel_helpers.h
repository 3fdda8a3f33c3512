// What the window's in-process tests read off the main panel and the reports they give it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "app/Record.h"
#include "app/test_support/runtime_once.h"
#include "audio/AudioDevices.h"
#include "platform/toolkit/inspect.h"

// The run-time started with no sound server in the runtime folder and a sound configuration
// whose default devices do not exist, and settings of the suite's own: set before the run-time
// and the sound layer start, since both read them once.
inline bool StartWithoutSound(const char *noServerDir, const char *noDeviceConfig,
                              const char *configDir) {
    setenv("XDG_RUNTIME_DIR", noServerDir, 1);
    setenv("ALSA_CONFIG_PATH", noDeviceConfig, 1);
    UsePrivateSettings(configDir);
    return StartRuntimeOnce();
}

inline bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A transfer of that many samples that delivered them all.
inline AudioOutcome Complete(int samples) {
    AudioOutcome o{};
    o.made = 1;
    o.complete = 1;
    o.requested = samples;
    o.delivered = samples;
    return o;
}

// A control's number (NaN when it has none) and its text as shown.
inline double CtrlNumber(int control) {
    double value = std::numeric_limits<double>::quiet_NaN();
    GetCtrlVal(mainPanel, control, &value);
    return value;
}
inline std::string ShownText(int control) {
    std::string text;
    GetCtrlText(mainPanel, control, &text);
    return text;
}

inline int SpectrumCursor() {
    int plot = -1;
    int index = -99;
    GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, &plot, &index);
    return index;
}
// Without a plot (after digital silence) the cursor cannot move: it must stand there already.
inline void PlaceSpectrumCursor(int index) {
    int plot = -1;
    int unused = 0;
    GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, &plot, &unused);
    if (plot >= 0) SetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, plot, index);
    ASSERT_EQ(SpectrumCursor(), index);
}
