// The version this library reports, and how firmware versions are shown next to it.
#pragma once

#include <cstdint>

namespace orvane {

inline constexpr double kLibraryVersion = 1.01;
inline constexpr char kLibraryRevision = 'A';

// 105 is shown as 1.05.
constexpr double shownFirmwareVersion(int32_t version) { return version / 100.0; }
// Revision 0 is the letter A.
constexpr char revisionLetter(int32_t revision) { return static_cast<char>('A' + revision); }

}  // namespace orvane
