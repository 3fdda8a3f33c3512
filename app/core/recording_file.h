// A recording read from a file (any that libsndfile reads) into the measurement's buffers.
#pragma once

#include <QString>
#include <string>

// Reads the first frames of the recording at path into wave and Capture. Returns "" or why the
// file cannot be used, naming it.
std::string ReadRecording(const QString &path);

// A recording's first frames (full-scale units) into Capture, and into wave as the readout's
// 16-bit samples (rounded, clipped at full scale), as a file read above puts them.
void SetRecording(const double *samples);
