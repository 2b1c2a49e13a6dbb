// Correlation lane kernels with 2 lanes: SSE2.
#if defined(__x86_64__)
#include "processing/correlation_lane_kernels.h"

namespace orvane {
namespace {

// Two neighbouring pixels share a vector; each load widens unsigned values to double, which holds
// every integer of up to 32 bits exactly.
struct Lane2 {
    static constexpr size_t kWidth = 2;
    typedef double V __attribute__((vector_size(8 * kWidth)));
    static V load16(const uint8_t *p) {
        return V{double(loadLittleEndian<uint16_t>(p)), double(loadLittleEndian<uint16_t>(p + 2))};
    }
    static V load8(const uint8_t *p) { return V{double(p[0]), double(p[1])}; }
    // Offsets count bytes, so the second 4-byte value starts at p + 4.
    static V load32(const uint8_t *p) {
        return V{double(loadLittleEndian<uint32_t>(p)), double(loadLittleEndian<uint32_t>(p + 4))};
    }
};

}  // namespace

const LaneKernels lanes::kLanes2 = laneKernelsOf<Lane2>();

}  // namespace orvane
#endif
