// One measurement path for both front ends: the window's commands and the headless command
// run the capture and the loopback through these functions, which fill the measurement
// buffers (wave, wave_out, RealWave, Modulo, dF, WC, ModuloDB, Max) step for step. What a front
// end shows between the steps it says through MeasureSteps.
#pragma once

// Called at fixed points of a measurement; a null member is skipped.
struct MeasureSteps {
    void (*toneSnapped)(double frequency);  // Hz, the bin centre the tone was snapped to
    void (*playLed)(int on);                // 1 before the playback, 0 after it
    void (*recordLed)(int on);              // 1 once the capture runs, 0 after it
    void (*blockReady)(void);               // RealWave converted, not yet windowed
    void (*spectrumReady)(void);            // Modulo, dF, WC, ModuloDB and Max filled
};

// Captures 8192 samples into wave and analyses its last 2048 (divisor 32768).
void MeasureCapture(const MeasureSteps &steps);
// Snaps requestedHz to a bin centre, synthesises the tone into wave_out, plays it while
// capturing, and analyses the capture (divisor 32700). Returns the tone's bin k; the tone
// played is k * 44100 / 2048 Hz.
int MeasureLoopback(double requestedHz, const MeasureSteps &steps);
// Analyses wave as a capture already in the buffer (a file read into it): the same chain as
// MeasureCapture after its device steps, with the given divisor.
void MeasureAnalyse(double divisor, const MeasureSteps &steps);

// The tone's bin for a frequency, truncated toward zero; 0 where the bin does not fit an int.
int ToneBin(double frequency);
// The frequency of bin k of the 2048-point spectrum (Hz).
double BinFrequency(int k);

// ModuloDB and Max from Modulo: dB relative to the largest bin, -100000 dB for a bin without
// power; the same figures the spectrum display shows.
void SpectrumInDB(void);
