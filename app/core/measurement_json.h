// The JSON form of a measurement, which the headless command prints and a saved measurement
// holds.
#pragma once

#include <QJsonObject>
#include <QString>
#include <string>
#include <vector>

#include "app/core/integrity.h"

// The last measurement (MeasuredKind, the buffers, Figures) as one JSON object: kind, tone_hz,
// sample_rate_hz, samples, peak, fundamental, harmonics, thd_db, thd_percent, thd_n_db,
// thd_n_percent, snr_db, noise_dbfs, dc_offset, loopback (null without a tone), underruns,
// overruns, devices, error (null or the text given), warnings (MeasurementWarnings as
// {code, text}; empty when clean). Figures that are not finite are null.
QJsonObject MeasurementJson(const QString &error = QString());

// Why the last measurement's figures may not hold although it was made: underruns and
// overruns of its transfers ("underruns", "overruns"), then CaptureWarnings. Empty when clean.
std::vector<MeasureWarning> MeasurementWarnings();

// Why the last device measurement did not give a whole capture, or "" when it did: the sound
// module's account of its transfers first, which names the step and the samples delivered,
// then the first sound call that failed.
std::string TransferError();

// "capture", "loopback", "file", or "none" for a MeasureKind.
const char *MeasureKindName(int kind);
