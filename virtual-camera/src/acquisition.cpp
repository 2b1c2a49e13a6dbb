#include "acquisition.h"

#include "model.h"

namespace vcam {

void Acquisition::onControl(Board &, uint32_t, uint32_t, uint64_t) {}
uint32_t Acquisition::statusBits() const { return (memoryFull_ ? st::MEMORY_FULL : 0u) | (forbidden_ ? st::FORBIDDEN : 0u); }
uint32_t Acquisition::memoryFill(uint64_t) const { return 0; }
long Acquisition::readFrames(Board &, std::span<uint8_t>, int timeoutMs) { return noData(timeoutMs); }
long Acquisition::readLive(Board &, std::span<uint8_t>, int timeoutMs) { return noData(timeoutMs); }
void Acquisition::reset() { *this = Acquisition{}; }

}  // namespace vcam
