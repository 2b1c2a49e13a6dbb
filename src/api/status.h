// Status lines and the reporting every export goes through.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "orvane.h"

namespace orvane {

// The fixed text of `code` (the line without its prefix, context name and
// newline); "Unknown status code" for a code without one.
const char *statusText(int32_t code);

// The name orvane.h gives `code` ("ERR_OUT_OF_RANGE"); null for a code it
// does not name.
const char *statusName(int32_t code);

// The line of `code` with "%s" standing for the context name; empty for a
// code that prints none (-2, -4, -5, anything outside -22..0).
std::string statusLineFormat(int32_t code);

// Every line the library prints on its own goes through these: to the
// message sink when the application set one, else to standard output
// (warnings: standard error). printf-style, one whole line (ending in a
// newline) per call.
[[gnu::format(printf, 1, 2)]] void printOut(const char *format, ...);
[[gnu::format(printf, 1, 2)]] void printWarning(const char *format, ...);

// Prints the line of `code` under `context` (nothing for the codes without
// one) and returns `code`, so a failing check reads
// `return report(context::name, ERR_...)`.
int32_t report(const char *context, int32_t code);

// Chooses where printOut and report send their lines; null restores
// standard output.
void setMessageSink(OrvaneMessageSink sink, void *user);

// Context names that differ from the exported function's own name, and
// those an export shares with the core below it (or another export).
namespace context {
inline constexpr const char *applySettings = "Orvane_Apply_Settings";
inline constexpr const char *getImagePosition = "Orvane_Get_Image_Position";
inline constexpr const char *dualGateState = "Orvane_Set_VELDRUM_DualGate";
inline constexpr const char *deviceInfo = "OrvaneConstr";
inline constexpr const char *gateWidthLookup = "OrvaneGetGateWidth_Multi";
inline constexpr const char *gateShiftLookup = "OrvaneGetGateShift_Multi";
inline constexpr const char *gateModeCore = "OrvaneSetGateMode_Multi";
inline constexpr const char *gateValuesCore = "OrvaneSetGateValues";
inline constexpr const char *setGateMode = "OrvaneSetGateMode";
inline constexpr const char *setCoarseGateValues = "OrvaneSetCoarseGateValues";
inline constexpr const char *setTripleGate = "OrvaneSetTripleGate";
inline constexpr const char *setSyncInState = "OrvaneSetSyncInState";
inline constexpr const char *setFlimState = "OrvaneSetFlimState";
inline constexpr const char *setFlimPar = "OrvaneSetFlimPar";
inline constexpr const char *setDeadTime = "OrvaneSetDeadTime";
inline constexpr const char *getDeadTime = "OrvaneGetDeadTime";
inline constexpr const char *setBackgroundImg = "OrvaneSetBackgroundImg";
inline constexpr const char *averageImg = "OrvaneAverageImg";
}  // namespace context

}  // namespace orvane
