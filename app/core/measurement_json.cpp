/*
 * Turns the state the last measurement left in globals into JSON, warnings and an error text.
 * MeasurementJson builds the whole object and calls UncertaintyJson, MethodJson and
 * MeasurementWarnings for its sections. MeasuredKind decides whether the audio module's last
 * transfers belong to this measurement, and Figures.status decides whether figures are given or
 * null. Nothing here writes that state, so these functions must run after a measurement has
 * finished and before the next one or a change of MeasureOptions, or the sections would describe
 * different things.
 */
#include "app/core/measurement_json.h"

#include <QJsonArray>

#include <cmath>
#include <cstdio>
#include <utility>

#include "app/core/buffers.h"
#include "app/core/format.h"
#include "app/core/measurement.h"
#include "audio/AudioDevices.h"

namespace {

// JSON has no NaN or infinity. The peak level is not finite when the spectrum has no power, for
// example, and then becomes null instead of a made-up number.
QJsonValue Number(double value) {
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

// A null pointer and an empty string both become null, so a reader of the JSON has one form of "no
// name" to test for.
QJsonValue Text(const char *text) {
    return text != nullptr && text[0] != '\0' ? QJsonValue(QString::fromUtf8(text))
                                              : QJsonValue(QJsonValue::Null);
}

// A file measurement makes no transfers, so the audio module's last outcomes would be those of
// some earlier measurement. Code that reads them for the JSON or the warnings asks this first.
bool UsedDevices() { return MeasuredKind == MEASURE_CAPTURE || MeasuredKind == MEASURE_LOOPBACK; }

// Stream status flags over the measurement's transfers: a gap in what was played or
// delivered counts as an underrun, input that was lost as an overrun.
void TransferFlags(unsigned *underruns, unsigned *overruns) {
    AudioOutcome capture = {};
    AudioLastCapture(&capture);
    *underruns = capture.inputUnderflows;
    *overruns = capture.inputOverflows;
    // A plain capture plays nothing, so the last playback is added for a loopback alone; otherwise
    // an older playback's gaps would be counted here.
    if (MeasuredKind == MEASURE_LOOPBACK) {
        AudioOutcome playback = {};
        AudioLastPlayback(&playback);
        *underruns += playback.outputUnderflows;
        *overruns += playback.outputOverflows;
    }
}

std::string Count(unsigned count, const char *one, const char *many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// Transfer faults come first, then what the samples themselves showed. For a file the first part
// is skipped and the result is just CaptureWarnings.
std::vector<MeasureWarning> MeasurementWarnings() {
    std::vector<MeasureWarning> warnings;
    if (UsedDevices()) {
        unsigned underruns = 0;
        unsigned overruns = 0;
        TransferFlags(&underruns, &overruns);
        if (underruns != 0) {
            warnings.push_back({"underruns", "The stream reported " +
                                                 Count(underruns, "underrun", "underruns") +
                                                 ": samples are missing from what was played or "
                                                 "recorded"});
        }
        if (overruns != 0) {
            warnings.push_back({"overruns", "The stream reported " +
                                                Count(overruns, "overrun", "overruns") +
                                                ": recorded samples were lost"});
        }
    }
    warnings.insert(warnings.end(), CaptureWarnings.begin(), CaptureWarnings.end());
    return warnings;
}

// The names are both the JSON's "kind" and the first word of TransferError's second message, so
// changing one changes both outputs.
const char *MeasureKindName(int kind) {
    switch (kind) {
        case MEASURE_CAPTURE: return "capture";
        case MEASURE_LOOPBACK: return "loopback";
        case MEASURE_FILE: return "file";
        default: return "none";
    }
}

// Reports one cause, the first found: an incomplete capture, then an incomplete playback, then the
// first failing sound call. A capture that stopped at 4096 of 16384 samples reads "capture failed
// at <step> (4096 of 16384 samples)", followed by the error text if there is a code.
std::string TransferError() {
    char text[256] = "";
    char line[512];
    AudioOutcome capture = {};
    AudioLastCapture(&capture);
    AudioOutcome playback = {};
    // For the other kinds playback stays zeroed, so its made flag is false and the loop below
    // passes over it.
    if (MeasuredKind == MEASURE_LOOPBACK) AudioLastPlayback(&playback);
    for (const auto &[outcome, direction] :
         {std::pair{&capture, "capture"}, std::pair{&playback, "playback"}}) {
        // A transfer that was never made has no step or sample count worth naming; a start that
        // failed is left to MeasuredDeviceError below.
        if (!outcome->made || outcome->complete) continue;
        // Without a code, text stays empty and the message ends after the sample counts, with no
        // dangling colon.
        if (outcome->code != 0) AudioErrorText(outcome->code, text, sizeof text);
        std::snprintf(line, sizeof line, "%s failed at %s (%d of %d samples)%s%s", direction,
                      AudioStepName(outcome->step), outcome->delivered, outcome->requested,
                      text[0] != '\0' ? ": " : "", text);
        return line;
    }
    if (MeasuredDeviceError != 0) {
        AudioErrorText(MeasuredDeviceError, text, sizeof text);
        std::snprintf(line, sizeof line, "%s failed while %s: %s", MeasureKindName(MeasuredKind),
                      MeasuredDeviceStep, text);
        return line;
    }
    return {};
}


// The 95 % half-widths, under the same key paths as the figures they qualify; null where the
// figure is not given, 0 where it is an upper bound.
QJsonObject UncertaintyJson() {
    const MeasureFigures &f = Figures;
    const MeasureUncertainty &u = f.uncertainty;
    const bool held = f.status == 0;
    // A default QJsonValue is null. When the analysis gave no figures, the fields of Figures mean
    // nothing, so null stands in their place whatever they contain.
    auto bound = [held](double value) { return held ? Number(value) : QJsonValue(); };
    QJsonArray harmonics;
    // Testing held in the condition leaves the array empty when there are no figures. The entries
    // run in the same order as "harmonics" in MeasurementJson, and the order field lets a reader
    // match them.
    for (int i = 0; held && i < f.harmonicCount && i < MEASURE_HARMONICS_MAX; i++) {
        harmonics.append(QJsonObject{{"order", f.harmonics[i].order},
                                     {"level_dbc", Number(u.harmonicDb[i])}});
    }
    return QJsonObject{
        {"fundamental", QJsonObject{{"frequency_hz", bound(u.frequencyHz)}, {"level_dbfs", bound(u.levelDb)}}},
        {"harmonics", harmonics},
        {"thd_db", bound(u.thdDb)},
        {"thd_n_db", bound(u.thdNDb)},
        {"thd_n_total_db", bound(u.thdNTotalDb)},
        {"snr_db", bound(u.snrDb)},
        {"noise_dbfs", bound(u.noiseDb)},
        {"loopback", held && f.loopback ? QJsonValue(QJsonObject{{"gain_db", Number(u.gainDb)},
                                                                 {"delay_samples", Number(u.delaySamples)},
                                                                 {"drift_ppm", Number(u.driftPpm)}})
                                        : QJsonValue()},
        {"level", "95 % (twice the standard deviation of the capture's own noise)"},
    };
}

// How the figures were made: the band, weighting, references, harmonics, window, the part
// analysed, the stimulus and the format.
QJsonObject MethodJson() {
    const MeasureFigures &f = Figures;
    DistortionMethod m = {};
    // The description is made from the options and the sample rate, not from the figures, so it is
    // present even when the measurement found no tone.
    const DistortionOptions options = {MeasureOptions.bandHighHz, MeasureOptions.weighting,
                                       DISTORTION_FORMAT_FLOAT32};
    const bool described = DistortionDescribe(&options, kDefaultFormat.sampleRate, &m) == 0;
    auto text = [described](const char *t) { return described ? Text(t) : QJsonValue(); };
    QJsonArray counted;
    for (int i = 0; f.status == 0 && i < f.harmonicCount; i++) counted.append(f.harmonics[i].order);
    const QJsonValue stimulus =
        f.stimulus ? QJsonValue(QJsonObject{{"kind", "sine, 16-bit, truncated"},
                                            {"level_dbfs", MeasuredToneDbfs},
                                            {"thd_db", Number(f.stimulusThdDb)},
                                            {"noise_dbfs", Number(f.stimulusNoiseDbfs)}})
                   : QJsonValue();
    // If the method could not be described, the band's edges are NAN, which Qt writes as null, so
    // the array still has two places.
    return QJsonObject{
        {"band_hz", QJsonArray{described ? m.bandLowHz : NAN, described ? m.bandHighHz : NAN}},
        {"band", text(m.band)},
        {"weighting", text(m.weighting)},
        {"window", text(m.window)},
        {"harmonics", text(m.harmonics)},
        {"harmonics_counted", counted},
        {"thd_reference", "the fundamental"},
        {"thd_n_reference", QJsonObject{{"thd_n_db", "the fundamental"}, {"thd_n_total_db", "the total"}}},
        {"thd_n", text(m.thdN)},
        {"noise", text(m.noise)},
        {"analysed_samples", f.status == 0 ? QJsonValue(f.toneSamples) : QJsonValue()},
        {"stimulus", stimulus},
        {"format", QJsonObject{{"sample_rate_hz", kDefaultFormat.sampleRate},
                               {"sample_type", "s16"},
                               {"channels", kDefaultFormat.channels},
                               {"frames", kDefaultFormat.frames},
                               {"fft_points", kDefaultFormat.fftPoints}}},
        {"version", RECORD_VERSION},
    };
}

// The keys are the same for all kinds of measurement; what does not apply is null and not left
// out, so a reader can rely on the shape. The error text given is passed through as it is and also
// decides whether a file has a peak.
QJsonObject MeasurementJson(const QString &error) {
    QJsonObject json;
    json["kind"] = MeasureKindName(MeasuredKind);
    json["tone_hz"] = MeasuredToneHz > 0.0 ? QJsonValue(MeasuredToneHz) : QJsonValue();
    json["sample_rate_hz"] = kDefaultFormat.sampleRate;
    json["samples"] = kDefaultFormat.frames;

    int bin = 0;
    double frequency = 0.0;
    double level = 0.0;
    // The peak comes from the spectrum buffers and not from Figures, so it can be present while
    // the figures below are null because no tone was found.
    PeakAtLargestBin(&bin, &frequency, &level);
    // A file that could not be read left no spectrum to read.
    const bool measured = MeasuredKind != MEASURE_FILE || error.isEmpty();
    json["peak"] = measured ? QJsonObject{{"bin", bin},
                                          {"frequency_hz", Number(frequency)},
                                          {"level_db", Number(level)}}
                            : QJsonObject{{"bin", QJsonValue()},
                                          {"frequency_hz", QJsonValue()},
                                          {"level_db", QJsonValue()}};

    const MeasureFigures &f = Figures;
    const bool held = f.status == 0;
    auto figure = [held](double value) { return held ? Number(value) : QJsonValue(); };
    json["fundamental"] = QJsonObject{{"frequency_hz", figure(f.fundamentalFrequency)},
                                      {"level_dbfs", figure(f.fundamentalDbfs)}};
    QJsonArray harmonics;
    for (int i = 0; held && i < f.harmonicCount && i < MEASURE_HARMONICS_MAX; i++) {
        // Levels at or below -200 dBc are rounding and are written as the fixed floor: -250
        // becomes -300, while -120 stays -120. The comparison is made on the stored level, so
        // Figures itself is not changed.
        harmonics.append(QJsonObject{{"order", f.harmonics[i].order},
                                     {"frequency_hz", Number(f.harmonics[i].frequency)},
                                     {"level_dbc", Number(f.harmonics[i].levelDbc > MEASURE_LOWEST_DBC
                                                              ? f.harmonics[i].levelDbc
                                                              : MEASURE_FLOOR_DBC)},
                                     {"below_noise", f.harmonicBelowNoise[i] != 0}});
    }
    json["harmonics"] = harmonics;
    json["thd_db"] = figure(f.thdDb);
    json["thd_percent"] = figure(f.thdPercent);
    json["thd_n_db"] = figure(f.thdNDb);
    json["thd_n_percent"] = figure(f.thdNPercent);
    json["thd_n_total_db"] = figure(f.thdNTotalDb);
    json["thd_n_total_percent"] = figure(f.thdNTotalPercent);
    json["thd_below_noise"] = held ? QJsonValue(f.thdBelowNoise != 0) : QJsonValue();
    json["snr_db"] = figure(f.snrDb);
    json["noise_dbfs"] = figure(f.noiseDbfs);
    json["dc_offset"] = figure(f.dcOffset);
    // Both conditions are needed: held says the distortion figures stand, f.loopback that a tone
    // was played and found again. A plain capture of a good tone has the first without the second.
    json["loopback"] = held && f.loopback
                           ? QJsonValue(QJsonObject{{"gain_db", Number(f.gainDb)},
                                                    {"delay_ms", Number(f.delayMs)},
                                                    {"delay_samples", Number(f.delaySamples)},
                                                    {"drift_ppm", Number(f.driftPpm)}})
                           : QJsonValue();
    json["uncertainty"] = UncertaintyJson();
    json["method"] = MethodJson();

    if (UsedDevices()) {
        unsigned underruns = 0;
        unsigned overruns = 0;
        TransferFlags(&underruns, &overruns);
        // QJsonValue has no constructor for unsigned, so the counts are widened to qint64, which
        // holds their full range.
        json["underruns"] = static_cast<qint64>(underruns);
        json["overruns"] = static_cast<qint64>(overruns);
        AudioDevicesInUse inUse = {};
        AudioGetDevicesInUse(&inUse);
        json["devices"] = QJsonObject{
            {"input", Text(inUse.input.name)},
            {"output", MeasuredKind == MEASURE_LOOPBACK ? Text(inUse.output.name) : QJsonValue()},
            {"host_api", Text(inUse.input.hostApi)}};
    } else {
        // Null and not 0: zero would claim that a stream ran without gaps, whereas here no stream
        // ran.
        json["underruns"] = QJsonValue();
        json["overruns"] = QJsonValue();
        json["devices"] = QJsonObject{{"input", QJsonValue()}, {"output", QJsonValue()},
                                      {"host_api", QJsonValue()}};
    }
    json["error"] = error.isEmpty() ? QJsonValue() : QJsonValue(error);
    QJsonArray warnings;
    for (const MeasureWarning &w : MeasurementWarnings()) {
        warnings.append(QJsonObject{{"code", QString::fromStdString(w.code)},
                                    {"text", QString::fromStdString(w.text)}});
    }
    json["warnings"] = warnings;
    // Notes stay apart from the warnings because they qualify figures without casting doubt on
    // them; a reader may take a non-empty "warnings" as a sign not to trust the result.
    QJsonArray notes;
    for (const MeasureWarning &n : CaptureNotes) {
        notes.append(QJsonObject{{"code", QString::fromStdString(n.code)},
                                 {"text", QString::fromStdString(n.text)}});
    }
    json["notes"] = notes;
    return json;
}

