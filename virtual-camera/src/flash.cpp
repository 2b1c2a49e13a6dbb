// The serial flash behind WI_FLASH_CMD, TI_CONTROL bit 6, PI_FLASH and PO_FLASH.
#include <algorithm>
#include <cstring>
#include <utility>

#include "model.h"

namespace vcam {

bool Flash::allocate() {
    // Zeroed storage reads back as fully erased, because bytes are stored complemented. False
    // means no memory, and makeBoard then gives up the board.
    bits_ = allocateZeroedBytes(flash::BYTES);
    return bits_ != nullptr;
}

void Flash::eraseAll() {
    // A fresh zeroed allocation erases without touching every page.
    if (auto fresh = allocateZeroedBytes(flash::BYTES))
        bits_ = std::move(fresh);
    else
        std::memset(bits_.get(), 0, flash::BYTES);
}

void Flash::eraseSector(uint32_t sector) {
    // Stored zeros read back as 0xFF. The sector is not checked here, so the caller must keep it
    // below flash::SECTORS.
    std::memset(bits_.get() + sector * flash::SECTOR_BYTES, 0, flash::SECTOR_BYTES);
}

void Flash::program(uint32_t address, std::span<const uint8_t> data) {
    // A page program wraps within its 256-byte page and can only clear bits.
    const uint32_t page = address & ~(flash::PAGE_BYTES - 1);
    for (size_t i = 0; i < data.size() && i < flash::PAGE_BYTES; ++i) {
        // Only the offset wraps: address 0x1FE with i = 3 gives page 0x100 plus offset 0x01, so
        // 0x101.
        const uint32_t a = page + ((address + static_cast<uint32_t>(i)) & (flash::PAGE_BYTES - 1));
        set(a, static_cast<uint8_t>(byte(a) & data[i]));
    }
}

// Leaves busyPolls and pageBuffer alone, so an erase or program under way still reports busy after
// a reset.
void Flash::resetInterface() {
    writeEnabled = false;
    readRemaining = 0;
    statusBusy = false;
}

void Board::runFlashCommand() {
    const uint32_t command = wireIns[wi::FLASH_CMD] & 0xFFFF;
    if (command & flash::RESET) return;  // the interface is held in reset
    const bool busy = flashStuckBusy || flash.busyPolls > 0;
    if (command == flash::READ_STATUS) {
        // Latched before the countdown: with busyPolls at 1 this read still reports busy and the
        // next one does not.
        flash.statusBusy = busy;
        if (flash.busyPolls > 0) --flash.busyPolls;
        return;
    }
    if (busy) return;  // a busy flash ignores everything but status reads
    const uint32_t sector = wireIns[wi::FLASH_ADDR_HI] & 0xFF;
    const uint32_t address = (sector << 16) | (wireIns[wi::FLASH_ADDR_LO] & 0xFFFF);
    switch (command) {
        case flash::WRITE_ENABLE:
            flash.writeEnabled = true;
            break;
        case flash::SECTOR_ERASE:
            if (flash.writeEnabled && sector < flash::SECTORS) {
                flash.eraseSector(sector);
                flash.busyPolls = flash::BUSY_POLLS;
            }
            // One write enable covers one erase or program, and is spent even when the sector is
            // out of range.
            flash.writeEnabled = false;
            break;
        case flash::PAGE_PROGRAM:
            if (flash.writeEnabled && sector < flash::SECTORS) {
                flash.program(address, flash.pageBuffer);
                flash.busyPolls = flash::BUSY_POLLS;
            }
            flash.writeEnabled = false;
            break;
        case flash::FAST_READ:
            if (sector < flash::SECTORS) {
                flash.readAddress = address;
                // The register holds the count of 16-bit words less one: 0 gives 2 bytes, 0xFFFF
                // gives 131072.
                flash.readRemaining = ((wireIns[wi::FLASH_LENGTH] & 0xFFFF) + 1) * 2;
            }
            break;
        default:
            break;
    }
}

long Board::readFlash(std::span<uint8_t> data, int timeoutMs) {
    // All or nothing: a request beyond the burst consumes none of it.
    if (data.size() > flash.readRemaining) return noData(timeoutMs);
    for (auto &b : data) {
        b = flash.byte(flash.readAddress % flash::BYTES);
        ++flash.readAddress;
    }
    flash.readRemaining -= static_cast<uint32_t>(data.size());
    return static_cast<long>(data.size());
}

}  // namespace vcam
