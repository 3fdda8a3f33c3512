// A report as files: report.json, report.html (one page that opens in a browser with no
// network: the plots as inline SVG and a table of the figures), the plots as SVG files, and
// the test signal (16-bit, as played) and the recording (32-bit float) as WAV.
#pragma once

#include <QJsonObject>
#include <QString>
#include <string>
#include <vector>

// One plot as an SVG document: lines through (x, y) points, a log-frequency axis where logX.
struct PlotSeries {
    QString name;
    QString color;  // an SVG colour
    std::vector<double> x, y;
};
QString PlotSvg(const QString &title, const QString &xLabel, const QString &yLabel, bool logX,
                const std::vector<PlotSeries> &series);

// The report's page for report.json's object.
QString ReportHtml(const QJsonObject &report);

// Writes every file of the report into dir, which must be missing or empty: into a new
// sibling folder first, renamed into place once it is whole, so that dir never holds half a
// report. rate: the WAV files'. Returns "" or why nothing was written.
std::string WriteReport(const QString &dir, const QJsonObject &report,
                        const std::vector<double> &stimulus, const std::vector<double> &recording,
                        int rate);

// A mono WAV of samples in full-scale units: 16-bit (rounded, clipped) or 32-bit float;
// "" or why not.
std::string WriteWav(const QString &path, const std::vector<double> &samples, int rate, bool asFloat);
// The first channel of any file libsndfile reads, at full scale; "" or why not. rate gets the
// file's.
std::string ReadWavMono(const QString &path, std::vector<double> *samples, int *rate);
