// The camera board's serial flash: 64 sectors of 64 KiB, 256-byte pages,
// driven through the flash command wire-ins, TI_CONTROL bit 6 and two pipes.
// The exported Flash_* utilities and the calibration loader share these.
#pragma once

#include <cstdint>
#include <span>

#include "device/front_panel_link.h"

namespace orvane {

inline constexpr uint32_t kFlashSectorBytes = 0x10000;
inline constexpr uint32_t kFlashPageBytes = 256;
inline constexpr uint32_t kFlashSectors = 64;
inline constexpr uint32_t kFlashPagesPerSector = kFlashSectorBytes / kFlashPageBytes;
// The busy wait gives up after this many 1 ms polls (10 s): a stuck flash
// cannot hang the caller.
inline constexpr int kFlashBusyPollLimit = 10000;

// Results of the multi-byte utilities (the flash's own small codes).
namespace flash_result {
inline constexpr int32_t OK = 0;
inline constexpr int32_t TOO_MANY_SECTORS = -1;
inline constexpr int32_t START_OUT_OF_RANGE = -2;
inline constexpr int32_t END_OUT_OF_RANGE = -3;
inline constexpr int32_t NOTHING_TO_READ = -4;
}  // namespace flash_result

// The primitives return true when every transfer went through and the flash
// came out of busy within its poll limit; the exports of the same names
// report nothing.

// Holds the flash interface in reset for 1 ms, then releases it.
void flashReset(const FrontPanelLink &link);
bool flashEraseSector(const FrontPanelLink &link, uint16_t sector);
// Programs one page (page p starts at byte p * 256).
bool flashWritePage(const FrontPanelLink &link, uint32_t page, std::span<const uint8_t, kFlashPageBytes> data);
// Reads one whole sector in 16 bursts of 4096 bytes.
bool flashReadSector(const FrontPanelLink &link, uint16_t sector, std::span<uint8_t, kFlashSectorBytes> out);

// The range checks of the multi-byte utilities, made before any flash access:
// flash_result::OK when the call may go ahead, else its refusal.
int32_t flashReadRange(uint32_t address, uint32_t count);
int32_t flashWriteRange(uint16_t sector, uint32_t count);

// Reads `count` bytes from byte address `address` into `out`: 0, or -1 (more
// than 64 sectors), -2 (start sector above 64), -3 (end past the flash),
// -4 (nothing to read); a refused call touches neither the flash nor `out`.
// ERR_NO_MEMORY when the sector buffer cannot be allocated; ERR_PIPE_READ when
// a sector read fails (the sectors after it are not read).
int32_t flashReadBytes(const FrontPanelLink &link, uint32_t address, uint32_t count, uint8_t *out);
// Erases the sectors from `sector` that `count` bytes need, then programs the
// bytes page by page, the last page padded with zeros: 0, or -1 when the
// bytes would run past the last sector (nothing erased then). ERR_PIPE_READ
// when the flash stays busy past its poll limit or a transfer fails: nothing
// more is erased or written after that.
int32_t flashWriteBytes(const FrontPanelLink &link, uint16_t sector, uint32_t count, const uint8_t *data);

}  // namespace orvane
