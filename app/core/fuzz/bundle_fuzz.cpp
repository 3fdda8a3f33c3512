// libFuzzer target for the reader of saved measurements: measurement.json, the WAVs and the
// CSVs, checked against each other as on opening. One input is a whole folder: its files in
// the order of kNames, each ended by kSeparator; an empty part is a file that is not there
// (pack_bundle.sh makes an input of a saved folder).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <QByteArray>

#include "app/core/bundle_files.h"

namespace {

constexpr char kSeparator[] = "\n@@file@@\n";
constexpr const char *kNames[] = {bundle_files::kJsonName,     bundle_files::kCaptureName,
                                  bundle_files::kToneName,     bundle_files::kRecordingName,
                                  bundle_files::kSpectrumName, bundle_files::kWaveformName,
                                  bundle_files::kPanelName};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                                     static_cast<qsizetype>(size));
    bundle_files::Files files;
    qsizetype at = 0;
    for (const char *name : kNames) {
        const qsizetype end = input.indexOf(kSeparator, at);
        const QByteArray part = input.mid(at, (end < 0 ? input.size() : end) - at);
        // What the folder's reader would refuse before parsing never reaches the parser.
        if (!part.isEmpty() && part.size() <= bundle_files::Budget(name)) files[name] = part;
        if (end < 0) break;
        at = end + static_cast<qsizetype>(std::strlen(kSeparator));
    }
    static bundle_files::Loaded loaded;
    loaded = bundle_files::Loaded{};
    std::string message;
    const int status = bundle_files::CheckBundle(files, &loaded, &message);
    // Every refusal says why.
    if (status != 0 && message.empty()) __builtin_trap();
    return 0;
}
