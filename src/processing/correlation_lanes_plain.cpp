// Correlation lane kernels with one lane: plain C++, built for every
// processor. The streaming analysis resumes its walk on any machine through
// them; the snap's imaging on this path stays with the correlators
// themselves, pixel by pixel, the reference every lane path is held to.
#include "processing/correlation_lane_kernels.h"

namespace orvane {
namespace {

struct Lane1 {
    static constexpr size_t kWidth = 1;
    typedef double V __attribute__((vector_size(8 * kWidth)));
    static V load16(const uint8_t *p) { return V{double(loadLittleEndian<uint16_t>(p))}; }
    static V load8(const uint8_t *p) { return V{double(p[0])}; }
    static V load32(const uint8_t *p) { return V{double(loadLittleEndian<uint32_t>(p))}; }
};

}  // namespace

const LaneKernels lanes::kLanes1{nullptr, MultiTauLanes<Lane1>::stream, nullptr};

}  // namespace orvane
