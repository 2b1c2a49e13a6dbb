/*
 * Maps an instruction set to its lane kernels through one table fixed at compile time, which both
 * functions consult.
 */
#include "processing/correlation_lanes.h"

namespace orvane {
namespace {

#if defined(__x86_64__)
constexpr KernelTable<LaneKernels> kTable{&lanes::kLanes1, &lanes::kLanes2, nullptr, &lanes::kLanes4, &lanes::kLanes8};
#else
// Other processors have the one-lane kernels as their only entry.
constexpr KernelTable<LaneKernels> kTable{&lanes::kLanes1, nullptr, nullptr, nullptr, nullptr};
#endif

}  // namespace

const LaneKernels &laneKernels(InstructionSet path) { return kernelsFor(kTable, path); }

InstructionSet correlationKernelSet(InstructionSet wanted) { return kernelSetFor(kTable, wanted); }

}  // namespace orvane
