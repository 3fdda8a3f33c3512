/*
 * Builds a long one-channel test signal, plays and records it, and turns the recording into a JSON
 * report. MakeReportPlan fixes where every part lies, ReportStimulus renders the samples from that
 * plan, and RecordReportLive sends them through the sound device. AnalyseReport first calls Align,
 * which uses the markers at both ends to put the recording back on the signal's clock, and then
 * reads the parts at their planned positions. The plan is the link between these steps: the signal
 * and its analysis must use plans with the same layout, or the parts are looked for in the wrong
 * places.
 */
#include "app/core/report.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "analysis/align.h"
#include "analysis/analysis.h"
#include "analysis/distortion.h"
#include "analysis/imd.h"
#include "analysis/sweep.h"
#include "app/core/measurement_json.h"
#include "audio/AudioDevices.h"
#include "audio/RecMacro.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSweepStartHz = 5.0;
constexpr double kSweepEndShare = 0.48;    // of the rate
// Kept below the sweep's end so that the response is read where the sweep had energy: at 44.1 kHz
// the sweep runs to 21168 Hz and the response to 19845 Hz.
constexpr double kResponseEndShare = 0.45;  // of the rate: the response is given up to here
constexpr double kResponseStartHz = 10.0;
constexpr double kSweepAmplitude = 0.5;    // -6 dBFS
constexpr double kStepAmplitude = 0.5;     // the stepped sines at the sweep's level
constexpr double kLevelHz = 997.0;
// AnalyseReport recognises the -1 and -60 dBFS parts by their level, within 0.5 dB, so changing
// either value here needs the same change there.
constexpr double kLevelsDbfs[] = {-1.0, -20.0, -60.0};
constexpr double kTwoTonePeak = 0.8912509381337456;  // -1 dBFS, the two tones' peaks summed
constexpr double kBandLowHz = 20.0;
constexpr double kBandHighHz = 20000.0;
// Used three times in Align: for the shortest recording accepted, for the room left after the
// first marker, and for the window in which the closing marker is searched.
constexpr double kMaxClockOffset = 1e-3;   // 1000 ppm
constexpr double kMarkerAmplitude = 0.5;
// Stands in for the logarithm of zero, which JSON could not hold, and marks a harmonic with no
// reading.
constexpr double kFloorDb = -300.0;
// Third-octave centres, 20 Hz to 20 kHz (IEC 61260's nominal values).
constexpr double kThirdOctaves[] = {20,   25,   31.5, 40,   50,   63,    80,    100,   125,  160,  200,
                                    250,  315,  400,  500,  630,  800,   1000,  1250,  1600, 2000, 2500,
                                    3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};

// Frames for about seconds at the rate, as a power of two.
int PowerOfTwoFrames(double seconds, double rate) {
    // Takes the first power of two that reaches three quarters of the wanted length, so the result
    // lies between 0.75 and 1.5 times it. At 44.1 kHz, 0.37 s asks for 16317 frames, the threshold
    // is 12238 and the result 16384. The transforms below rely on the length being a power of two.
    int n = 1;
    while (n < seconds * rate * 0.75) n *= 2;
    return n;
}

// The frequency of the bin nearest hz for a part of frames frames.
double BinCentred(double hz, int frames, double rate) {
    // A tone with whole cycles in the part falls into one bin and does not leak into its
    // neighbours. For 1000 Hz in 16384 frames at 44.1 kHz the position is 371.52, rounded to bin
    // 372, which gives 1001.29 Hz.
    return std::round(hz * frames / rate) * rate / frames;
}

// For amplitude ratios, hence the factor 20: 0.5 gives about -6.02 dB. Zero, negative and NaN
// ratios fail the comparison and give the floor.
double Db(double ratio) { return ratio > 0.0 ? std::max(20.0 * std::log10(ratio), kFloorDb) : kFloorDb; }

QJsonValue Number(double v) { return std::isfinite(v) ? QJsonValue(v) : QJsonValue(); }

}  // namespace

// Lays the parts out one after another, with silence before the first and after each. The result
// depends on the format alone, marker included, so a plan made again for the same format matches a
// signal rendered earlier.
ReportPlan MakeReportPlan(const MeasureFormat &format) {
    ReportPlan plan;
    plan.format = format;
    const double rate = format.sampleRate;
    // Keeps gaps and markers at a similar duration for higher rates: 44100 and 48000 give 1, 96000
    // gives 2.
    const int scale = std::max(1, static_cast<int>(std::lround(rate / 44100.0)));
    const int tone = PowerOfTwoFrames(0.37, rate);   // 16384 at 44.1 kHz
    const int twoTone = 2 * tone;
    const int guard = tone / 8;                      // fades and the path's settling
    // The fade takes the outer half of a guard, so the tone runs at full level for the other half
    // before the analysed frames begin: 1024 frames each at 44.1 kHz.
    plan.fade = guard / 2;
    const int gap = 4096 * scale;
    const int markerFrames = 4096 * scale;
    int pos = gap;
    auto add = [&](int kind, int analysed, int lead, int tail, double f1, double f2, double a1,
                   double a2) {
        // lead and tail are frames that are played but lie outside the analysed stretch. At 44.1
        // kHz the first stepped sine starts at frame 163840, is analysed from 165888 (lead 2048)
        // and takes 20480 frames in all; the next part starts 4096 frames after its end.
        ReportPart p{kind, pos, lead + analysed + tail, pos + lead, analysed, f1, f2, a1, a2};
        plan.parts.push_back(p);
        pos += p.frames + gap;
    };
    // This marker must stay the first part and its twin below the last, because Align takes them
    // as parts.front() and parts.back().
    add(REPORT_MARKER, markerFrames, 0, 0, 0, 0, kMarkerAmplitude, 0);
    const int sweep = PowerOfTwoFrames(3.0, rate);  // 131072 at 44.1 kHz
    // The sweep's part ends with silence for the path's ringing to die in.
    add(REPORT_SWEEP, sweep, 0, 4 * gap, kSweepStartHz, kSweepEndShare * rate, kSweepAmplitude, 0);
    for (double hz : kThirdOctaves) {
        // Centres at or above half the rate cannot be played. At 32 kHz this drops 16000 and 20000
        // Hz.
        if (hz >= rate / 2.0) continue;
        add(REPORT_STEP, tone, guard, guard, BinCentred(hz, tone, rate), 0, kStepAmplitude, 0);
    }
    for (double dbfs : kLevelsDbfs) {
        // The level becomes a peak amplitude: -20 dBFS gives 0.1 and -60 dBFS gives 0.001.
        add(REPORT_LEVEL, tone, guard, guard, BinCentred(kLevelHz, tone, rate), 0,
            std::pow(10.0, dbfs / 20.0), 0);
    }
    // The shares 0.8 and 0.2 make the 4:1 ratio, and their sum keeps the joint peak at
    // kTwoTonePeak. The part is twice as long as a single tone's, which halves the bin spacing to
    // about 1.35 Hz at 44.1 kHz.
    add(REPORT_SMPTE, twoTone, guard, guard, BinCentred(60.0, twoTone, rate),
        BinCentred(7000.0, twoTone, rate), 0.8 * kTwoTonePeak, 0.2 * kTwoTonePeak);
    add(REPORT_CCIF, twoTone, guard, guard, BinCentred(19000.0, twoTone, rate),
        BinCentred(20000.0, twoTone, rate), 0.5 * kTwoTonePeak, 0.5 * kTwoTonePeak);
    add(REPORT_SILENCE, twoTone, guard, guard, 0, 0, 0, 0);
    add(REPORT_MARKER, markerFrames, 0, 0, 0, 0, kMarkerAmplitude, 0);
    plan.totalFrames = pos;

    plan.marker.resize(static_cast<size_t>(markerFrames));
    // The fixed start value makes the noise identical on each call, which the search in Align
    // depends on. The arithmetic wraps at 32 bits by design, and the shift drops the low bits,
    // which repeat quickly in this kind of generator. What remains is scaled to the range from
    // -0.5 up to, but not including, 0.5.
    uint32_t s = 0x5eed;
    for (double &v : plan.marker) {
        s = s * 1664525u + 1013904223u;
        v = kMarkerAmplitude * (2.0 * ((s >> 8) / 16777216.0) - 1.0);
    }
    return plan;
}

double ReportDuration(const ReportPlan &plan) {
    return plan.totalFrames / static_cast<double>(plan.format.sampleRate);
}

std::vector<double> ReportStimulus(const ReportPlan &plan) {
    // Starts as silence, so the gaps, the sweep's tail and the silent part need no code of their
    // own; the switch's default case relies on this.
    std::vector<double> x(static_cast<size_t>(plan.totalFrames), 0.0);
    const double rate = plan.format.sampleRate;
    // At least 1, since the fade below divides by it.
    const int fade = std::max(1, plan.fade);
    for (const ReportPart &p : plan.parts) {
        double *out = x.data() + p.start;
        switch (p.kind) {
            case REPORT_MARKER:
                std::copy(plan.marker.begin(), plan.marker.end(), out);
                break;
            case REPORT_SWEEP: {
                // AnalyseReport rebuilds this same SweepPlan from the part for the deconvolution.
                // The two must agree field by field, or the recording would be divided by the
                // wrong sweep.
                const SweepPlan sweep{p.f1, p.f2, rate, p.analysedFrames, p.a1};
                SweepSignal(&sweep, out);
                break;
            }
            case REPORT_STEP:
            case REPORT_LEVEL:
            case REPORT_SMPTE:
            case REPORT_CCIF:
                // Phase 0 at the analysed part's first frame; raised-cosine fades over the
                // first and last halves of the guards.
                for (int i = 0; i < p.frames; ++i) {
                    // Negative during the leading guard: with 2048 guard frames at 44.1 kHz the
                    // part begins at about -0.046 s. The sine therefore runs through the guard
                    // into the analysed frames without a break.
                    const double t = (p.start + i - p.analysedStart) / rate;
                    double v = p.a1 * std::sin(kTwoPi * p.f1 * t);
                    if (p.a2 > 0.0) v += p.a2 * std::sin(kTwoPi * p.f2 * t);
                    // The distance to the nearer end of the part serves both fades with one
                    // formula. With a fade of 1024 frames the gain is 0 at distance 0, 0.5 at 512,
                    // and full from 1024 on.
                    const int edge = std::min(i, p.frames - 1 - i);
                    if (edge < fade) v *= 0.5 * (1.0 - std::cos(kPi * edge / fade));
                    out[i] = v;
                }
                break;
            default:
                break;
        }
    }
    return x;
}

namespace {

// The band's noise of a part that should be silent, in dBFS (a sine of the same mean power),
// from its transform bin by bin from 20 Hz to 20 kHz; weighted: A-weighted.
double BandNoiseDbfs(const double *x, int n, double rate, bool weighted) {
    // Works on a copy, as SpReFFT transforms in place and the same part is read again for the
    // weighted figure and belongs to the aligned recording.
    std::vector<double> s(x, x + n);
    double mean = 0.0;
    for (double v : s) mean += v;
    mean /= n;
    for (double &v : s) v -= mean;
    // The smallest exponent that reaches n; it is exact because the plan makes analysed parts a
    // power of two long.
    int log2n = 0;
    while ((1 << log2n) < n) ++log2n;
    SpReFFT(s.data(), n, log2n);
    double power = 0.0;
    for (int k = 1; k < n / 2; ++k) {
        const double hz = k * rate / n;
        if (hz < kBandLowHz || hz > std::min(kBandHighHz, rate / 2.0)) continue;
        // The transform leaves a bin's two components at k and n - k, unscaled. A sine of
        // amplitude A in one bin has a magnitude of A * n / 2 there, so this gives A * A / 2, its
        // mean power.
        const double p = 2.0 * (s[k] * s[k] + s[n - k] * s[n - k]) / (static_cast<double>(n) * n);
        double gain = 1.0;
        if (weighted) WeightingGain(DISTORTION_WEIGHTING_A, hz, &gain);
        power += p * gain;
    }
    // 0.5 is the mean power of a full-scale sine, so noise of that power would read 0 dBFS. The
    // factor is 10 because these are powers and not amplitudes.
    return power > 0.0 ? std::max(10.0 * std::log10(power / 0.5), kFloorDb) : kFloorDb;
}

// A part's spectrum for the page: Hann-windowed, each bin as the level of a sine in it, and
// from 10 Hz on the largest bin of each 1/48 octave.
QJsonObject PartSpectrum(const double *x, int n, double rate) {
    std::vector<double> s(x, x + n);
    // Collects the window's sum, by which the bins are divided below. That undoes the window's
    // loss of level, so a sine centred in a bin reads its own amplitude.
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double w = 0.5 * (1.0 - std::cos(kTwoPi * i / n));
        s[i] *= w;
        sum += w;
    }
    int log2n = 0;
    while ((1 << log2n) < n) ++log2n;
    SpReFFT(s.data(), n, log2n);
    QJsonArray f, level;
    // The lower edge of the current 1/48 octave. With bins 1.35 Hz apart the low end keeps each
    // bin as its own point, while near 1 kHz, where the step is about 14.5 Hz, some ten bins share
    // one.
    double edge = 10.0;
    double best = -1.0;
    int bestBin = 0;
    for (int k = 1; k < n / 2; ++k) {
        const double hz = k * rate / n;
        if (hz < 10.0) continue;
        const double a = 2.0 * std::hypot(s[k], s[n - k]) / sum;
        // A bin past the group's upper end closes the group before it is counted itself. A best
        // below zero means no bin has been seen yet, so nothing is written; groups that contain no
        // bin are stepped over and leave no point.
        if (hz >= edge * std::pow(2.0, 1.0 / 48.0) && best >= 0.0) {
            f.append(bestBin * rate / n);
            level.append(Db(best));
            best = -1.0;
            while (hz >= edge * std::pow(2.0, 1.0 / 48.0)) edge *= std::pow(2.0, 1.0 / 48.0);
        }
        // Keeping the largest bin and its own frequency, not an average, lets narrow tones survive
        // the thinning at their right height and place.
        if (a > best) {
            best = a;
            bestBin = k;
        }
    }
    // The loop writes a group when a later bin passes it, so the last one has to be written here.
    if (best >= 0.0) {
        f.append(bestBin * rate / n);
        level.append(Db(best));
    }
    return QJsonObject{{"frequency_hz", f}, {"level_dbfs", level}};
}

// The sweep's span and length are filled in from the values used, but the other levels,
// frequencies and band edges are written out in the text. A change to the constants above has to
// be repeated here.
QJsonObject Method(const ReportPlan &plan) {
    const double rate = plan.format.sampleRate;
    int sweepFrames = 0;
    for (const ReportPart &p : plan.parts) {
        if (p.kind == REPORT_SWEEP) sweepFrames = p.analysedFrames;
    }
    return QJsonObject{
        {"response", QString("exponential sine sweep from %1 Hz to %2 Hz at -6 dBFS, %3 frames, "
                             "deconvolved by spectral division; magnitude re 1 kHz; phase after "
                             "the delay of a linear-phase fit over 20 Hz - 20 kHz")
                         .arg(kSweepStartHz).arg(kSweepEndShare * rate).arg(sweepFrames)},
        {"harmonics", "H2 and H3 from the sweep's harmonic responses, re the fundamental"},
        {"thd", "997 Hz at -1 dBFS; harmonics 2 to 10 up to 20 kHz, referred to the fundamental"},
        {"noise", "silence, 20 Hz - 20 kHz, bin by bin; dBFS of a sine of the same power; "
                  "A-weighting of IEC 61672"},
        {"dynamic_range", "AES17: A-weighted THD+N of 997 Hz at -60 dBFS, + 60 dB"},
        {"imd_smpte", "60 Hz and 7 kHz, 4:1, -1 dBFS peak; sidebands f2 +- f1 and f2 +- 2 f1 "
                      "over f2 (IEC 60268-3 modulation method)"},
        {"imd_ccif", "19 kHz and 20 kHz, 1:1, -1 dBFS peak; the difference tone over the sum of "
                     "the two (IEC 60268-3 difference-frequency method)"},
        {"sync", "the test signal's two markers: the first's arrival is the delay, their "
                 "distance the clock offset; the recording is resampled onto the signal's clock"},
    };
}

// The other members hold only when error is empty; AnalyseReport tests it before using them.
struct Aligned {
    std::vector<double> z;  // the recording on the signal's clock, z[i] at the signal's frame i
    double delay = 0.0;     // samples of the recording before the signal's first frame
    double ratio = 1.0;     // recording frames per signal frame
    std::string error;
};

// Finds both markers, derives delay and clock ratio from them, then resamples. After that, the
// plan's frame numbers index z directly.
Aligned Align(const ReportPlan &plan, const std::vector<double> &y) {
    Aligned a;
    const ReportPart &first = plan.parts.front();
    const ReportPart &last = plan.parts.back();
    const int nm = static_cast<int>(plan.marker.size());
    const int ny = static_cast<int>(y.size());
    const double distance = last.start - first.start;  // frames between the two markers
    // A recorder with a slower clock delivers fewer frames for the same signal, so a shortfall of
    // 0.1 % is accepted: of 1130496 planned frames at 44.1 kHz, 1129366 are enough.
    if (ny < plan.totalFrames * (1.0 - kMaxClockOffset)) {
        a.error = "the recording holds " + std::to_string(ny) + " frames, shorter than the " +
                  std::to_string(plan.totalFrames) + " of the test signal";
        return a;
    }
    // The first marker anywhere that leaves room for the rest of the signal.
    const int latest = static_cast<int>(ny - (distance + nm) * (1.0 + kMaxClockOffset));
    double p0 = 0.0, score0 = 0.0;
    if (latest < 0 ||
        AlignFindMarker(y.data(), ny, plan.marker.data(), nm, 0, latest, &p0, &score0) != 0 ||
        score0 < 0.5) {
        a.error = "the test signal's marker is not in the recording";
        return a;
    }
    // With the first marker found, the second can only lie near its planned distance. At 44.1 kHz
    // that is 1118208 frames, so the search covers about 1118 frames either side. The end is also
    // capped so that a whole marker still fits; a recording that stops early leaves from above to,
    // which is refused below.
    const int from = static_cast<int>(std::floor(p0 + distance * (1.0 - kMaxClockOffset)));
    const int to = std::min(ny - nm, static_cast<int>(std::ceil(p0 + distance * (1.0 + kMaxClockOffset))));
    double p1 = 0.0, score1 = 0.0;
    if (from > to || AlignFindMarker(y.data(), ny, plan.marker.data(), nm, from, to, &p1, &score1) != 0 ||
        score1 < 0.5) {
        a.error = "the test signal's closing marker is not in the recording (a clock more than "
                  "1000 ppm off, or the recording stops early)";
        return a;
    }
    // Above 1 when the recorder's clock runs faster than the player's. If the markers lie 1118264
    // frames apart instead of 1118208, the ratio is about 1.00005, or 50 ppm.
    a.ratio = (p1 - p0) / distance;
    a.delay = p0 - first.start;
    a.z.resize(static_cast<size_t>(plan.totalFrames));
    if (AlignResample(y.data(), ny, a.delay, a.ratio, plan.totalFrames, a.z.data()) != 0) {
        a.error = "the recording cannot be read on the test signal's clock";
    }
    return a;
}

}  // namespace

// If the alignment fails, the object returned holds just the format, the method, the error and an
// empty list of warnings. Otherwise "error" is null, and a part that could not be read costs its
// own figures without stopping the others.
QJsonObject AnalyseReport(const ReportPlan &plan, const std::vector<double> &recording) {
    QJsonObject json;
    const double rate = plan.format.sampleRate;
    QJsonArray warnings;
    json["format"] = QJsonObject{{"sample_rate_hz", plan.format.sampleRate},
                                 {"channels", 1},
                                 {"frames", plan.totalFrames}};
    json["method"] = Method(plan);
    const Aligned a = Align(plan, recording);
    if (!a.error.empty()) {
        json["error"] = QString::fromStdString(a.error);
        json["warnings"] = warnings;
        return json;
    }
    const double *z = a.z.data();

    QJsonArray steps;
    QJsonObject spectra;
    QJsonObject uncertainty;
    for (const ReportPart &p : plan.parts) {
        // Points past the leading guard, so the tone analyses below see neither fades nor the
        // path's settling.
        const double *part = z + p.analysedStart;
        switch (p.kind) {
            case REPORT_SWEEP: {
                const SweepPlan sweep{p.f1, p.f2, rate, p.analysedFrames, p.a1};
                std::vector<double> f;
                // 1/24 octave from 10 Hz, and the span's end; then 1 kHz, the reference.
                const double end = kResponseEndShare * rate;
                for (double v = kResponseStartHz; v < end; v *= std::pow(2.0, 1.0 / 24.0)) f.push_back(v);
                f.push_back(end);
                // Has to be appended last: the reference is taken from the back of points, and
                // then both vectors lose that entry so that they stay the same length.
                f.push_back(1000.0);
                std::vector<SweepPoint> points(f.size());
                int delay = 0;
                // The part from a little before the sweep, for a path that rings ahead.
                constexpr int kAhead = 64;
                // Starting 64 frames early stays inside the recording because a marker and gaps
                // come before the sweep. The length runs to the part's end, with the silence in
                // which the path's ringing dies away.
                const int status = SweepAnalysis(&sweep, part - kAhead, p.frames + kAhead, f.data(),
                                                 static_cast<int>(f.size()), points.data(), &delay);
                if (status != 0) {
                    warnings.append(QJsonObject{{"code", "response"}, {"text", "the sweep gave no response"}});
                    break;
                }
                const double reference = points.back().magnitudeDb;  // 1 kHz
                points.pop_back();
                f.pop_back();
                std::vector<double> phase(points.size());
                for (size_t i = 0; i < points.size(); ++i) phase[i] = points[i].phaseDeg;
                double rest = 0.0;
                // Changes phase in place. Without it the path's delay would appear as a steep
                // slope that hides the device's own phase.
                SweepRemoveDelay(f.data(), phase.data(), static_cast<int>(f.size()), rate, kBandLowHz,
                                 std::min(kBandHighHz, kResponseEndShare * rate), &rest);
                QJsonArray fr, mag, ph, h2, h3, hf;
                // Start values that the first point inside the band replaces.
                double low = 1e300, high = -1e300;
                for (size_t i = 0; i < points.size(); ++i) {
                    const double m = points[i].magnitudeDb - reference;
                    fr.append(f[i]);
                    mag.append(m);
                    ph.append(phase[i]);
                    if (f[i] >= kBandLowHz && f[i] <= kBandHighHz) {
                        low = std::min(low, m);
                        high = std::max(high, m);
                    }
                    // The three arrays share one index. A point without a second harmonic is left
                    // out of all of them, while a missing third is entered as null so that the
                    // later points do not shift.
                    if (points[i].harmonicDb[0] > kFloorDb) {
                        hf.append(f[i]);
                        h2.append(points[i].harmonicDb[0]);
                        h3.append(points[i].harmonicDb[1] > kFloorDb ? QJsonValue(points[i].harmonicDb[1]) : QJsonValue());
                    }
                }
                json["response"] = QJsonObject{{"frequency_hz", fr}, {"magnitude_db", mag}, {"phase_deg", ph}};
                // The whole spread, not a deviation to either side: +0.2 dB and -0.3 dB around the
                // 1 kHz level give 0.5 dB.
                json["flatness_db"] = high - low;
                json["sweep_harmonics"] = QJsonObject{{"frequency_hz", hf}, {"h2_db", h2}, {"h3_db", h3}};
                break;
            }
            case REPORT_STEP: {
                DistortionReadings d = {};
                const bool held = DistortionAnalysis(part, p.analysedFrames, rate, &d) == 0;
                // A step that could not be read keeps its entry with a null, so the curve still
                // shows which frequency failed.
                steps.append(QJsonObject{{"frequency_hz", p.f1}, {"thd_db", held ? Number(d.thdDb) : QJsonValue()}});
                break;
            }
            case REPORT_LEVEL: {
                // Recovered from the amplitude, so it may miss the planned level by a rounding
                // error; the comparisons below therefore allow 0.5 dB.
                const double level = Db(p.a1);
                // AES17 weights the dynamic range's THD+N; the -1 dBFS figures are unweighted.
                const bool quiet = std::fabs(level + 60.0) < 0.5;
                const DistortionOptions options = {0.0, quiet ? DISTORTION_WEIGHTING_A : DISTORTION_WEIGHTING_NONE,
                                                   DISTORTION_FORMAT_FLOAT32};
                DistortionReadings d = {};
                DistortionUncertainty u = {};
                const bool held = DistortionAnalysisWith(part, p.analysedFrames, rate, &options, &d, &u) == 0;
                if (std::fabs(level + 1.0) < 0.5) {
                    json["thd_db"] = held ? Number(d.thdDb) : QJsonValue();
                    json["thd_n_db"] = held ? Number(d.thdNDb) : QJsonValue();
                    uncertainty["thd_db"] = held ? Number(u.thdDb) : QJsonValue();
                    json["thd_below_noise"] = held ? QJsonValue(u.thdBelowNoise != 0) : QJsonValue();
                    uncertainty["thd_n_db"] = held ? Number(u.thdNDb) : QJsonValue();
                    LoopbackReadings l = {};
                    // Only the gain is taken from this analysis. The part has already been
                    // resampled onto the signal's clock, so delay and drift are no longer visible
                    // in it and come from Align instead.
                    if (held && LoopbackAnalysis(part, p.analysedFrames, rate, p.f1, level, &d, &l) == 0) {
                        json["loopback"] = QJsonObject{
                            {"gain_db", l.gainDb},
                            {"delay_samples", a.delay},
                            {"delay_ms", 1000.0 * a.delay / rate},
                            {"drift_ppm", (a.ratio - 1.0) * 1e6}};
                    }
                } else if (quiet) {
                    // AES17: the A-weighted THD+N of a -60 dBFS tone, raised by 60 dB.
                    json["dynamic_range_db"] = held ? Number(60.0 - d.thdNDb) : QJsonValue();
                    // Adding 60 dB and turning the sign moves the figure but not its spread, so
                    // the half-width of THD+N applies unchanged. A THD+N of -40 dB gives a dynamic
                    // range of 100 dB.
                    uncertainty["dynamic_range_db"] = held ? Number(u.thdNDb) : QJsonValue();
                }
                break;
            }
            case REPORT_SMPTE: {
                spectra["smpte"] = PartSpectrum(part, p.analysedFrames, rate);
                ImdReadings r = {};
                // The part's own frequencies are passed, not the nominal ones, since they were
                // moved to bin centres: at 44.1 kHz the 60 Hz tone is played at about 60.56 Hz.
                const bool held = ImdSmpteAnalysis(part, p.analysedFrames, rate, p.f1, p.f2, &r) == 0;
                json["imd_smpte_percent"] = held ? Number(r.percent) : QJsonValue();
                json["imd_smpte_db"] = held ? Number(r.db) : QJsonValue();
                break;
            }
            case REPORT_CCIF: {
                spectra["ccif"] = PartSpectrum(part, p.analysedFrames, rate);
                ImdReadings r = {};
                const bool held = ImdCcifAnalysis(part, p.analysedFrames, rate, p.f1, p.f2, &r) == 0;
                json["imd_ccif_db"] = held ? Number(r.db) : QJsonValue();
                break;
            }
            case REPORT_SILENCE:
                spectra["noise"] = PartSpectrum(part, p.analysedFrames, rate);
                json["noise_dbfs"] = BandNoiseDbfs(part, p.analysedFrames, rate, false);
                json["noise_dbfs_a"] = BandNoiseDbfs(part, p.analysedFrames, rate, true);
                break;
            default:
                break;
        }
    }
    json["thd_vs_frequency"] = steps;
    json["spectra"] = spectra;
    json["uncertainty"] = uncertainty;
    // A figure the recording did not give is said, not left as a silent null.
    const std::pair<const char *, const char *> figures[] = {
        {"response", "the frequency response"},
        {"thd_db", "THD at -1 dBFS"},
        {"dynamic_range_db", "the dynamic range"},
        {"imd_smpte_db", "the SMPTE intermodulation"},
        {"imd_ccif_db", "the CCIF intermodulation"},
        {"loopback", "the loopback's gain"},
    };
    for (const auto &[key, name] : figures) {
        // Both tests are needed. value() gives an undefined value for an absent key, and isNull()
        // is false for that, so a figure whose part was left before writing it, such as the
        // response, is caught by contains().
        if (!json.value(key).isNull() && json.contains(key)) continue;
        warnings.append(QJsonObject{{"code", "figure_missing"},
                                    {"text", QString("no %1: its part of the test signal did not come back "
                                                     "as a tone that can be read").arg(name)}});
    }
    // Both compare two channels, and this signal has one; the keys stay so that the report keeps
    // its shape.
    json["crosstalk"] = QJsonValue();
    json["balance_db"] = QJsonValue();
    // Align already refuses offsets beyond about 1000 ppm, so this speaks up for the range between
    // 500 and that limit, where the figures are still given.
    if (std::fabs(a.ratio - 1.0) > 500e-6) {
        warnings.append(QJsonObject{{"code", "clock_offset"},
                                    {"text", "the recording's clock is more than 500 ppm off the test signal's"}});
    }
    json["warnings"] = warnings;
    json["error"] = QJsonValue();
    return json;
}

// Returns "" when both transfers were complete, otherwise what failed. played, recording and
// lostOrGlitched are filled in either case, so the caller must look at the result before
// analysing.
std::string RecordReportLive(const ReportPlan &plan, std::vector<double> *played,
                             std::vector<double> *recording, bool *lostOrGlitched) {
    const std::vector<double> x = ReportStimulus(plan);
    std::vector<int16_t> out(x.size());
    played->resize(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        // Clamped after rounding because +1.0 would become 32768, which does not fit 16 bits.
        // played receives these rounded values, so it is the signal as it was sent and not the
        // ideal one.
        out[i] = static_cast<int16_t>(std::clamp(std::nearbyint(x[i] * 32768.0), -32768.0, 32767.0));
        (*played)[i] = out[i] / 32768.0;
    }
    // The capture outlasts the playback by half a second: the path's latency.
    const int frames = plan.totalFrames + plan.format.sampleRate / 2;
    std::vector<int16_t> in(static_cast<size_t>(frames), 0);
    // The capture is started before the playback so that the first marker is not missed, and the
    // buffer is not read until AudioInClose has returned. Both buffers must outlive these three
    // calls.
    AudioInAndReturn(frames, in.data());
    AudioOut(static_cast<int>(out.size()), out.data());
    AudioInClose();
    AudioOutcome capture = {};
    AudioOutcome playback = {};
    // Read straight after the transfers, as the audio module reports its last ones and another use
    // of it would replace them.
    AudioLastCapture(&capture);
    AudioLastPlayback(&playback);
    recording->resize(in.size());
    for (size_t i = 0; i < in.size(); ++i) (*recording)[i] = in[i] / 32768.0;
    *lostOrGlitched = capture.inputOverflows + capture.inputUnderflows + playback.outputUnderflows +
                          playback.outputOverflows > 0;
    for (const auto &[o, what] : {std::pair{&capture, "capture"}, std::pair{&playback, "playback"}}) {
        // Unlike TransferError, a transfer that was never made counts as a failure too, since a
        // report needs both directions. The capture is tested first and is the one named if both
        // failed.
        if (!o->made || !o->complete) {
            char text[256] = "";
            if (o->code != 0) AudioErrorText(o->code, text, sizeof text);
            return std::string(what) + " failed at " + AudioStepName(o->step) + " (" +
                   std::to_string(o->delivered) + " of " + std::to_string(o->requested) +
                   " samples)" + (text[0] ? std::string(": ") + text : std::string());
        }
    }
    return {};
}
