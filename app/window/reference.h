#pragma once

// Reference trace: a copy of the spectrum in dB drawn after the spectrum plot, in another
// colour, until cleared. DrawReference redraws it after each new spectrum.
[[nodiscard]] int UseReference(void);
void ClearReferenceTrace(void);
void DrawReference(void);
bool HasReference(void);

// Menu callbacks.
void Reference(int menuBar, int menuItem, void *callbackData, int panel);
void ClearReference(int menuBar, int menuItem, void *callbackData, int panel);
