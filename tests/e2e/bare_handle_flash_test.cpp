// The flash utilities on a device handle that the application made through the
// FrontPanel library itself, before any camera was opened in the process.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "orvane.h"
#include "support/virtual_camera_file.h"

namespace {

TEST(BareHandleFlashE2E, UtilitiesLoadTheLibraryThemselves) {
#ifndef ORVANE_VIRTUAL_CAMERA_FILE
    GTEST_SKIP() << "the virtual camera is not built";
#else
    const orvane::test::VirtualCameraFile frontPanel(ORVANE_VIRTUAL_CAMERA_FILE);
    ASSERT_TRUE(frontPanel) << dlerror();
    auto reset = frontPanel.symbol<void (*)()>("VirtualCamera_Reset");
    auto setModel = frontPanel.symbol<int32_t (*)(int32_t, int32_t)>("VirtualCamera_SetBoardModel");
    auto readFlash = frontPanel.symbol<int32_t (*)(int32_t, uint32_t, uint8_t *, uint32_t)>("VirtualCamera_ReadFlash");
    auto construct = frontPanel.symbol<void *(*)()>("okFrontPanel_Construct");
    auto destruct = frontPanel.symbol<void (*)(void *)>("okFrontPanel_Destruct");
    auto open = frontPanel.symbol<int (*)(void *, const char *)>("okFrontPanel_OpenBySerial");
    auto configure = frontPanel.symbol<int (*)(void *, const char *)>("okFrontPanel_ConfigureFPGA");
    // Checked before the first call, since calling a null function pointer would crash the whole
    // test program.
    ASSERT_TRUE(reset && setModel && readFlash && construct && destruct && open && configure);
    reset();
    ASSERT_EQ(setModel(0, 13), 0);
    void *device = construct();
    ASSERT_EQ(open(device, ""), 0);
    ASSERT_EQ(configure(device, "accessflash.bit"), 0);

    std::vector<uint8_t> data(300);
    // The values step by 7 and wrap at 256: byte 36 is 255, byte 37 is 6. Neighbours differ, so a
    // shifted or repeated byte shows up.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    // The write takes a sector number, 20, whereas the read below takes a byte address, 20 * 65536
    // = 1310720.
    ASSERT_EQ(Flash_WriteNBytes(device, 20, static_cast<uint32_t>(data.size()), data.data()), 0);
    std::vector<uint8_t> onBoard(data.size());
    // The board's flash is read through the control API first, so a write and a read that err in
    // the same way cannot hide each other.
    ASSERT_EQ(readFlash(0, 20 * 65536, onBoard.data(), static_cast<uint32_t>(onBoard.size())), 0);
    EXPECT_EQ(onBoard, data);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(Flash_ReadNBytes(device, 20 * 65536, static_cast<uint32_t>(back.size()), back.data()), 0);
    EXPECT_EQ(back, data);

    destruct(device);
    // The board model was set without a handle, so destroying the handle is not relied on to undo
    // it.
    reset();
#endif
}

}  // namespace
