/*
 * Turns a finished report object into six SVG plots, an HTML page and a folder of files, and reads
 * and writes the mono recordings that go with it. MakePlots takes arrays out of the JSON and hands
 * them to PlotSvg; both ReportHtml and WriteReport start from its result, so the page and the
 * separate .svg files show the same drawings. WriteReport builds everything in a temporary folder
 * beside the target and renames it into place as its last step. Values missing from the JSON
 * become dashes or gaps, not errors. The functions that touch the disk return an empty string on
 * success and otherwise the reason.
 */
#include "app/core/report_files.h"

#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "app/core/bundle_read.h"

namespace {

// Pixels. The margins leave a plot area of 760 - 64 - 16 = 680 by 300 - 28 - 42 = 230; title and
// legend sit in the top margin, tick and axis labels in the left and bottom ones.
constexpr double kWidth = 760, kHeight = 300;
constexpr double kLeft = 64, kRight = 16, kTop = 28, kBottom = 42;
// 2^26 = 67108864 frames, about 23 minutes at 48 kHz.
constexpr sf_count_t kMaxFrames = sf_count_t{1} << 26;
// Two channels of 64-bit samples of the longest recording read, and a header.
constexpr std::int64_t kMaxRecordingBytes = std::int64_t{1} << 30;

QString Num(double v, int decimals = 2) { return QString::number(v, 'f', decimals); }

QString Escape(const QString &s) { return s.toHtmlEscaped(); }

// Ticks for a linear axis: about six at 1, 2 or 5 times a power of ten.
std::vector<double> LinearTicks(double lo, double hi) {
    // For 0 to 100, raw is 16.7 and mag 10; 10 is too small, so the step becomes 20 and the ticks
    // 0, 20, up to 100. hi must be above lo: equal ends make the step zero and give no ticks.
    const double raw = (hi - lo) / 6.0;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * mag;
        if (step >= raw) break;
    }
    std::vector<double> t;
    // Starts at the first multiple of step not below lo. The tolerance keeps the last tick when
    // repeated addition lands a rounding error above hi.
    for (double v = std::ceil(lo / step) * step; v <= hi + 1e-9 * step; v += step) t.push_back(v);
    return t;
}

// 500 gives "500" and 2000 gives "2k".
QString Label(double hz) {
    if (hz >= 1000.0) return QString::number(hz / 1000.0) + "k";
    return QString::number(hz);
}

// Entries that are not numbers, such as null, become NaN instead of being dropped, so each index
// still pairs with the same frequency and PlotSvg can break the trace there.
std::vector<double> ToVector(const QJsonArray &a) {
    std::vector<double> v;
    for (const QJsonValue x : a) v.push_back(x.isDouble() ? x.toDouble() : NAN);
    return v;
}

// An absent key and a null both come out as a dash without a unit, so a report lacking some
// figures can still be shown.
QString Figure(const QJsonValue &v, const char *unit, int decimals = 2) {
    if (!v.isDouble()) return "–";
    return Num(v.toDouble(), decimals) + " " + unit;
}

std::string RemoveTree(const QString &dir) {
    QDir d(dir);
    return d.removeRecursively() ? std::string() : "cannot remove " + dir.toStdString();
}

}  // namespace

// Makes two passes over the points: the first finds the range that both axes are scaled to, the
// second draws the traces. In between come the frame, the grid and the labels, so the traces lie
// on top of them.
QString PlotSvg(const QString &title, const QString &xLabel, const QString &yLabel, bool logX,
                const std::vector<PlotSeries> &series) {
    // Inverted limits, so the first usable point sets both ends. If there is none, x1 stays below
    // x0 and the "no data" branch is taken.
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (const PlotSeries &s : series) {
        for (size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
            // The drawing loop below skips points by this same test. The two must agree, or a
            // point that was not counted here would be drawn outside the frame or sent through the
            // logarithm of zero.
            if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i]) || (logX && s.x[i] <= 0.0)) continue;
            x0 = std::min(x0, s.x[i]);
            x1 = std::max(x1, s.x[i]);
            y0 = std::min(y0, s.y[i]);
            y1 = std::max(y1, s.y[i]);
        }
    }
    QString svg;
    svg += QString("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                   "viewBox=\"0 0 %1 %2\" font-family=\"sans-serif\" font-size=\"11\">\n")
               .arg(kWidth).arg(kHeight);
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    // In these chains the free text is the last argument, so a "%1" inside a title or name is not
    // replaced by a later arg call.
    svg += QString("<text x=\"%1\" y=\"18\" font-size=\"13\" font-weight=\"bold\">%2</text>\n")
               .arg(kLeft).arg(Escape(title));
    // Also true for a single point or for points that share one x, where px would divide by zero.
    if (!(x1 > x0)) {
        svg += QString("<text x=\"%1\" y=\"%2\">no data</text>\n</svg>\n").arg(kWidth / 2).arg(kHeight / 2);
        return svg;
    }
    // A flat trace gets a span of its own, so that it is drawn as a line mid-plot.
    if (!(y1 - y0 > 1e-3)) {
        y0 -= 0.5;
        y1 += 0.5;
    } else {
        // Five per cent of the span on each side keeps the trace off the frame: -60 to 0 becomes
        // -63 to 3.
        const double pad = 0.05 * (y1 - y0);
        y0 -= pad;
        y1 += pad;
    }
    const double w = kWidth - kLeft - kRight, h = kHeight - kTop - kBottom;
    auto px = [&](double x) {
        // With a log axis from 20 to 20000, 200 is one decade of three, so r = 1/3 and the point
        // lies at 64 + 226.7 = 290.7.
        const double r = logX ? std::log10(x / x0) / std::log10(x1 / x0) : (x - x0) / (x1 - x0);
        return kLeft + r * w;
    };
    // SVG's y grows downwards, so the largest value, y1, maps to the top edge.
    auto py = [&](double y) { return kTop + (y1 - y) / (y1 - y0) * h; };
    svg += QString("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"none\" stroke=\"#888\"/>\n")
               .arg(kLeft).arg(kTop).arg(w).arg(h);
    std::vector<double> xt;
    if (logX) {
        // Starts at the power of ten at or below x0, and the inner test drops ticks outside the
        // range. For 20 to 20000 it starts at 10, skips that, and yields 20, 50, 100 and so on up
        // to 20000.
        for (double d = std::pow(10.0, std::floor(std::log10(x0))); d <= x1; d *= 10.0) {
            for (double m : {1.0, 2.0, 5.0}) {
                if (d * m >= x0 && d * m <= x1) xt.push_back(d * m);
            }
        }
    } else {
        xt = LinearTicks(x0, x1);
    }
    for (double t : xt) {
        svg += QString("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"#ddd\"/>"
                       "<text x=\"%1\" y=\"%4\" text-anchor=\"middle\">%5</text>\n")
                   .arg(Num(px(t), 1)).arg(kTop).arg(kTop + h).arg(kTop + h + 14)
                   .arg(logX ? Label(t) : QString::number(t));
    }
    for (double t : LinearTicks(y0, y1)) {
        svg += QString("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#ddd\"/>"
                       "<text x=\"%4\" y=\"%5\" text-anchor=\"end\">%6</text>\n")
                   .arg(kLeft).arg(Num(py(t), 1)).arg(kLeft + w).arg(kLeft - 4)
                   .arg(Num(py(t) + 4, 1)).arg(QString::number(t));
    }
    svg += QString("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">%3</text>\n")
               .arg(kLeft + w / 2).arg(kHeight - 6).arg(Escape(xLabel));
    svg += QString("<text x=\"14\" y=\"%1\" text-anchor=\"middle\" transform=\"rotate(-90 14 %1)\">%2</text>\n")
               .arg(kTop + h / 2).arg(Escape(yLabel));
    // The legend is laid out from the right edge leftwards, so the series are walked backwards to
    // read in their given order. This also paints the first series last, on top of the others.
    double legend = kLeft + w;
    for (auto it = series.rbegin(); it != series.rend(); ++it) {
        const PlotSeries &s = *it;
        // Room for a 16-pixel line sample, gaps, and an estimated 8 pixels a character. For H2 and
        // H3 each entry takes 40, so from 744 H3 starts at 704 and H2 at 664.
        legend -= 8.0 * s.name.size() + 24.0;
        svg += QString("<line x1=\"%1\" y1=\"14\" x2=\"%2\" y2=\"14\" stroke=\"%3\" stroke-width=\"2\"/>"
                       "<text x=\"%4\" y=\"18\">%5</text>\n")
                   .arg(legend).arg(legend + 16).arg(s.color).arg(legend + 20).arg(Escape(s.name));
        QString path;
        // False at the start and after each unusable point, so the next one begins with a move
        // ("M") and the gap is not bridged by a line. A lone point between two gaps therefore
        // leaves no mark.
        bool pen = false;
        for (size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
            if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i]) || (logX && s.x[i] <= 0.0)) {
                pen = false;
                continue;
            }
            path += QString("%1%2,%3 ").arg(pen ? "L" : "M").arg(Num(px(s.x[i]), 1)).arg(Num(py(s.y[i]), 1));
            pen = true;
        }
        svg += QString("<path d=\"%1\" fill=\"none\" stroke=\"%2\" stroke-width=\"1.5\"/>\n")
                   .arg(path.trimmed()).arg(s.color);
    }
    svg += "</svg>\n";
    return svg;
}

namespace {

struct Plots {
    QString response, phase, thd, harmonics, noise, imd;
};

// Absent keys read as empty objects and arrays, so a report that holds only an error still yields
// six valid drawings, each saying "no data".
Plots MakePlots(const QJsonObject &r) {
    Plots p;
    const QJsonObject response = r.value("response").toObject();
    const std::vector<double> f = ToVector(response.value("frequency_hz").toArray());
    p.response = PlotSvg("Frequency response", "Hz", "dB re 1 kHz", true,
                         {{"magnitude", "#c0392b", f, ToVector(response.value("magnitude_db").toArray())}});
    p.phase = PlotSvg("Phase after the delay", "Hz", "degrees", true,
                      {{"phase", "#2c3e50", f, ToVector(response.value("phase_deg").toArray())}});
    std::vector<double> sf, st;
    for (const QJsonValue s : r.value("thd_vs_frequency").toArray()) {
        sf.push_back(s.toObject().value("frequency_hz").toDouble());
        const QJsonValue t = s.toObject().value("thd_db");
        // A THD of -299 dB or lower is turned into a gap like a missing one; drawn, it would
        // stretch the axis and flatten the rest of the trace.
        st.push_back(t.isDouble() && t.toDouble() > -299.0 ? t.toDouble() : NAN);
    }
    p.thd = PlotSvg("THD against frequency (stepped sines)", "Hz", "dB", true, {{"THD", "#8e44ad", sf, st}});
    const QJsonObject sh = r.value("sweep_harmonics").toObject();
    const std::vector<double> hf = ToVector(sh.value("frequency_hz").toArray());
    p.harmonics = PlotSvg("Harmonics against frequency (sweep)", "Hz", "dB re fundamental", true,
                          {{"H2", "#27ae60", hf, ToVector(sh.value("h2_db").toArray())},
                           {"H3", "#d35400", hf, ToVector(sh.value("h3_db").toArray())}});
    const QJsonObject spectra = r.value("spectra").toObject();
    auto spectrum = [&spectra](const char *key, const char *name, const char *color) {
        const QJsonObject s = spectra.value(key).toObject();
        return PlotSeries{name, color, ToVector(s.value("frequency_hz").toArray()),
                          ToVector(s.value("level_dbfs").toArray())};
    };
    p.noise = PlotSvg("Noise spectrum (silence)", "Hz", "dBFS per bin", true,
                      {spectrum("noise", "noise", "#7f8c8d")});
    p.imd = PlotSvg("Intermodulation spectra", "Hz", "dBFS per bin", true,
                    {spectrum("smpte", "SMPTE 60 Hz + 7 kHz", "#2980b9"),
                     spectrum("ccif", "CCIF 19 + 20 kHz", "#c0392b")});
    return p;
}

}  // namespace

// The drawings are placed inline, so the page needs no other file beside it. An error or a warning
// is added above the table, which is written in any case.
QString ReportHtml(const QJsonObject &r) {
    const Plots p = MakePlots(r);
    const QJsonObject loop = r.value("loopback").toObject();
    const QJsonObject method = r.value("method").toObject();
    struct Row {
        const char *figure;
        QString value;
        QString how;
    };
    // Values stay unescaped here because the row loop escapes them; the "< " that marks a THD
    // below the noise would otherwise be escaped twice.
    const std::vector<Row> rows = {
        {"Flatness, 20 Hz – 20 kHz", Figure(r.value("flatness_db"), "dB", 3), method.value("response").toString()},
        {"Noise", Figure(r.value("noise_dbfs"), "dBFS"), method.value("noise").toString()},
        {"Noise, A-weighted", Figure(r.value("noise_dbfs_a"), "dBFS"), method.value("noise").toString()},
        {"Dynamic range", Figure(r.value("dynamic_range_db"), "dB"), method.value("dynamic_range").toString()},
        {"THD at −1 dBFS",
         (r.value("thd_below_noise").toBool() ? "< " : "") + Figure(r.value("thd_db"), "dB"),
         method.value("thd").toString()},
        {"THD+N at −1 dBFS", Figure(r.value("thd_n_db"), "dB"), method.value("thd").toString()},
        {"IMD SMPTE", Figure(r.value("imd_smpte_percent"), "%", 4) + " (" + Figure(r.value("imd_smpte_db"), "dB") + ")",
         method.value("imd_smpte").toString()},
        {"IMD CCIF", Figure(r.value("imd_ccif_db"), "dB"), method.value("imd_ccif").toString()},
        {"Gain", Figure(loop.value("gain_db"), "dB", 4), ""},
        {"Delay", Figure(loop.value("delay_ms"), "ms", 3), "the first marker's arrival"},
        {"Clock drift", Figure(loop.value("drift_ppm"), "ppm", 2), "the two markers' distance"},
    };
    QString html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                   "<title>Sound card report</title><style>"
                   "body{font-family:sans-serif;margin:24px;color:#222;max-width:800px}"
                   "table{border-collapse:collapse;margin:12px 0}td,th{border:1px solid #ccc;padding:4px 8px;text-align:left}"
                   "td.v{text-align:right;white-space:nowrap}.warn{background:#fdecea;border:1px solid #e74c3c;padding:8px}"
                   "figure{margin:16px 0}</style></head><body>\n<h1>Sound card report</h1>\n";
    const QJsonObject format = r.value("format").toObject();
    // The max keeps a missing rate, read as 0, from dividing by zero. 96000 frames at 48000 Hz
    // give "2.00".
    html += QString("<p>%1 Hz, %2 channel(s); test signal %3 s. Made %4.</p>\n")
                .arg(format.value("sample_rate_hz").toInt())
                .arg(format.value("channels").toInt())
                .arg(Num(format.value("frames").toDouble() / std::max(1, format.value("sample_rate_hz").toInt()), 2))
                .arg(Escape(r.value("time").toString()));
    if (r.value("error").isString()) {
        html += "<p class=\"warn\">No figures: " + Escape(r.value("error").toString()) + "</p>\n";
    }
    for (const QJsonValue w : r.value("warnings").toArray()) {
        html += "<p class=\"warn\">" + Escape(w.toObject().value("text").toString()) + "</p>\n";
    }
    html += "<table><tr><th>Figure</th><th>Value</th><th>Method</th></tr>\n";
    for (const Row &row : rows) {
        // Passing all three strings in one arg call replaces the markers in a single pass, so a
        // per cent sign in a value or method text is left alone.
        html += QString("<tr><td>%1</td><td class=\"v\">%2</td><td>%3</td></tr>\n")
                    .arg(QString::fromUtf8(row.figure), Escape(row.value), Escape(row.how));
    }
    html += "</table>\n";
    // Inserted as markup, without Escape: PlotSvg has already escaped the titles, labels and names
    // inside.
    for (const QString &svg : {p.response, p.phase, p.thd, p.harmonics, p.noise, p.imd}) {
        html += "<figure>" + svg + "</figure>\n";
    }
    html += "</body></html>\n";
    return html;
}

// Writes one channel. The float form keeps samples beyond full scale, which the 16-bit form
// clamps.
std::string WriteWav(const QString &path, const std::vector<double> &samples, int rate, bool asFloat) {
    SF_INFO info = {};
    info.channels = 1;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | (asFloat ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    const QByteArray local = QFile::encodeName(path);
    std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> file(sf_open(local.constData(), SFM_WRITE, &info), sf_close);
    // Without a handle, sf_strerror(nullptr) is the way to get the reason for the failed open.
    if (!file) return "cannot write " + path.toStdString() + ": " + sf_strerror(nullptr);
    const sf_count_t n = static_cast<sf_count_t>(samples.size());
    sf_count_t written = 0;
    if (asFloat) {
        written = sf_writef_double(file.get(), samples.data(), n);
    } else {
        std::vector<short> pcm(samples.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            // 0.5 becomes 16384 and -1.0 becomes -32768, but 1.0 would be 32768, one more than a
            // short can hold, hence the clamp.
            const double s = std::nearbyint(samples[i] * 32768.0);
            pcm[i] = static_cast<short>(std::clamp(s, -32768.0, 32767.0));
        }
        written = sf_writef_short(file.get(), pcm.data(), n);
    }
    if (written != n) {
        return "cannot write " + path.toStdString() + ": " + sf_strerror(file.get());
    }
    return {};
}

// Keeps the first channel only. samples may already be resized and partly filled when a non-finite
// value ends the read, and rate is set only on success, so use neither unless the result is empty.
std::string ReadWavMono(const QString &path, std::vector<double> *samples, int *rate) {
    const std::string name = path.toStdString();
    // Only a regular file, within a budget: a FIFO or a device would be read without end.
    std::int64_t size = 0;
    std::string why;
    const int fd = bundle_read::OpenRegularFile(path, kMaxRecordingBytes, &size, &why);
    if (fd < 0) return name + " " + why;
    SF_INFO info = {};
    // SF_TRUE hands the descriptor to the sound file, so sf_close closes it too and it must not be
    // closed separately.
    std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> file(sf_open_fd(fd, SFM_READ, &info, SF_TRUE), sf_close);
    if (!file) return "cannot read " + name + " as a recording: " + sf_strerror(nullptr);
    // The count comes from the file's header, so it is checked before a buffer is sized from it.
    if (info.frames <= 0 || info.frames > kMaxFrames) {
        return name + " holds " + std::to_string(info.frames) + " frames; from 1 to " +
               std::to_string(kMaxFrames) + " can be read";
    }
    std::vector<double> all(static_cast<size_t>(info.frames) * info.channels);
    // A file cut short can deliver fewer frames than its header states; those that arrive are
    // used, and only none at all is an error.
    const sf_count_t got = sf_readf_double(file.get(), all.data(), info.frames);
    if (got <= 0) return name + ": no samples could be read";
    samples->resize(static_cast<size_t>(got));
    for (sf_count_t i = 0; i < got; ++i) {
        // Samples are interleaved, so in a stereo file frame 3 of the first channel is at index 6.
        const double v = all[static_cast<size_t>(i * info.channels)];
        if (!std::isfinite(v)) return name + " holds a sample that is not a number (frame " + std::to_string(i) + ")";
        (*samples)[static_cast<size_t>(i)] = v;
    }
    *rate = info.samplerate;
    return {};
}

// Until the final rename nothing of the report is in the target folder, so a failure on the way
// leaves no half-written report there.
std::string WriteReport(const QString &dir, const QJsonObject &report,
                        const std::vector<double> &stimulus, const std::vector<double> &recording,
                        int rate) {
    const QFileInfo target(dir);
    if (target.exists() && !(target.isDir() && QDir(dir).isEmpty())) {
        return dir.toStdString() + " exists and is not an empty folder: the report needs a new one";
    }
    const QString parent = target.absolutePath();
    if (!QDir().mkpath(parent)) return "cannot make the folder " + parent.toStdString();
    // A sibling of the target, so that the rename normally stays within one file system. For a
    // target "out" the name looks like ".out.writing-1a2b3c4d"; the random part keeps runs apart.
    const QString work = parent + "/." + target.fileName() + ".writing-" +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    // mkdir fails if the folder already exists, so what fail removes later is a folder this run
    // made.
    if (!QDir().mkdir(work)) return "cannot write into " + parent.toStdString();
    // Passes the original reason through and ignores the result of the removal, so a failed
    // clean-up does not hide the first cause.
    auto fail = [&work](const std::string &why) {
        RemoveTree(work);
        return why;
    };
    auto text = [&work](const char *name, const QByteArray &bytes) -> std::string {
        QSaveFile f(work + "/" + name);
        // QSaveFile puts the file under its own name only at commit, so a short write or a full
        // disk is caught here and not left as a truncated file.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
            return "cannot write " + std::string(name) + ": " + f.errorString().toStdString();
        }
        return {};
    };
    const Plots p = MakePlots(report);
    const std::pair<const char *, QByteArray> files[] = {
        {"report.json", QJsonDocument(report).toJson(QJsonDocument::Indented)},
        {"report.html", ReportHtml(report).toUtf8()},
        {"response.svg", p.response.toUtf8()},
        {"phase.svg", p.phase.toUtf8()},
        {"thd.svg", p.thd.toUtf8()},
        {"harmonics.svg", p.harmonics.toUtf8()},
        {"noise.svg", p.noise.toUtf8()},
        {"imd.svg", p.imd.toUtf8()},
    };
    for (const auto &[name, bytes] : files) {
        if (std::string why = text(name, bytes); !why.empty()) return fail(why);
    }
    // The stimulus is stored in 16 bits, the resolution the test signal is played at; the
    // recording below is stored as float, so it is not rounded to that grid.
    if (std::string why = WriteWav(work + "/stimulus.wav", stimulus, rate, false); !why.empty()) return fail(why);
    // An empty recording is not an error: recording.wav is simply left out.
    if (!recording.empty()) {
        if (std::string why = WriteWav(work + "/recording.wav", recording, rate, true); !why.empty()) return fail(why);
    }
    // An empty folder there is replaced whole; rename refuses anything else.
    if (target.exists()) QDir().rmdir(dir);
    // Both paths are absolute. If the move fails, the finished temporary folder is removed as
    // well.
    if (std::rename(QFile::encodeName(work).constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        return fail("cannot move the report into " + dir.toStdString());
    }
    return {};
}
