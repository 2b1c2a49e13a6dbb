#include "device/flash.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "device/allocation.h"
#include "device/endpoints.h"
#include "device/platform_sleep.h"
#include "orvane.h"

namespace orvane {
namespace {

constexpr uint32_t kWordMask = 0xFFFF;  // every flash wire-in write
constexpr uint32_t kBurstBytes = 4096;  // one PO_FLASH read
constexpr uint32_t kBurstWordsMinusOne = kBurstBytes / 2 - 1;
constexpr int kPipeInBlock = 256;
constexpr int kPipeOutBlock = 1024;

// Loads a command (and whatever else was set before), sends it, waits 1 ms.
void sendCommand(const FrontPanelLink &link, uint32_t command) {
    link.setWireIn(WI_FLASH_CMD, command, kWordMask);
    link.updateWireIns();
    sleepMilliseconds(1);
}

void runCommand(const FrontPanelLink &link) { link.activateTriggerIn(TI_CONTROL, trigger::FLASH_COMMAND); }

// Re-runs the loaded read-status command until the busy bit clears, at most
// kFlashBusyPollLimit times.
void waitWhileBusy(const FrontPanelLink &link) {
    for (int poll = 0; poll < kFlashBusyPollLimit; ++poll) {
        runCommand(link);
        link.updateWireOuts();
        sleepMilliseconds(1);
        if ((link.wireOut(WO_FLASH_STATUS) & 1u) == 0) return;
    }
}

void enableWrite(const FrontPanelLink &link) {
    sendCommand(link, flash_cmd::WRITE_ENABLE);
    runCommand(link);
}

void finishWrite(const FrontPanelLink &link) {
    sendCommand(link, flash_cmd::READ_STATUS);
    waitWhileBusy(link);
    sendCommand(link, flash_cmd::IDLE);
}

// Sectors that `count` bytes from offset `offset` span, counted without wrap-around.
uint32_t sectorsSpanned(uint32_t offset, uint32_t count) {
    return count / kFlashSectorBytes + (offset != 0 ? 1 : 0) + (count % kFlashSectorBytes != 0 ? 1 : 0);
}

}  // namespace

void flashReset(const FrontPanelLink &link) {
    sendCommand(link, flash_cmd::RESET);
    sendCommand(link, flash_cmd::IDLE);
}

void flashEraseSector(const FrontPanelLink &link, uint16_t sector) {
    enableWrite(link);
    link.setWireIn(WI_FLASH_ADDR_HI, sector, kWordMask);
    sendCommand(link, flash_cmd::SECTOR_ERASE);
    runCommand(link);
    finishWrite(link);
}

void flashWritePage(const FrontPanelLink &link, uint32_t page, std::span<const uint8_t, kFlashPageBytes> data) {
    enableWrite(link);
    link.writeToPipeIn(PI_FLASH, kPipeInBlock, data);
    link.setWireIn(WI_FLASH_ADDR_LO, (page * kFlashPageBytes) % kFlashSectorBytes, kWordMask);
    link.setWireIn(WI_FLASH_ADDR_HI, page / kFlashPagesPerSector, kWordMask);
    sendCommand(link, flash_cmd::PAGE_PROGRAM);
    runCommand(link);
    finishWrite(link);
}

void flashReadSector(const FrontPanelLink &link, uint16_t sector, std::span<uint8_t, kFlashSectorBytes> out) {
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
        link.readFromPipeOut(PO_FLASH, kPipeOutBlock, out.subspan(burst * kBurstBytes, kBurstBytes));
    }
    sendCommand(link, flash_cmd::IDLE);
}

int32_t flashReadBytes(const FrontPanelLink &link, uint32_t address, uint32_t count, uint8_t *out) {
    const uint32_t first = address / kFlashSectorBytes;
    const uint32_t offset = address % kFlashSectorBytes;
    const uint32_t sectors = sectorsSpanned(offset, count);
    if (sectors > kFlashSectors) return flash_result::TOO_MANY_SECTORS;
    if (first > kFlashSectors) return flash_result::START_OUT_OF_RANGE;
    if (first + sectors > kFlashSectors) return flash_result::END_OUT_OF_RANGE;
    if (sectors == 0) return flash_result::NOTHING_TO_READ;

    auto buffer = allocateZeroed<uint8_t>(kFlashSectorBytes);
    if (!buffer) return ERR_NO_MEMORY;
    const std::span<uint8_t, kFlashSectorBytes> sectorBytes(buffer.get(), kFlashSectorBytes);
    // The first sector is copied from the address's offset on; a count that
    // ends before the last counted sector leaves that sector unread.
    uint32_t remaining = count;
    uint32_t from = offset;
    for (uint32_t s = first; s < first + sectors && remaining > 0; ++s) {
        flashReadSector(link, static_cast<uint16_t>(s), sectorBytes);
        const uint32_t chunk = std::min(remaining, kFlashSectorBytes - from);
        std::memcpy(out, buffer.get() + from, chunk);
        out += chunk;
        remaining -= chunk;
        from = 0;
    }
    return flash_result::OK;
}

int32_t flashWriteBytes(const FrontPanelLink &link, uint16_t sector, uint32_t count, const uint8_t *data) {
    const uint32_t sectors = sectorsSpanned(0, count);
    if (sector + sectors > kFlashSectors) return flash_result::TOO_MANY_SECTORS;
    for (uint32_t s = sector; s < sector + sectors; ++s) flashEraseSector(link, static_cast<uint16_t>(s));
    if (count == 0) return flash_result::OK;

    uint32_t page = sector * kFlashPagesPerSector;
    uint32_t remaining = count;
    while (remaining > kFlashPageBytes) {
        flashWritePage(link, page, std::span<const uint8_t, kFlashPageBytes>(data, kFlashPageBytes));
        data += kFlashPageBytes;
        remaining -= kFlashPageBytes;
        ++page;
    }
    std::array<uint8_t, kFlashPageBytes> last{};
    std::memcpy(last.data(), data, remaining);
    flashWritePage(link, page, last);
    return flash_result::OK;
}

}  // namespace orvane

// ---- Exports on a bare FrontPanel device handle ------------------------------
// A null handle or buffer, or a call before any FrontPanel library is loaded,
// does nothing (the multi-byte utilities return ERR_NULL_POINTER).

namespace {
bool usable(const void *device) { return device != nullptr && orvane::frontPanelLoaded(); }
orvane::FrontPanelLink linkOf(void *device) { return orvane::FrontPanelLink(device); }
}  // namespace

extern "C" void Flash_Reset(void *device) {
    if (usable(device)) orvane::flashReset(linkOf(device));
}

extern "C" void Flash_EraseSector(void *device, uint16_t sector) {
    if (usable(device)) orvane::flashEraseSector(linkOf(device), sector);
}

extern "C" void Flash_WritePage(void *device, uint32_t page, const uint8_t *data) {
    if (!usable(device) || data == nullptr) return;
    orvane::flashWritePage(linkOf(device), page, std::span<const uint8_t, orvane::kFlashPageBytes>(
                                                     data, orvane::kFlashPageBytes));
}

extern "C" void Flash_ReadSector(void *device, uint16_t sector, uint8_t *buffer) {
    if (!usable(device) || buffer == nullptr) return;
    orvane::flashReadSector(linkOf(device), sector,
                            std::span<uint8_t, orvane::kFlashSectorBytes>(buffer, orvane::kFlashSectorBytes));
}

extern "C" int32_t Flash_ReadNBytes(void *device, uint32_t address, uint32_t count, uint8_t *out) {
    if (!usable(device) || out == nullptr) return ERR_NULL_POINTER;
    return orvane::flashReadBytes(linkOf(device), address, count, out);
}

extern "C" int32_t Flash_WriteNBytes(void *device, uint16_t sector, uint32_t count, const uint8_t *data) {
    if (!usable(device) || data == nullptr) return ERR_NULL_POINTER;
    return orvane::flashWriteBytes(linkOf(device), sector, count, data);
}
