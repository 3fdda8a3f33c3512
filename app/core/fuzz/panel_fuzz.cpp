// libFuzzer target for the panel loader: one input is one panel file, read and checked as
// LoadPanel reads it (the XML within its budget, then the checks of what it declares).
#include <unistd.h>

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/toolkit/internal.h"

namespace {

std::string g_path;  // the file each input is written to, one per process

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *tmp = std::getenv("TMPDIR");
    g_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/panel_fuzz-" + std::to_string(getpid()) + ".uir";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *f = std::fopen(g_path.c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return 0;
    QString path;
    (void)toolkit::ReadPanelFile(g_path.c_str(), 1, &path);
    return 0;
}
