// Known answers: signals whose figures follow in closed form (a tone with given harmonics, a
// tone in white noise of a given level, a DC offset, a delayed, attenuated and drifting
// loopback tone, a bin-centred tone for the readout, digital silence), each measured as a
// recording is, and each figure read against the answer and its bound.
#pragma once

#include <QJsonObject>
#include <cmath>
#include <string>
#include <vector>

struct SelftestCheck {
    std::string signal;
    std::string figure;
    double expected;
    double read;   // NaN: the figure was not given
    double bound;  // holds when |read - expected| <= bound
    std::string unit;
    bool expectNone = false;  // the analysis must give no such figure
    bool Holds() const {
        if (expectNone) return std::isnan(read);
        return std::isfinite(read) && std::fabs(read - expected) <= bound;
    }
};

// Every check, in order. The measurement buffers hold the last signal's afterwards.
std::vector<SelftestCheck> SelftestChecks(void);

// A loopback at 1 kHz on the default devices: json gets "path" with the THD and noise of the
// path, of the test tone played (its 16-bit samples) and of the analysis on an exact tone.
// Returns "" or why the loopback failed.
std::string SelftestPathFloor(QJsonObject *json);
