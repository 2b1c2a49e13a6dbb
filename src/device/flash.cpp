/*
 * Drives the board's serial flash through FrontPanel wires, a trigger and two pipes. An operation
 * stages a command and an address on wire-ins, pulses the trigger to run it and ends on the idle
 * command. Erase and program first enable writing and afterwards poll the busy bit. The multi-byte
 * functions check their range, then split the request into the sectors and pages those primitives
 * handle; the C exports turn a raw handle into a link and call in.
 */
#include "device/flash.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "device/allocation.h"
#include "device/endpoints.h"
#include "device/platform_sleep.h"
#include "orvane.h"

namespace orvane {
namespace {

constexpr uint32_t kWordMask = 0xFFFF;  // every flash wire-in write
constexpr uint32_t kBurstBytes = 4096;  // one PO_FLASH read
// The length wire takes 16-bit words less one: 4096 / 2 - 1 = 2047.
constexpr uint32_t kBurstWordsMinusOne = kBurstBytes / 2 - 1;
constexpr int kPipeInBlock = 256;
constexpr int kPipeOutBlock = 1024;

// Loads a command (and whatever else was set before), sends it, waits 1 ms.
void sendCommand(const FrontPanelLink &link, uint32_t command) {
    // setWireIn only stages a value and updateWireIns sends the staged ones together, so an
    // address set just before reaches the board with the command.
    link.setWireIn(WI_FLASH_CMD, command, kWordMask);
    link.updateWireIns();
    sleepMilliseconds(1);
}

void runCommand(const FrontPanelLink &link) { link.activateTriggerIn(TI_CONTROL, trigger::FLASH_COMMAND); }

// Re-runs the loaded read-status command until the busy bit clears, at most
// kFlashBusyPollLimit times: false when the flash is still busy then.
bool waitWhileBusy(const FrontPanelLink &link) {
    for (int poll = 0; poll < kFlashBusyPollLimit; ++poll) {
        runCommand(link);
        link.updateWireOuts();
        sleepMilliseconds(1);
        if ((link.wireOut(WO_FLASH_STATUS) & 1u) == 0) return true;
    }
    return false;
}

// Serial flash drops its write-enable latch after an erase or program, so each of them calls this
// anew.
void enableWrite(const FrontPanelLink &link) {
    sendCommand(link, flash_cmd::WRITE_ENABLE);
    runCommand(link);
}

bool finishWrite(const FrontPanelLink &link) {
    sendCommand(link, flash_cmd::READ_STATUS);
    const bool idle = waitWhileBusy(link);
    // Sent even after a timeout, so the status command does not stay loaded.
    sendCommand(link, flash_cmd::IDLE);
    return idle;
}

// Sectors that `count` bytes from offset `offset` span, counted without wrap-around.
uint32_t sectorsSpanned(uint32_t offset, uint32_t count) {
    // An upper bound: a partial start and a partial tail each add one. Offset 0x100 with count
    // 0x200 gives 0 + 1 + 1 = 2, though one sector holds it all.
    return count / kFlashSectorBytes + (offset != 0 ? 1 : 0) + (count % kFlashSectorBytes != 0 ? 1 : 0);
}

}  // namespace

void flashReset(const FrontPanelLink &link) {
    sendCommand(link, flash_cmd::RESET);
    sendCommand(link, flash_cmd::IDLE);
}

bool flashEraseSector(const FrontPanelLink &link, uint16_t sector) {
    enableWrite(link);
    link.setWireIn(WI_FLASH_ADDR_HI, sector, kWordMask);
    sendCommand(link, flash_cmd::SECTOR_ERASE);
    runCommand(link);
    return finishWrite(link);
}

bool flashWritePage(const FrontPanelLink &link, uint32_t page, std::span<const uint8_t, kFlashPageBytes> data) {
    enableWrite(link);
    // The bytes enter the pipe before the program command is triggered, so the page is waiting
    // when programming starts.
    const bool sent = link.writeToPipeIn(PI_FLASH, kPipeInBlock, data) == static_cast<long>(data.size());
    // Page 300 starts at byte 76800: low word 76800 % 65536 = 11264, high word 300 / 256 = 1.
    link.setWireIn(WI_FLASH_ADDR_LO, (page * kFlashPageBytes) % kFlashSectorBytes, kWordMask);
    link.setWireIn(WI_FLASH_ADDR_HI, page / kFlashPagesPerSector, kWordMask);
    sendCommand(link, flash_cmd::PAGE_PROGRAM);
    runCommand(link);
    // finishWrite stands first so that the wait and the idle command happen even when the pipe
    // transfer fell short.
    return finishWrite(link) && sent;
}

bool flashReadSector(const FrontPanelLink &link, uint16_t sector, std::span<uint8_t, kFlashSectorBytes> out) {
    bool complete = true;
    // Command, length and sector hold for all 16 bursts, so they are loaded once and the loop
    // changes just the low address word.
    link.setWireIn(WI_FLASH_CMD, flash_cmd::FAST_READ, kWordMask);
    link.setWireIn(WI_FLASH_LENGTH, kBurstWordsMinusOne, kWordMask);
    link.setWireIn(WI_FLASH_ADDR_HI, sector, kWordMask);
    link.updateWireIns();
    sleepMilliseconds(1);
    for (uint32_t burst = 0; burst < kFlashSectorBytes / kBurstBytes; ++burst) {
        link.setWireIn(WI_FLASH_ADDR_LO, burst * kBurstBytes, kWordMask);
        link.updateWireIns();
        sleepMilliseconds(1);
        runCommand(link);
        const long moved = link.readFromPipeOut(PO_FLASH, kPipeOutBlock, out.subspan(burst * kBurstBytes, kBurstBytes));
        // A short burst fails the sector but does not end the loop, so the idle command below is
        // still sent.
        complete = complete && moved == static_cast<long>(kBurstBytes);
    }
    sendCommand(link, flash_cmd::IDLE);
    return complete;
}

int32_t flashReadRange(uint32_t address, uint32_t count) {
    const uint32_t first = address / kFlashSectorBytes;
    const uint32_t sectors = sectorsSpanned(address % kFlashSectorBytes, count);
    // The order decides the code: a start sector of 64 with a nonzero count passes the second test
    // and is refused by the third.
    if (sectors > kFlashSectors) return flash_result::TOO_MANY_SECTORS;
    if (first > kFlashSectors) return flash_result::START_OUT_OF_RANGE;
    if (first + sectors > kFlashSectors) return flash_result::END_OUT_OF_RANGE;
    if (sectors == 0) return flash_result::NOTHING_TO_READ;
    return flash_result::OK;
}

int32_t flashWriteRange(uint16_t sector, uint32_t count) {
    return sector + sectorsSpanned(0, count) > kFlashSectors ? flash_result::TOO_MANY_SECTORS : flash_result::OK;
}

int32_t flashReadBytes(const FrontPanelLink &link, uint32_t address, uint32_t count, uint8_t *out) {
    if (const int32_t refused = flashReadRange(address, count); refused != flash_result::OK) return refused;
    const uint32_t first = address / kFlashSectorBytes;
    const uint32_t offset = address % kFlashSectorBytes;
    const uint32_t sectors = sectorsSpanned(offset, count);

    auto buffer = allocateZeroed<uint8_t>(kFlashSectorBytes);
    if (!buffer) return ERR_NO_MEMORY;
    const std::span<uint8_t, kFlashSectorBytes> sectorBytes(buffer.get(), kFlashSectorBytes);
    // The first sector is copied from the address's offset on; a count that
    // ends before the last counted sector leaves that sector unread.
    uint32_t remaining = count;
    uint32_t from = offset;
    for (uint32_t s = first; s < first + sectors && remaining > 0; ++s) {
        // The range check keeps s below 64, so the cast loses nothing. After a failure `out` keeps
        // the sectors copied so far.
        if (!flashReadSector(link, static_cast<uint16_t>(s), sectorBytes)) return ERR_PIPE_READ;
        // Address 0x1FF00 with count 0x300: the first chunk is 0x10000 - 0xFF00 = 0x100 bytes from
        // sector 1, the second the other 0x200 from the start of sector 2.
        const uint32_t chunk = std::min(remaining, kFlashSectorBytes - from);
        std::memcpy(out, buffer.get() + from, chunk);
        out += chunk;
        remaining -= chunk;
        from = 0;
    }
    return flash_result::OK;
}

int32_t flashWriteBytes(const FrontPanelLink &link, uint16_t sector, uint32_t count, const uint8_t *data) {
    if (const int32_t refused = flashWriteRange(sector, count); refused != flash_result::OK) return refused;
    const uint32_t sectors = sectorsSpanned(0, count);
    // Every needed sector is erased before the first page is programmed, and whatever it held
    // beyond the new bytes is lost as well.
    for (uint32_t s = sector; s < sector + sectors; ++s)
        if (!flashEraseSector(link, static_cast<uint16_t>(s))) return ERR_PIPE_READ;
    if (count == 0) return flash_result::OK;

    uint32_t page = sector * kFlashPagesPerSector;
    uint32_t remaining = count;
    // Strictly greater, so 1 to 256 bytes are left for the last page: 600 bytes make two pages
    // here and 88 bytes below, 256 bytes none here.
    while (remaining > kFlashPageBytes) {
        if (!flashWritePage(link, page, std::span<const uint8_t, kFlashPageBytes>(data, kFlashPageBytes)))
            return ERR_PIPE_READ;
        data += kFlashPageBytes;
        remaining -= kFlashPageBytes;
        ++page;
    }
    std::array<uint8_t, kFlashPageBytes> last{};
    std::memcpy(last.data(), data, remaining);
    return flashWritePage(link, page, last) ? flash_result::OK : ERR_PIPE_READ;
}

}  // namespace orvane

// ---- Exports on a bare FrontPanel device handle ------------------------------
// The handle may come from ConnectToOk or straight from the FrontPanel library:
// the library is loaded on first use, as a camera open loads it. A null handle
// or buffer, or a library that cannot be loaded, does nothing (the multi-byte
// utilities return ERR_NULL_POINTER and, after their range checks, ERR_DLL_MISSING).

namespace {

// The link to a bare handle through the loaded library's table, or none.
std::optional<orvane::FrontPanelLink> linkOf(void *device) {
    if (device == nullptr) return std::nullopt;
    // The table is the one current at this call, so the handle must belong to the same library.
    const orvane::FrontPanelApi *api = orvane::okFrontPanelDLL_LoadLib();
    if (api == nullptr) return std::nullopt;
    return orvane::FrontPanelLink(*api, device);
}

}  // namespace

extern "C" void Flash_Reset(void *device) {
    if (const auto link = linkOf(device)) orvane::flashReset(*link);
}

extern "C" void Flash_EraseSector(void *device, uint16_t sector) {
    if (const auto link = linkOf(device)) orvane::flashEraseSector(*link, sector);
}

// Only a pointer crosses the C boundary, so `data` must have 256 readable bytes; the page should
// have been erased before.
extern "C" void Flash_WritePage(void *device, uint32_t page, const uint8_t *data) {
    if (data == nullptr) return;
    if (const auto link = linkOf(device))
        orvane::flashWritePage(*link, page, std::span<const uint8_t, orvane::kFlashPageBytes>(data, orvane::kFlashPageBytes));
}

extern "C" void Flash_ReadSector(void *device, uint16_t sector, uint8_t *buffer) {
    if (buffer == nullptr) return;
    if (const auto link = linkOf(device))
        orvane::flashReadSector(*link, sector,
                                std::span<uint8_t, orvane::kFlashSectorBytes>(buffer, orvane::kFlashSectorBytes));
}

extern "C" int32_t Flash_ReadNBytes(void *device, uint32_t address, uint32_t count, uint8_t *out) {
    if (device == nullptr || out == nullptr) return ERR_NULL_POINTER;
    // Checked before the library is loaded, so a bad range gets its own code even without a
    // library; flashReadBytes repeats the check for direct callers.
    if (const int32_t refused = orvane::flashReadRange(address, count); refused != 0) return refused;
    const auto link = linkOf(device);
    if (!link) return ERR_DLL_MISSING;
    return orvane::flashReadBytes(*link, address, count, out);
}

extern "C" int32_t Flash_WriteNBytes(void *device, uint16_t sector, uint32_t count, const uint8_t *data) {
    if (device == nullptr || data == nullptr) return ERR_NULL_POINTER;
    if (const int32_t refused = orvane::flashWriteRange(sector, count); refused != 0) return refused;
    const auto link = linkOf(device);
    if (!link) return ERR_DLL_MISSING;
    return orvane::flashWriteBytes(*link, sector, count, data);
}
