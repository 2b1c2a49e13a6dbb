// CorrChannels_Print: the exported multi-tau correlator's state as text on
// standard output (or the message sink), through the library's line printer.
#include "api/status.h"
#include "orvane.h"
#include "processing/multi_tau_correlator.h"

using namespace orvane;

extern "C" void CorrChannels_Print(CorrChannels *c) {
    if (c == nullptr) return;
    const auto levels = static_cast<size_t>(c->levelCount);
    for (size_t k = 0; k < levels; ++k) {
        printOut("ch%d ", static_cast<int>(k));
        for (size_t j = 0; j < multiTauLineLength(k); ++j) printOut("%.0f ", c->ch[k][j]);
        printOut("\n");
    }
    printOut("G:\n");
    for (size_t i = 0; i < multiTauChannelCount(c->levelCount); ++i) printOut("%.0f ", c->G[i]);
    printOut("\nZi:\n");
    for (size_t k = 0; k < levels; ++k) printOut("%.0f ", c->Zi[k]);
    printOut("\nconti:\n");
    for (size_t k = 0; k < levels; ++k) printOut("%u ", c->conti[k]);
    printOut("\n");
}
