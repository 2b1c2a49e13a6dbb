#include "processing/correlation_lanes.h"

namespace orvane {
namespace {

// Stands for the pixel-by-pixel correlators, which take no lane kernels.
constexpr LaneKernels kPerPixel{nullptr, nullptr, nullptr};

#if defined(__x86_64__)
constexpr KernelTable<LaneKernels> kTable{&kPerPixel, &lanes::kLanes2, nullptr, &lanes::kLanes4, &lanes::kLanes8};
#else
constexpr KernelTable<LaneKernels> kTable{&kPerPixel, nullptr, nullptr, nullptr, nullptr};
#endif

}  // namespace

const LaneKernels *laneKernels(InstructionSet path) {
    const LaneKernels &kernels = kernelsFor(kTable, path);
    return &kernels == &kPerPixel ? nullptr : &kernels;
}

InstructionSet correlationKernelSet(InstructionSet wanted) { return kernelSetFor(kTable, wanted); }

}  // namespace orvane
