#include "api/status.h"

#include <array>
#include <cstdarg>

namespace orvane {
namespace {

constexpr int32_t kLowestCode = -19;

// Indexed by code - kLowestCode; -5, -4 and -2 have no line.
constexpr std::array<const char *, 20> kStatusLines = {
    "(ERROR) %s: The protection mechanism has been enabled too many times. It is now necessary to power cycle the camera.\n",
    "(ERROR) %s: The Orvane internal memory got full during continous acquisition. Possible data loss.\n",
    "(ERROR) %s: The acquired number of images is not sufficient to calculate the required correlation function.\n",
    "(ERROR) %s: Too much light was detected by the camera. The protection mechanism has been enable.\n",
    "(ERROR) %s: Voltage drop on internal power supply. Check connections and restart the camera. If problems persists contact KVT.\n",
    "(ERROR) %s: Camera firmware not compatible with the SDK version.\n",
    "(ERROR) %s: Unable to read a file.\n",
    "(ERROR) %s: Unable to create a file.\n",
    "(ERROR) %s: The required operation is not valid. Please check the manual for further details.\n",
    "(ERROR) %s: A NULL pointer was passed to the function.\n",
    "(ERROR) %s: There is not enough memory available to run the SDK.\n",
    "(ERROR) %s: The provided buffer is empty.\n",
    "(ERROR) %s: One or more DLL are missing.\n",
    "(ERROR) %s: The parameters provided to the function were outside the valid boundaries.\n",
    nullptr,  // -5 ERR_PIPE_READ
    nullptr,  // -4
    "(ERROR) %s: Internal power supply is not powering up. Check connections and restart the camera. If problems persists contact KVT.\n",
    nullptr,  // -2
    "(ERROR) %s: The USB device was not recognized.\n",
    "(Message) %s: The operation was successfully executed.\n",
};

constexpr const char *kInvalidStreamLine = "(ERROR) PrintErrorCode: Invalid file pointer\n";

}  // namespace

const char *statusLineFormat(int32_t code) {
    if (code < kLowestCode || code > 0) return nullptr;
    return kStatusLines[static_cast<size_t>(code - kLowestCode)];
}

void printOut(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void printTo(FILE *stream, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
}

int32_t report(const char *context, int32_t code) {
    PrintErrorCode(stdout, context, code);
    return code;
}

}  // namespace orvane

extern "C" void PrintErrorCode(FILE *stream, const char *functionName, int32_t code) {
    if (stream == nullptr) {
        orvane::printOut("%s", orvane::kInvalidStreamLine);
        return;
    }
    const char *format = orvane::statusLineFormat(code);
    if (format == nullptr) return;
    orvane::printTo(stream, format, functionName != nullptr ? functionName : "");
}
