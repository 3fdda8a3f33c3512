// The headless measurement command and the JSON form of a measurement, which the command
// prints and a saved measurement holds.
#pragma once

#include <QJsonObject>
#include <QString>

// Exit codes of the command.
inline constexpr int MEASURE_EXIT_OK = 0;
inline constexpr int MEASURE_EXIT_FAILED = 2;     // a device or input error
inline constexpr int MEASURE_EXIT_USAGE = 64;     // bad arguments

// The last measurement (MeasuredKind, the buffers, Figures) as one JSON object: kind, tone_hz,
// sample_rate_hz, samples, peak, fundamental, harmonics, thd_db, thd_percent, thd_n_db,
// thd_n_percent, snr_db, noise_dbfs, dc_offset, loopback (null without a tone), underruns,
// overruns, devices, error (null or the text given). Figures that are not finite are null.
QJsonObject MeasurementJson(const QString &error = QString());
