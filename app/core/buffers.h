// The measurement buffers: module-level, zero at start, of the default format's sizes.
#pragma once

#include <cstdint>

#include "analysis/analysis.h"
#include "app/core/format.h"

extern int16_t wave[kDefaultFormat.frames];              // last capture
extern int16_t wave_out[ToneFrames(kDefaultFormat)];     // last test tone
extern double RealWave[kDefaultFormat.fftPoints];        // analysis block, full-scale units
extern double Modulo[SpectrumBins(kDefaultFormat)];      // single-sided auto power spectrum
extern double ModuloDB[SpectrumBins(kDefaultFormat)];    // spectrum in dB relative to its largest bin
extern double Max;               // largest dB value before normalisation
extern double dF;                // bin spacing, Hz
extern WindowConstants WC;       // constants of the window last applied
