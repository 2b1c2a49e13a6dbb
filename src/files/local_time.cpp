/*
 * Reads the calendar time through one unsynchronised global function pointer, so a clock should be
 * installed before other threads ask for the time.
 */
#include "files/local_time.h"

#include <cstdio>
#include <cstring>

namespace orvane {
namespace {

std::tm systemLocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

LocalTimeSource installedSource = nullptr;

}  // namespace

std::tm currentLocalTime() { return installedSource != nullptr ? installedSource() : systemLocalTime(); }

void setLocalTimeSource(LocalTimeSource source) { installedSource = source; }

std::array<char, 20> formatTimestamp(const std::tm &time) {
    char full[80];
    // tm_mon counts from 0, so 2 prints as "03".
    std::snprintf(full, sizeof full, "%d-%02d-%02dT%02d:%02d:%02d", time.tm_year + 1900, time.tm_mon + 1,
                  time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    std::array<char, 20> text{};
    // Copies at most 19 characters, leaving the zeroed last byte as the NUL.
    std::memcpy(text.data(), full, strnlen(full, text.size() - 1));
    return text;
}

}  // namespace orvane
