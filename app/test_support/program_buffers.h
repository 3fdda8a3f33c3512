// The program's measurement buffers and their results, cleared as at start-up, so that a
// test sees only what it puts there.
#pragma once

#include <cstring>

#include "app/Record.h"

inline void ClearBuffers() {
    std::memset(wave, 0, sizeof wave);
    std::memset(wave_out, 0, sizeof wave_out);
    std::memset(RealWave, 0, sizeof RealWave);
    std::memset(Modulo, 0, sizeof Modulo);
    std::memset(ModuloDB, 0, sizeof ModuloDB);
    Max = 0.0;
    dF = 0.0;
    WC = WindowConstants{0.0, 0.0};
}
