// The virtual camera's shared library as the camera library and the tests
// load it: FrontPanel entry points and the control API, nothing else.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "virtual_camera.h"

namespace {

// Loads the library at run time instead of linking against it, so a test reaches only what the
// dynamic symbol table offers.
class VirtualCameraLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        // RTLD_NOW resolves every undefined symbol here, so a library that lacks one fails in
        // SetUp and the test body does not run. RTLD_LOCAL keeps its names from satisfying lookups
        // elsewhere in the process.
        library = dlopen(ORVANE_VIRTUAL_CAMERA_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
    }
    // Gives null for a name that is not exported, so callers check the pointers before use. Fn
    // must match the C signature exactly, as nothing verifies the cast.
    template <typename Fn>
    Fn symbol(const char *name) {
        return reinterpret_cast<Fn>(dlsym(library, name));
    }
    void *library = nullptr;
};

TEST_F(VirtualCameraLibrary, ExportsTheEntryPointsAndTheControlApiOnly) {
    // EXPECT rather than ASSERT, so one run lists every missing name.
    for (const char *name : {"okFrontPanel_Construct", "okFrontPanel_ReadFromBlockPipeOut", "okFrontPanelDLL_GetVersion",
                             "VirtualCamera_Reset", "VirtualCamera_TraceLine", "VirtualCamera_ForceStatusBit"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    // The mangled form of vcam::model(). Keep it in step with the function, since a name that no
    // longer exists also gives null.
    EXPECT_EQ(dlsym(library, "_ZN4vcam5modelEv"), nullptr);  // the model itself stays inside
}

TEST_F(VirtualCameraLibrary, ControlApiSeesWhatTheEntryPointsReceived) {
    auto reset = symbol<void (*)()>("VirtualCamera_Reset");
    auto traceCount = symbol<int32_t (*)()>("VirtualCamera_TraceCount");
    auto traceLine = symbol<int32_t (*)(int32_t, char *, int32_t)>("VirtualCamera_TraceLine");
    auto wireIn = symbol<uint32_t (*)(int32_t, int32_t)>("VirtualCamera_WireIn");
    auto setSerial = symbol<int32_t (*)(int32_t, const char *)>("VirtualCamera_SetBoardSerial");
    auto construct = symbol<void *(*)()>("okFrontPanel_Construct");
    auto destruct = symbol<void (*)(void *)>("okFrontPanel_Destruct");
    auto open = symbol<int (*)(void *, const char *)>("okFrontPanel_OpenBySerial");
    auto setWireIn = symbol<int (*)(void *, int, unsigned, unsigned)>("okFrontPanel_SetWireInValue");
    auto update = symbol<int (*)(void *)>("okFrontPanel_UpdateWireIns");
    ASSERT_TRUE(reset && traceCount && traceLine && wireIn && setSerial && construct && destruct && open &&
                setWireIn && update);

    reset();
    // Comes after the reset, because a reset switches recording off again.
    symbol<void (*)(int32_t)>("VirtualCamera_SetTraceEnabled")(1);
    ASSERT_EQ(setSerial(0, "E2E0000001"), 0);  // set before construction, seen by the handle
    void *h = construct();
    ASSERT_EQ(open(h, "E2E0000001"), 0);
    // Setting a wire only stages its value; the update sends it to the board, so the wire is read
    // back after that.
    setWireIn(h, 0x05, 12, 0xFFFF);
    update(h);
    EXPECT_EQ(wireIn(0, 0x05), 12u);
    std::vector<std::string> lines;
    char buffer[64];
    for (int32_t i = 0; i < traceCount(); ++i) {
        ASSERT_GT(traceLine(i, buffer, sizeof buffer), 0);
        lines.emplace_back(buffer);
    }
    // Endpoint 05, value 12 as 0000000c, then the mask; the update adds "send". The exact match
    // also shows that constructing and opening leave no line.
    EXPECT_EQ(lines, (std::vector<std::string>{"wi 05 0000000c 0000ffff", "send"}));
    destruct(h);
    // The library stays loaded after the test, so this keeps the recording from running on into
    // the next one.
    reset();
}

// A long-running user (orvane serve --virtual) polls the board for hours:
// the trace records nothing unless a test switches it on.
TEST_F(VirtualCameraLibrary, TraceRecordsOnlyWhileSwitchedOn) {
    auto reset = symbol<void (*)()>("VirtualCamera_Reset");
    auto traceCount = symbol<int32_t (*)()>("VirtualCamera_TraceCount");
    auto setTrace = symbol<void (*)(int32_t)>("VirtualCamera_SetTraceEnabled");
    auto construct = symbol<void *(*)()>("okFrontPanel_Construct");
    auto destruct = symbol<void (*)(void *)>("okFrontPanel_Destruct");
    auto open = symbol<int (*)(void *, const char *)>("okFrontPanel_OpenBySerial");
    auto setWireIn = symbol<int (*)(void *, int, unsigned, unsigned)>("okFrontPanel_SetWireInValue");
    auto update = symbol<int (*)(void *)>("okFrontPanel_UpdateWireIns");
    auto latch = symbol<int (*)(void *)>("okFrontPanel_UpdateWireOuts");
    ASSERT_TRUE(reset && traceCount && setTrace && construct && destruct && open && setWireIn && update && latch);
    void *h = construct();
    ASSERT_EQ(open(h, "VC00000001"), 0);
    // One round makes three calls: set, send and latch.
    const auto accessWires = [&](int times) {
        for (int i = 0; i < times; ++i) {
            setWireIn(h, 0x05, static_cast<unsigned>(i), 0xFFFF);
            update(h);
            latch(h);
        }
    };
    accessWires(100000);  // as loaded, before any reset
    EXPECT_EQ(traceCount(), 0);
    setTrace(1);
    accessWires(2);
    // Two rounds of three calls give 2 x 3 = 6 lines, with nothing left over from the 100000
    // unrecorded rounds.
    EXPECT_EQ(traceCount(), 6);
    reset();  // back to not recording
    // The same handle outlives the reset, but is opened again before it is used.
    ASSERT_EQ(open(h, "VC00000001"), 0);
    accessWires(100000);
    EXPECT_EQ(traceCount(), 0);
    destruct(h);
}

}  // namespace
