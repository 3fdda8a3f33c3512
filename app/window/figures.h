// The window's distortion, noise and loopback figures: the text of the measurements group and
// the harmonics' markers on the spectrum graph.
#pragma once

#include <string>

// The group's text for the last measurement's Figures (several lines).
std::string FiguresText(void);
// Writes that text to MAIN_FIGURES and marks the harmonics on the spectrum graph. Called after
// the spectrum has been drawn, so that the markers come after its plot.
void ShowFigures(void);
