// The status line, the graphs' failure mark, the readouts' note and the devices menu.
#include "app/window/status.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/Record.h"
#include "app/core/format.h"
#include "app/core/measurement_json.h"
#include "app/core/measurement.h"
#include "app/window/reference.h"
#include "audio/RecMacro.h"

namespace {

// Turns the result of a measurement, an opening or a device choice into what the main panel shows.
// File-level strings and one state hold what was last learned; the entry points update them and
// then redraw, ShowStatus joining notice, outcome, devices and server into one text. StateOf
// derives the state from a report, and the state then decides the readouts' dashes and the enabled
// menu items, so it must be set before those are refreshed. StatusStart comes first,
// StatusFindDevices fills in the devices, and the sound server's answer arrives later through the
// event loop.
constexpr int kTextBytes = 256;
constexpr int kCaptureSamples = kDefaultFormat.frames;
// The analysis block is the tail of the capture: the static_assert in StatusAfterMeasurement holds
// its start plus its length to the capture's length.
constexpr int kBlockStart = BlockStart(kDefaultFormat);
constexpr int kBlockSamples = kDefaultFormat.fftPoints;
constexpr const char *kDevicesMenu = "&Devices";
constexpr const char *kInputKey = "devices/input";
constexpr const char *kOutputKey = "devices/output";

MeasurementState g_state = STATE_NOTHING_YET;
std::string g_notice;   // a message of its own, shown until the next measurement
std::string g_outcome;  // what the last measurement gave
std::string g_readingNote;  // the readouts' note while the cursor reads the largest peak
// The devices in use, asked for at start and after each choice only: a host that has lost its
// server answers such a question late, and the status must not hold the window meanwhile.
AudioDevicesInUse g_inUse{};
// Until this is true the status says that it is looking for devices, and a server answer that
// comes early is kept without being shown.
bool g_devicesKnown = false;
std::string g_server;  // "PulseAudio at 44100 Hz", once the server has said; "" before

// Emptied first, so that a field the call leaves alone reads as no device and not as the device
// used before.
void RefreshDevicesInUse() {
    g_inUse = AudioDevicesInUse{};
    AudioGetDevicesInUse(&g_inUse);
    g_devicesKnown = true;
}

// The buffer starts empty, and one that is still empty after the call is how a code without a text
// is noticed.
std::string ErrorText(int code) {
    char text[kTextBytes] = "";
    AudioErrorText(code, text, kTextBytes);
    return text[0] != '\0' ? text : "unknown error";
}

std::string Clock(std::time_t when) {
    char text[16] = "--:--:--";
    std::tm local{};
    // When the time cannot be broken down the dashes stay, so the sentence around the clock still
    // reads.
    if (localtime_r(&when, &local) != nullptr) {
        std::strftime(text, sizeof text, "%H:%M:%S", &local);
    }
    return text;
}

// Two passes: the first only measures, the second writes. snprintf also writes a closing zero,
// hence one byte more, trimmed afterwards: "%d Hz" with 44100 measures 8, gets 9 bytes and ends at
// 8. The values go through C varargs, so a std::string must be passed as c_str().
std::string Format(const char *format, auto... values) {
    const int size = std::snprintf(nullptr, 0, format, values...);
    if (size <= 0) return {};
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, values...);
    text.resize(static_cast<size_t>(size));
    return text;
}

// A step that was not made has not failed: after a plain capture the playback part of the report
// is still zero and must not count.
bool Failed(const AudioOutcome &o) { return o.made && !o.complete; }

// "the input failed (step: open): No such device (code -30001)" and how much arrived.
std::string FailureText(const char *side, const AudioOutcome &o, const char *moved) {
    std::string text = Format("the %s failed (step: %s): %s (code %d)", side,
                              AudioStepName(o.step), ErrorText(o.code).c_str(), o.code);
    // With nothing requested there is no count worth giving, and the text ends at the code.
    if (o.requested > 0) {
        text += Format(", %d of %d samples %s", o.delivered, o.requested, moved);
    }
    return text;
}

// A count of 0 gives an empty string, which TransferFaults drops; 2 with "input" and "overruns"
// gives "2 input overruns".
std::string Faults(const char *what, unsigned count, const char *plural) {
    return count == 0 ? std::string() : Format("%u %s %s", count, what, plural);
}

// Collects the nonzero counts and joins them with commas, as in "2 input overruns, 3 output
// underruns". A sentence is given for none at all, because OutcomeText puts the result straight
// after a colon or in brackets.
std::string TransferFaults(const MeasurementReport &r) {
    std::vector<std::string> parts;
    for (const std::string &p :
         {Faults("input", r.capture.inputOverflows, "overruns"),
          Faults("input", r.capture.inputUnderflows, "underruns"),
          Faults("output", r.playback.outputUnderflows, "underruns"),
          Faults("output", r.playback.outputOverflows, "overruns")}) {
        if (!p.empty()) parts.push_back(p);
    }
    if (parts.empty()) return "no underruns or overruns";
    std::string text;
    for (size_t i = 0; i < parts.size(); i++) {
        text += (i == 0 ? "" : ", ") + parts[i];
    }
    return text;
}

std::string What(const MeasurementReport &r) {
    return r.kind == MEASURED_LOOPBACK
               ? Format("Loopback of %.2f Hz at %s", r.toneHz, Clock(r.when).c_str())
               : Format("Capture at %s", Clock(r.when).c_str());
}

const char *KindName(int kind) { return kind == MEASURED_LOOPBACK ? "loopback" : "capture"; }

// The system's default device is often named "default" itself; it is not said twice.
std::string DeviceName(const AudioDevice &d) {
    // An empty name is the mark for no device, here as in DevicesText.
    if (d.name[0] == '\0') return "none";
    if (!d.isDefault) return d.name;
    if (std::strcmp(d.name, "default") == 0) return "the system default";
    return std::string(d.name) + " (the system default)";
}

// ---- the window's controls -----------------------------------------------------------

void ShowStatus() {
    std::string text;
    // The notice gets a line of its own above the outcome, which stays in the text.
    if (!g_notice.empty()) text += g_notice + "\n";
    text += g_outcome + "\n" + (g_devicesKnown ? DevicesText(g_inUse) : "Looking for sound devices…");
    if (g_devicesKnown && !g_server.empty()) text += " Sound server: " + g_server + ".";
    SetCtrlVal(mainPanel, MAIN_STATUS, text.c_str());
}

// The sound server's kind and rate from pactl, which both servers answer, on a process of its
// own: a server that hangs holds that process (killed after a while), never the window.
constexpr int kServerAnswerMs = 3000;

// Returns at once; the answer is handled in the finished callback. Each way the process can end
// leads to one deleteLater: finished covers an exit, a crash and the kill, errorOccurred covers a
// program that never started.
void AskTheServer() {
    // Owned by the application, which ends it with itself should it still run then.
    auto *pactl = new QProcess(QCoreApplication::instance());
    QObject::connect(pactl, &QProcess::finished, pactl, [pactl](int code, QProcess::ExitStatus e) {
        if (e == QProcess::NormalExit && code == 0) {
            // Should the devices not be known yet, the text is only stored, and the next
            // ShowStatus with known devices includes it.
            g_server = ServerText(pactl->readAllStandardOutput().toStdString());
            if (g_devicesKnown) ShowStatus();
        }
        pactl->deleteLater();
    });
    QObject::connect(pactl, &QProcess::errorOccurred, pactl, [pactl](QProcess::ProcessError e) {
        // Qt emits no finished signal after a failed start, so the object has to be released here.
        // The other errors are left alone, as finished follows a crash.
        if (e == QProcess::FailedToStart) pactl->deleteLater();  // no pactl: nothing to say
    });
    pactl->start(QStringLiteral("pactl"), {QStringLiteral("info")}, QIODevice::ReadOnly);
    // The process is also the timer's context, so a timer that outlives it calls nothing. A killed
    // process ends as a crash, which leaves g_server as it was.
    QTimer::singleShot(kServerAnswerMs, pactl, [pactl] { pactl->kill(); });
}

// The dashes are refreshed together with the note, so g_state must already be the new one when
// this is called.
void ShowPeakNote(const std::string &note) {
    SetCtrlVal(mainPanel, MAIN_PEAK_STATE, note.c_str());
    ShowReadoutState();
}

void MarkGraphs(const char *mark) {
    SetGraphMark(mainPanel, MAIN_WAVE_GRAPH, mark);
    SetGraphMark(mainPanel, MAIN_SPECTRUM_GRAPH, mark);
}

// ---- the devices menu ----------------------------------------------------------------

struct DeviceItem {
    int id;         // menu item
    int direction;  // AUDIO_INPUT or AUDIO_OUTPUT
    std::string name;  // "" for the system's default
};
// Ties menu items to devices for ChooseDevice and CheckDevicesInUse. It is cleared whenever the
// menu is discarded, since the ids are of no use after that. The "no device found" lines are not
// in it.
std::vector<DeviceItem> g_items;

const char *SettingKey(int direction) { return direction == AUDIO_INPUT ? kInputKey : kOutputKey; }
const char *DirectionName(int direction) { return direction == AUDIO_INPUT ? "input" : "output"; }

void CheckDevicesInUse() {
    RefreshDevicesInUse();
    const AudioDevicesInUse &inUse = g_inUse;
    for (const DeviceItem &item : g_items) {
        const AudioDevice &used = item.direction == AUDIO_INPUT ? inUse.input : inUse.output;
        // The item with the empty name stands for the default and is checked when the device in
        // use is the default one. A named item needs a device that is not the default, so the two
        // are not checked together for one direction.
        const bool checked = item.name.empty() ? used.isDefault != 0
                                               : !used.isDefault && item.name == used.name;
        SetMenuItemChecked(mainPanel, item.id, checked ? 1 : 0);
    }
}

// One callback serves all the device items: the item's id is looked up in g_items to find the
// direction and the name. An id that is not listed changes nothing.
void ChooseDevice(int, int menuItem, void *, int) {
    for (const DeviceItem &item : g_items) {
        if (item.id != menuItem) continue;
        const int result = AudioChooseDevice(item.direction, item.name.c_str());
        const char *label = item.name.empty() ? "the default device" : item.name.c_str();
        if (result == 0) {
            // Stored only once the device has been accepted. A refusal for the format leaves the
            // stored choice as it was.
            SetSetting(SettingKey(item.direction), item.name.c_str());
            g_notice = Format("The %s is now %s.", DirectionName(item.direction), label);
        } else if (result == AUDIO_DEVICE_FORMAT) {
            g_notice = Format("The %s %s cannot take %s: it is not used.",
                              DirectionName(item.direction), label,
                              FormatName(kDefaultFormat).c_str());
        } else {
            // Any other result is treated as a device that has gone. The stored choice is emptied,
            // so the next start does not look for it.
            g_notice = Format("The %s %s is not there any more: the default device is used.",
                              DirectionName(item.direction), label);
            SetSetting(SettingKey(item.direction), "");  // what is used from now on
            // The menu is not rebuilt here: its items must outlive the callback of one.
            SetMenuItemEnabled(mainPanel, item.id, 0);
        }
        // Asked again after a refusal too, since the device in use may have changed. It must come
        // before ShowStatus, which builds the devices line from g_inUse.
        CheckDevicesInUse();
        ShowStatus();
        return;
    }
}

void AddDevices(int direction) {
    const int count = AudioDeviceCount(direction);
    bool defaultListed = false;
    for (int i = 0; i < count; i++) {
        AudioDevice d{};
        // An entry that cannot be read is left out of the menu, but it still counts in the test
        // for no devices below.
        if (AudioDeviceAt(direction, i, &d) != 0) continue;
        // The default is listed first and chosen as "the default", so that the choice follows
        // the system's default; the same device is not offered again by its name.
        const bool asDefault = d.isDefault && !defaultListed;
        defaultListed = defaultListed || asDefault;
        AudioDevice shown = d;
        // The flag is changed in a copy that serves the label alone: a second device flagged as
        // default is then listed under its plain name, without the words about the system default.
        shown.isDefault = asDefault ? 1 : 0;
        const std::string text = Format("%s: %s", direction == AUDIO_INPUT ? "Input" : "Output",
                                        DeviceName(shown).c_str());
        const int id = NewMenuItem(mainPanel, kDevicesMenu, text.c_str(), ChooseDevice, nullptr);
        // The empty name stored for the default is what ChooseDevice later passes on and writes to
        // the settings, so the choice is remembered as "the default" and not as today's device.
        if (id > 0) g_items.push_back({id, direction, asDefault ? std::string() : d.name});
    }
    if (count == 0) {
        const int id = NewMenuItem(mainPanel, kDevicesMenu,
                                   direction == AUDIO_INPUT ? "Input: no device found"
                                                            : "Output: no device found",
                                   ChooseDevice, nullptr);
        // Disabled because it only informs; there is no device behind it to choose.
        if (id > 0) SetMenuItemEnabled(mainPanel, id, 0);
    }
}

// The check marks come last because they need the ids of both directions' items.
void BuildDevicesMenu() {
    DiscardMenuItems(mainPanel, kDevicesMenu);
    g_items.clear();
    AddDevices(AUDIO_INPUT);
    AddDevices(AUDIO_OUTPUT);
    CheckDevicesInUse();
}

// The device remembered from an earlier run, or a message when it is gone.
std::string ChooseRemembered(int direction) {
    char name[AUDIO_NAME_BYTES] = "";
    // A setting that is absent or empty means the default, which needs no choosing and no message.
    if (GetSetting(SettingKey(direction), name, sizeof name) != 1 || name[0] == '\0') {
        return {};
    }
    const int result = AudioChooseDevice(direction, name);
    // The stored name is not touched here or below, so a device that is back at a later start is
    // chosen again.
    if (result == AUDIO_DEVICE_GONE) {
        return Format("The %s chosen last time, %s, is not there: the default %s is used.",
                      DirectionName(direction), name, DirectionName(direction));
    }
    if (result == AUDIO_DEVICE_FORMAT) {
        return Format("The %s chosen last time, %s, cannot take %s: the default %s is used.",
                      DirectionName(direction), name, FormatName(kDefaultFormat).c_str(),
                      DirectionName(direction));
    }
    return {};
}

}  // namespace

MeasurementState StateOf(const MeasurementReport &r) {
    // Failure is tested before silence because missing samples are zero: a capture that broke off
    // at once would otherwise pass for silence. Playback counts for a loopback only. The sound
    // module's own result counts only when no capture was made, so a complete capture with a
    // nonzero errore is not a failure.
    const bool failed = Failed(r.capture) || (r.kind == MEASURED_LOOPBACK && Failed(r.playback)) ||
                        (!r.capture.made && r.errore != 0);
    if (failed) return STATE_FAILED;
    return r.silent ? STATE_SILENCE : STATE_GOOD;
}

std::string OutcomeText(const MeasurementReport &r) {
    switch (StateOf(r)) {
    case STATE_FAILED: {
        std::string why;
        const bool input = Failed(r.capture);
        const bool output = r.kind == MEASURED_LOOPBACK && Failed(r.playback);
        // Both sides are merged into one sentence only when step and code agree; otherwise each
        // gets its own text, joined by a semicolon.
        if (input && output && r.capture.step == r.playback.step &&
            r.capture.code == r.playback.code) {
            // One cause, said once.
            why = Format("the input and the output failed (step: %s): %s (code %d), %d of %d "
                         "samples arrived, %d of %d played",
                         AudioStepName(r.capture.step), ErrorText(r.capture.code).c_str(),
                         r.capture.code, r.capture.delivered, r.capture.requested,
                         r.playback.delivered, r.playback.requested);
        } else {
            if (input) why = FailureText("input", r.capture, "arrived");
            if (output) {
                why += (why.empty() ? "" : "; ") + FailureText("output", r.playback, "played");
            }
        }
        // Still empty when the capture was never made: neither side has failed then, and errore is
        // all there is to report.
        if (why.empty()) why = Format("%s (code %d)", ErrorText(r.errore).c_str(), r.errore);
        return What(r) + " FAILED: " + why + ". Not a measurement: missing samples are zero.";
    }
    case STATE_SILENCE:
        return What(r) + ": digital silence, every sample of the block is 0 (" +
               TransferFaults(r) + ").";
    default:
        return What(r) + ": " + TransferFaults(r) + ".";
    }
}

std::string DevicesText(const AudioDevicesInUse &u) {
    if (u.input.name[0] == '\0' && u.output.name[0] == '\0') {
        return "No input or output device found: no sound server or card answers.";
    }
    std::string text = "Input: " + DeviceName(u.input) + "; output: " + DeviceName(u.output);
    // Equal host APIs are named once. Two empty ones are equal as well and read "no host API".
    if (std::strcmp(u.input.hostApi, u.output.hostApi) == 0) {
        text += Format("; through %s", u.input.hostApi[0] ? u.input.hostApi : "no host API");
    } else {
        text += Format("; through %s and %s", u.input.hostApi, u.output.hostApi);
    }
    text += u.privateLoopback ? ": a private test server, not a sound card." : ".";
    return text;
}

std::string ServerText(const std::string &info) {
    // Returns the rest of the line after a label, or "" when the label is not there. On a last
    // line without a newline find gives npos, and substr stops at the end of the text.
    auto field = [&info](const char *name) {
        const size_t at = info.find(name);
        if (at == std::string::npos) return std::string();
        const size_t start = at + std::strlen(name);
        return info.substr(start, info.find('\n', start) - start);
    };
    const std::string name = field("Server Name: ");
    std::string kind;
    // PipeWire has to be tested first: its PulseAudio service gives a name that contains both
    // words.
    if (name.find("PipeWire") != std::string::npos) {
        kind = "PipeWire";
    } else if (name.find("pulseaudio") != std::string::npos ||
               name.find("PulseAudio") != std::string::npos) {
        kind = "PulseAudio";
    } else {
        // An unknown server is shown under its own name without a rate. With no name line this is
        // "", and ShowStatus then leaves the server out.
        return name;
    }
    // "s16le 2ch 44100Hz": the rate is the last word.
    const std::string sampleFormat = field("Default Sample Specification: ");
    // From "s16le 2ch 48000Hz" the last word is "48000Hz" and the rate "48000". The rates are
    // compared as text, so if the default format runs at 44100 the result is "PipeWire at 48000
    // Hz, resampling to and from 44100 Hz". A last word that does not end in Hz leaves the kind
    // alone.
    const size_t space = sampleFormat.rfind(' ');
    const std::string rate = space == std::string::npos ? std::string() : sampleFormat.substr(space + 1);
    if (rate.size() > 2 && rate.compare(rate.size() - 2, 2, "Hz") == 0) {
        const std::string hz = rate.substr(0, rate.size() - 2);
        kind += " at " + hz + " Hz";
        if (hz != std::to_string(kDefaultFormat.sampleRate)) {
            kind += Format(", resampling to and from %d Hz", kDefaultFormat.sampleRate);
        }
    }
    return kind;
}

namespace {
void ReportOutcome(const MeasurementReport &r, const std::vector<MeasureWarning> &warnings) {
    const int kind = r.kind;
    // Set before anything is drawn: ShowPeakNote and ShowWhereTheReadoutReads both go by g_state.
    g_state = StateOf(r);
    g_outcome = OutcomeText(r);
    g_notice.clear();
    // A failure says more than its warnings; a measurement that was made says them all.
    if (g_state != STATE_FAILED && !warnings.empty()) {
        g_outcome += " WARNING, the figures are not trustworthy:";
        for (size_t i = 0; i < warnings.size(); i++) {
            g_outcome += (i == 0 ? " " : "; ") + warnings[i].text;
        }
        g_outcome += ".";
        ShowStatus();
        MarkGraphs("Warning: the figures are not trustworthy (see the status line)");
        ShowPeakNote(g_state == STATE_SILENCE
                         ? std::string("Digital silence: no peak to read.")
                         : Format("Peak of the %s at %s, not trustworthy.", KindName(kind),
                                  Clock(r.when).c_str()));
        return;
    }
    ShowStatus();
    switch (g_state) {
    case STATE_FAILED:
        MarkGraphs("Measurement failed: not a reading (see the status line)");
        ShowPeakNote(Format("Failed %s: no reading.", KindName(kind)));
        break;
    case STATE_SILENCE:
        MarkGraphs("");
        ShowPeakNote("Digital silence: no peak to read.");
        break;
    default:
        MarkGraphs("");
        // Stored before the next call, which shows this note as it is or replaces it with one
        // about the cursor.
        g_readingNote = Format("Peak of the %s at %s.", KindName(kind), Clock(r.when).c_str());
        ShowWhereTheReadoutReads();
        break;
    }
}
}  // namespace

void StatusStart(void) {
    g_state = STATE_NOTHING_YET;
    g_outcome = "Nothing measured yet: Capture (Alt+C) records the input, Loopback (Alt+L) "
                "plays a tone and records it.";
    g_notice.clear();
    // The list is emptied along with the menu, so no id of a discarded item is left behind.
    g_items.clear();
    DiscardMenuItems(mainPanel, kDevicesMenu);
    g_devicesKnown = false;
    ShowStatus();
    ShowPeakNote("Nothing measured yet.");
    MarkGraphs("");
    EnableWhatCanBeDone();
}

void StatusFindDevices(void) {
    // Asked first, so that the server can work on its answer while the devices are being chosen.
    AskTheServer();
    std::string notice = ChooseRemembered(AUDIO_INPUT);
    const std::string output = ChooseRemembered(AUDIO_OUTPUT);
    // A space goes in only when both directions have a message.
    notice += (notice.empty() || output.empty() ? "" : " ") + output;
    g_notice = notice;
    // Built after the remembered choices, because its check marks show the devices then in use,
    // and before ShowStatus, which needs them known.
    BuildDevicesMenu();
    ShowStatus();
}

void StatusAfterMeasurement(int kind, double toneHz) {
    // All fields start at zero, so after a capture the playback part reads as not made.
    MeasurementReport r{};
    r.kind = kind;
    r.toneHz = toneHz;
    r.when = std::time(nullptr);
    AudioLastCapture(&r.capture);
    if (kind == MEASURED_LOOPBACK) AudioLastPlayback(&r.playback);
    r.errore = errore;
    // Silence is assumed until one sample differs from 0. Only the analysis block is searched:
    // sound earlier in the capture does not count.
    r.silent = true;
    for (int n = 0; n < kBlockSamples; n++) {
        if (wave[kBlockStart + n] != 0) r.silent = false;
    }
    static_assert(kBlockStart + kBlockSamples == kCaptureSamples);
    StatusAfterReport(r, MeasurementWarnings());
}

void StatusAfterReport(const MeasurementReport &r, const std::vector<MeasureWarning> &warnings) {
    // Must come first, since the menu items are enabled from the state it sets.
    ReportOutcome(r, warnings);
    EnableWhatCanBeDone();
}

void EnableWhatCanBeDone(void) {
    // Silence is a valid result and can be saved, but it has no peak to go to and gives no
    // reference.
    const bool measured = g_state == STATE_GOOD || g_state == STATE_SILENCE;
    const bool good = g_state == STATE_GOOD;  // a spectrum drawn, with a peak to go to
    const struct {
        const char *callback;
        bool enabled;
    } items[] = {
        {"Save", measured},  // a failure holds no reading to keep
        {"Reference", good},
        {"ClearReference", HasReference()},
        {"GoToPeakMenu", good},
    };
    for (const auto &item : items) {
        // Items are found by the name of their callback, so renaming a callback means changing the
        // table above too: a name that is not found is skipped without a word.
        const int id = FindMenuItem(mainPanel, item.callback);
        if (id > 0) SetMenuItemEnabled(mainPanel, id, item.enabled);
    }
    SetCtrlAttribute(mainPanel, MAIN_PEAK_BUTTON, ATTR_DIMMED, good ? 0.0 : 1.0);
}

std::string ReadingNote(const std::string &peakNote, int cursorBin, double cursorHz,
                        bool measurable, int largestBin, double largestHz) {
    // The estimate spans bins either side of the cursor: one bin off still reads that peak.
    const int off = cursorBin - largestBin;
    // With the largest peak in bin 100, a cursor in bins 99 to 101 keeps the peak's note; bin 102
    // gets the sentence about the cursor.
    if (off >= -1 && off <= 1) return peakNote;
    return Format("At the cursor, %.2f Hz%s; the largest peak is at %.2f Hz: Ctrl+G.", cursorHz,
                  measurable ? "" : " (nothing measurable there)", largestHz);
}

void ShowWhereTheReadoutReads(void) {
    // In the other states the note already says why there is no reading and must not be
    // overwritten.
    if (g_state != STATE_GOOD) return;
    int plot = -1;
    int cursor = 0;
    GetGraphCursorIndex(mainPanel, MAIN_SPECTRUM_GRAPH, 1, &plot, &cursor);
    double hz = 0.0;
    double db = 0.0;
    GetCtrlVal(mainPanel, MAIN_PEAK_FREQ, &hz);
    GetCtrlVal(mainPanel, MAIN_PEAK_LEVEL, &db);
    int largest = 0;
    double largestHz = 0.0;
    double largestDb = 0.0;
    PeakAtLargestBin(&largest, &largestHz, &largestDb);
    // Uses the same floor as ShowReadoutState, so the note says that nothing is measurable exactly
    // when the level shows a dash.
    ShowPeakNote(ReadingNote(g_readingNote, cursor, hz, db >= READOUT_LOWEST_DB, largest,
                             largestHz));
}

MeasurementState CurrentState(void) { return g_state; }

void ShowReadoutState(void) {
    // -100000 dB for silence or the level of a block that never arrived would read as a
    // measurement; so would the frequency of a cursor with no peak under it.
    const double noValue = g_state == STATE_GOOD ? 0.0 : 1.0;
    SetCtrlAttribute(mainPanel, MAIN_PEAK_FREQ, ATTR_NO_VALUE, noValue);
    // Below the floor a level is rounding, not sound (-339.71 dB read as a reading).
    double level = 0.0;
    GetCtrlVal(mainPanel, MAIN_PEAK_LEVEL, &level);
    // The level needs both a good state and a value at or above the floor: -200 dB is still shown,
    // -200.1 dB is a dash. The frequency depends on the state alone.
    SetCtrlAttribute(mainPanel, MAIN_PEAK_LEVEL, ATTR_NO_VALUE,
                     level >= READOUT_LOWEST_DB ? noValue : 1.0);
}

// Neither the state nor the outcome changes, so the marks and the readouts stay as they are.
void StatusNotice(const std::string &text) {
    g_notice = text;
    ShowStatus();
}

void StatusAfterOpen(const std::string &outcome, const std::string &peakNote) {
    // Silence is worked out again from wave, which must therefore hold the opened samples before
    // this is called.
    bool silent = true;
    for (int n = 0; n < kBlockSamples; n++) {
        if (wave[kBlockStart + n] != 0) silent = false;
    }
    // An opened measurement is never in the failed state.
    g_state = silent ? STATE_SILENCE : STATE_GOOD;
    g_outcome = outcome;
    g_notice.clear();
    ShowStatus();
    MarkGraphs("");
    g_readingNote = peakNote;
    ShowPeakNote(peakNote);
    // Replaces the note if the cursor is away from the largest peak. After silence it returns at
    // once and peakNote stays.
    ShowWhereTheReadoutReads();
    EnableWhatCanBeDone();
}
