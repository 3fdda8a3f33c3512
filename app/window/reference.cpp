// The reference trace: a copy of the spectrum in dB kept on the spectrum graph, in another
// colour, under the next measurements until it is cleared.
#include "app/window/reference.h"

#include <cstring>

#include "app/Record.h"
#include "app/core/bundle.h"
#include "app/core/format.h"
#include "app/window/status.h"

namespace {

constexpr int kBins = kDefaultFormat.fftPoints / 2;
// Dashed dark grey: apart from the red spectrum, the blue cursor and the harmonics' markers.
constexpr int kReferenceColor = COLOR_DK_GRAY;

double g_reference[kBins];
bool g_hasReference = false;
int g_referencePlot = -1;  // its handle on the spectrum graph, -1 when not drawn

}  // namespace

void DrawReference(void) {
    if (!g_hasReference) return;
    // Drawn after the spectrum, so that the cursor stays on the spectrum's plot.
    g_referencePlot = PlotY(mainPanel, MAIN_SPECTRUM_GRAPH, g_reference, kBins, DATA_DOUBLE,
                            PLOT_THIN_LINE, POINT_NONE, LINE_DASH, 1, kReferenceColor);
}

bool HasReference(void) { return g_hasReference; }

int UseReference(void) {
    if (dF == 0.0) return BUNDLE_ERR_NOTHING;
    // A handle left from before the last spectrum was deleted with it: deleting it again is
    // a no-op.
    if (g_referencePlot >= 0) DeleteGraphPlot(mainPanel, MAIN_SPECTRUM_GRAPH, g_referencePlot, DRAW_LATER);
    std::memcpy(g_reference, ModuloDB, sizeof g_reference);
    g_hasReference = true;
    DrawReference();
    EnableWhatCanBeDone();
    return 0;
}

void ClearReferenceTrace(void) {
    g_hasReference = false;
    if (g_referencePlot >= 0) DeleteGraphPlot(mainPanel, MAIN_SPECTRUM_GRAPH, g_referencePlot, DRAW_NOW);
    g_referencePlot = -1;
    EnableWhatCanBeDone();
}

void Reference(int, int, void *, int) {
    if (UseReference() != 0) {
        StatusNotice("No spectrum to keep as a reference yet: make a measurement or open one first.");
        return;
    }
    StatusNotice("The spectrum shown is kept as the reference (dashed grey) until File > Clear reference.");
}

void ClearReference(int, int, void *, int) {
    const bool had = g_hasReference;
    ClearReferenceTrace();
    StatusNotice(had ? "Reference cleared." : "There is no reference to clear.");
}

