// Status lines and the reporting every export goes through.
#pragma once

#include <cstdint>
#include <cstdio>

#include "orvane.h"

namespace orvane {

// The line of `code` with "%s" standing for the context name, or nullptr for a
// code that has none (-2, -4, -5, anything outside -19..0).
const char *statusLineFormat(int32_t code);

// printf to standard output: every fixed line without a context name.
[[gnu::format(printf, 1, 2)]] void printOut(const char *format, ...);
// fprintf to a stream: every line that carries a context name.
[[gnu::format(printf, 2, 3)]] void printTo(FILE *stream, const char *format, ...);

// Prints the line of `code` under `context` on standard output (or the
// invalid-file-pointer line when standard output is unavailable) and returns
// `code`, so a failing check reads `return report(context::name, ERR_...)`.
int32_t report(const char *context, int32_t code);

// Context names that differ from the exported function's own name.
namespace context {
inline constexpr const char *applySettings = "Orvane_Apply_Settings";
inline constexpr const char *getImagePosition = "Orvane_Get_Image_Position";
inline constexpr const char *dualGateState = "Orvane_Set_VELDRUM_DualGate";
inline constexpr const char *deviceInfo = "OrvaneConstr";
inline constexpr const char *gateWidthLookup = "OrvaneGetGateWidth_Multi";
inline constexpr const char *gateShiftLookup = "OrvaneGetGateShift_Multi";
inline constexpr const char *gateModeCore = "OrvaneSetGateMode_Multi";
inline constexpr const char *gateValuesCore = "OrvaneSetGateValues";
}  // namespace context

}  // namespace orvane
