// Must not compile: the start-up sees the program's public headers and what they include,
// never a layer's inner ones. Built only by the arrows test.
#include "app/Record.h"
#include "platform/wave/host.h"
