// Local calendar time for file headers and metadata, behind one seam so tests
// can fix the clock.
#pragma once

#include <array>
#include <ctime>

namespace orvane {

using LocalTimeSource = std::tm (*)();

// The local time now, from the installed source (the system clock by default).
std::tm currentLocalTime();

// Installs a clock for tests; nullptr restores the system clock.
void setLocalTimeSource(LocalTimeSource source);

// "YYYY-MM-DDThh:mm:ss" (year unpadded), 0-terminated; longer years are cut.
std::array<char, 20> formatTimestamp(const std::tm &time);

}  // namespace orvane
