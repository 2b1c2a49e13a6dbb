// The version this library reports, and how firmware versions are shown next to it.
#pragma once

#include <cstdint>

#include "orvane.h"

namespace orvane {

// From the project version: major 1, minor 1 (hundredths) is 1.01.
inline constexpr double kLibraryVersion = (ORVANE_VERSION_MAJOR * 100 + ORVANE_VERSION_MINOR) / 100.0;
inline constexpr char kLibraryRevision = 'A';

// 105 is shown as 1.05.
constexpr double shownFirmwareVersion(int32_t version) { return version / 100.0; }
// Revision 0 is the letter A.
constexpr char revisionLetter(int32_t revision) { return static_cast<char>('A' + revision); }

}  // namespace orvane
