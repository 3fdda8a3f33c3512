#include "app/Record.h"

// Zero-initialised as statics: before the first capture dF and WC are 0.0.
int16_t wave[8192];
int16_t wave_out[16384];
double RealWave[2048];
double Modulo[1024];
double ModuloDB[1024];
double Max;
double dF;
WindowConstants WC;
