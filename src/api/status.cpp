#include "api/status.h"

#include <array>
#include <cstdarg>
#include <mutex>
#include <string>

namespace orvane {
namespace {

constexpr int32_t kLowestCode = -22;

// The name, fixed text of each code and whether its line is an error or the
// success message. Indexed by code - kLowestCode; -4 and -2 have neither
// name nor text, and -5 has a text that its line never shows.
struct StatusEntry {
    const char *name;  // as orvane.h spells it
    const char *text;
    bool printed;  // false: PrintErrorCode prints nothing for it
};

constexpr std::array<StatusEntry, 23> kStatusTable = {{
    {"ERR_PARTIAL_FRAME", "The data ended inside a frame: its bytes were not analysed.", true},
    {"ERR_PERIOD_NOT_COVERED", "The gate scan does not cover the 20 ns excitation period: a phasor needs steps x step = 1000 bins.", true},
    {"ERR_STOPPED_ON_REQUEST", "The acquisition was stopped on request.", true},
    {"ERR_PROTECTION_LIMIT", "The protection mechanism has been enabled too many times. It is now necessary to power cycle the camera.", true},
    {"ERR_MEMORY_FULL", "The Orvane internal memory got full during continous acquisition. Possible data loss.", true},
    {"ERR_TOO_FEW_IMAGES", "The acquired number of images is not sufficient to calculate the required correlation function.", true},
    {"ERR_TOO_MUCH_LIGHT", "Too much light was detected by the camera. The protection mechanism has been enable.", true},
    {"ERR_VOLTAGE_DROP", "Voltage drop on internal power supply. Check connections and restart the camera. If problems persists contact KVT.", true},
    {"ERR_FIRMWARE_INCOMPATIBLE", "Camera firmware not compatible with the SDK version.", true},
    {"ERR_FILE_READ", "Unable to read a file.", true},
    {"ERR_FILE_CREATE", "Unable to create a file.", true},
    {"ERR_INVALID_OPERATION", "The required operation is not valid. Please check the manual for further details.", true},
    {"ERR_NULL_POINTER", "A NULL pointer was passed to the function.", true},
    {"ERR_NO_MEMORY", "There is not enough memory available to run the SDK.", true},
    {"ERR_BUFFER_EMPTY", "The provided buffer is empty.", true},
    {"ERR_DLL_MISSING", "One or more DLL are missing.", true},
    {"ERR_OUT_OF_RANGE", "The parameters provided to the function were outside the valid boundaries.", true},
    {"ERR_PIPE_READ", "A block-pipe transfer failed or the camera refused the operation.", false},
    {nullptr, nullptr, false},  // -4
    {"ERR_POWER_NOT_UP", "Internal power supply is not powering up. Check connections and restart the camera. If problems persists contact KVT.", true},
    {nullptr, nullptr, false},  // -2
    {"ERR_USB_NOT_RECOGNIZED", "The USB device was not recognized.", true},
    {"STATUS_OK", "The operation was successfully executed.", true},
}};

constexpr const char *kUnknownCode = "Unknown status code";
constexpr const char *kInvalidStreamLine = "(ERROR) PrintErrorCode: Invalid file pointer\n";

const StatusEntry *statusEntry(int32_t code) {
    if (code < kLowestCode || code > 0) return nullptr;
    const StatusEntry &entry = kStatusTable[static_cast<size_t>(code - kLowestCode)];
    return entry.text != nullptr ? &entry : nullptr;
}

// Where the library's own lines go. Calls to the sink are serialised by the
// same lock that guards the choice, so the sink needs no lock of its own and
// is never called after OrvaneSetMessageSink has replaced it.
class MessageSink {
  public:
    void set(OrvaneMessageSink sink, void *user) {
        const std::lock_guard lock(mutex_);
        sink_ = sink;
        user_ = user;
    }
    // `fallback` is the stream the line goes to without a sink.
    void deliver(const char *line, FILE *fallback) {
        const std::lock_guard lock(mutex_);
        if (sink_ != nullptr) {
            sink_(line, user_);
        } else {
            std::fputs(line, fallback);
        }
    }

  private:
    std::mutex mutex_;
    OrvaneMessageSink sink_ = nullptr;
    void *user_ = nullptr;
};

MessageSink &messageSink() {
    static MessageSink sink;
    return sink;
}

// The line formatted in full, so the sink receives it in one piece. A line
// longer than the stack buffer that cannot get memory is cut rather than lost.
void deliverFormatted(FILE *fallback, const char *format, va_list args) {
    std::array<char, 512> shortLine;
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(shortLine.data(), shortLine.size(), format, args);
    if (length >= 0 && static_cast<size_t>(length) >= shortLine.size()) {
        try {
            std::string longLine(static_cast<size_t>(length) + 1, '\0');
            std::vsnprintf(longLine.data(), longLine.size(), format, again);
            va_end(again);
            messageSink().deliver(longLine.c_str(), fallback);
            return;
        } catch (...) {
        }
    }
    va_end(again);
    if (length >= 0) messageSink().deliver(shortLine.data(), fallback);
}

std::string lineOf(const StatusEntry &entry, int32_t code, const char *context) {
    return std::string(code == STATUS_OK ? "(Message) " : "(ERROR) ") + context + ": " + entry.text + "\n";
}

}  // namespace

const char *statusText(int32_t code) {
    const StatusEntry *entry = statusEntry(code);
    return entry != nullptr ? entry->text : kUnknownCode;
}

const char *statusName(int32_t code) {
    const StatusEntry *entry = statusEntry(code);
    return entry != nullptr ? entry->name : nullptr;
}

std::string statusLineFormat(int32_t code) {
    const StatusEntry *entry = statusEntry(code);
    return entry != nullptr && entry->printed ? lineOf(*entry, code, "%s") : std::string();
}

void printOut(const char *format, ...) {
    va_list args;
    va_start(args, format);
    deliverFormatted(stdout, format, args);
    va_end(args);
}

void printWarning(const char *format, ...) {
    va_list args;
    va_start(args, format);
    deliverFormatted(stderr, format, args);
    va_end(args);
}

int32_t report(const char *context, int32_t code) {
    const StatusEntry *entry = statusEntry(code);
    if (entry == nullptr || !entry->printed) return code;
    try {
        messageSink().deliver(lineOf(*entry, code, context).c_str(), stdout);
    } catch (...) {  // no memory for the line: the code still comes back
    }
    return code;
}

void setMessageSink(OrvaneMessageSink sink, void *user) { messageSink().set(sink, user); }

}  // namespace orvane

extern "C" void PrintErrorCode(FILE *stream, const char *functionName, int32_t code) {
    if (stream == nullptr) {
        orvane::printOut("%s", orvane::kInvalidStreamLine);
        return;
    }
    const orvane::StatusEntry *entry = orvane::statusEntry(code);
    if (entry == nullptr || !entry->printed) return;
    std::fprintf(stream, "%s%s: %s\n", code == STATUS_OK ? "(Message) " : "(ERROR) ",
                 functionName != nullptr ? functionName : "", entry->text);
}

extern "C" const char *OrvaneStatusText(int32_t code) { return orvane::statusText(code); }

extern "C" const char *OrvaneStatusName(int32_t code) { return orvane::statusName(code); }

extern "C" void OrvaneSetMessageSink(OrvaneMessageSink sink, void *user) { orvane::setMessageSink(sink, user); }
