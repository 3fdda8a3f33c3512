#include "app/core/buffers.h"

// Zero-initialised as statics: before the first capture dF and WC are 0.0.
int16_t wave[kDefaultFormat.frames];
int16_t wave_out[ToneFrames(kDefaultFormat)];
double RealWave[kDefaultFormat.fftPoints];
double Modulo[SpectrumBins(kDefaultFormat)];
double ModuloDB[SpectrumBins(kDefaultFormat)];
double Max;
double dF;
WindowConstants WC;
