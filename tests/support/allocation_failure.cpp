/*
 * Replaces the global operator new with one that can count down to a single std::bad_alloc, and
 * wraps the camera model's entry points so that they stay outside that count. The countdown is
 * shared by the whole process, while pausing is per thread. A call through the wrapped table
 * raises its thread's pause depth, runs the model's function and lowers the depth on return.
 */
#include "support/allocation_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "device/front_panel_link.h"

namespace {

// Negative means disarmed. The failing allocation itself takes it from 0 to -1, so one arming
// throws once.
std::atomic<long> successesLeft{-1};
std::atomic<bool> thrown{false};
std::atomic<long> allocations{0};
// A depth, not a flag, so that nested pauses end only with the outermost one.
thread_local int pauses = 0;

}  // namespace

namespace orvane::test {

void failAllocationAfter(long successes) {
    if (successes >= 0) thrown = false;
    successesLeft = successes;
}

bool allocationFailed() { return thrown; }

long allocationCount() { return allocations; }

AllocationsPaused::AllocationsPaused() { ++pauses; }
AllocationsPaused::~AllocationsPaused() { --pauses; }

namespace {

const FrontPanelApi *pausedModel = nullptr;

// One model entry point, run with allocation failures paused.
template <auto Member, typename Fn>
struct Paused;
// A plain function pointer can't carry the model with it, so call() reads it from pausedModel.
template <auto Member, typename R, typename... Args>
struct Paused<Member, R (*)(Args...)> {
    static R call(Args... args) {
        const AllocationsPaused paused;
        return ((*pausedModel).*Member)(args...);
    }
};
template <auto Member>
constexpr auto paused = &Paused<Member, std::remove_cvref_t<decltype(FrontPanelApi{}.*Member)>>::call;

FrontPanelApi pausedTable() {
    FrontPanelApi t;
    t.Construct = paused<&FrontPanelApi::Construct>;
    t.Destruct = paused<&FrontPanelApi::Destruct>;
    t.GetDeviceCount = paused<&FrontPanelApi::GetDeviceCount>;
    t.GetDeviceListSerial = paused<&FrontPanelApi::GetDeviceListSerial>;
    t.OpenBySerial = paused<&FrontPanelApi::OpenBySerial>;
    t.IsOpen = paused<&FrontPanelApi::IsOpen>;
    t.Close = paused<&FrontPanelApi::Close>;
    t.GetBoardModel = paused<&FrontPanelApi::GetBoardModel>;
    t.GetDeviceID = paused<&FrontPanelApi::GetDeviceID>;
    t.GetSerialNumber = paused<&FrontPanelApi::GetSerialNumber>;
    t.GetDeviceMajorVersion = paused<&FrontPanelApi::GetDeviceMajorVersion>;
    t.GetDeviceMinorVersion = paused<&FrontPanelApi::GetDeviceMinorVersion>;
    t.LoadDefaultPLLConfiguration = paused<&FrontPanelApi::LoadDefaultPLLConfiguration>;
    t.ConfigureFPGA = paused<&FrontPanelApi::ConfigureFPGA>;
    t.IsFrontPanelEnabled = paused<&FrontPanelApi::IsFrontPanelEnabled>;
    t.SetTimeout = paused<&FrontPanelApi::SetTimeout>;
    t.SetWireInValue = paused<&FrontPanelApi::SetWireInValue>;
    t.UpdateWireIns = paused<&FrontPanelApi::UpdateWireIns>;
    t.UpdateWireOuts = paused<&FrontPanelApi::UpdateWireOuts>;
    t.GetWireOutValue = paused<&FrontPanelApi::GetWireOutValue>;
    t.ActivateTriggerIn = paused<&FrontPanelApi::ActivateTriggerIn>;
    t.WriteToBlockPipeIn = paused<&FrontPanelApi::WriteToBlockPipeIn>;
    t.ReadFromBlockPipeOut = paused<&FrontPanelApi::ReadFromBlockPipeOut>;
    t.GetVersion = paused<&FrontPanelApi::GetVersion>;
    return t;
}

}  // namespace

void installModelWithAllocationsPaused(const FrontPanelApi &model) {
    // The wrappers look this up at call time, so the table, built once, also serves a later model.
    pausedModel = &model;
    static const FrontPanelApi table = pausedTable();
    installFrontPanelApi(table);
}

}  // namespace orvane::test

void *operator new(std::size_t bytes) {
    if (pauses > 0) {
        // malloc(0) may return null, which would pass for a shortage, so zero bytes ask for one.
        if (void *p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
        throw std::bad_alloc();
    }
    ++allocations;
    long left = successesLeft.load();
    // Takes one success atomically; a failed exchange reloads left and tries again. After
    // failAllocationAfter(2), three allocations see 2, 1 and 0, and the third throws.
    while (left >= 0 && !successesLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
        thrown = true;
        throw std::bad_alloc();
    }
    if (void *p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
