// Links the entry until the program provides its own measurement entry: a static library
// searched after the program's, so the program's definition wins once it exists.
#include <cstdio>

namespace record {
int MeasureMain(int, char *[]) {
    std::fprintf(stderr, "record: measure: not available in this build\n");
    return 2;
}
}  // namespace record
