/*
 * Exercises how the FrontPanel shared library is chosen by path, loaded and resolved into a table
 * of entry points, and how an open device pins that choice. A load hands back a pointer to the
 * table, or null on failure. The path, the installed table and the count of open devices are state
 * of the whole process, so the fixture resets path and table after each test, and a device has to
 * be destroyed before the public call accepts another path.
 */
#include "device/front_panel_link.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "orvane.h"
#include "support/capture_stdout.h"

namespace orvane {
namespace {

const std::string kFixtures = ORVANE_FIXTURE_DIR;

class FrontPanelLoader : public ::testing::Test {
  protected:
    // Runs after the test body has returned, so devices local to the test are already destroyed
    // when the table they call through is replaced.
    void TearDown() override {
        setFrontPanelLibraryPath("");
        installFrontPanelApi(FrontPanelApi{});
    }
};

TEST_F(FrontPanelLoader, MissingFileFailsAndLeavesNothingLoaded) {
    setFrontPanelLibraryPath(kFixtures + "/no-such-libokFrontPanel.so");
    EXPECT_EQ(okFrontPanelDLL_LoadLib(), nullptr);
    // Asking again must fail again: the first failure may not leave behind a state that passes for
    // a loaded library.
    EXPECT_EQ(okFrontPanelDLL_LoadLib(), nullptr);
}

TEST_F(FrontPanelLoader, LibraryLackingOneEntryPointFailsWhole) {
    setFrontPanelLibraryPath(kFixtures + "/libfake_frontpanel_incomplete.so");
    EXPECT_EQ(okFrontPanelDLL_LoadLib(), nullptr);
    EXPECT_EQ(okFrontPanelDLL_LoadLib(), nullptr);

    // A lookup that misses one name leaves the table as it was.
    FrontPanelApi api;
    // Stands in for the symbol lookup. Every name but one gets the address of a static int, which
    // is not null and outlives the call; it is only stored or compared, never called.
    const auto allButWireOut = [](const char *name) -> void * {
        static int any = 0;
        return std::string(name) == "okFrontPanel_GetWireOutValue" ? nullptr : &any;
    };
    EXPECT_FALSE(resolveAll(allButWireOut, api));
    // Both of these names were found, so their staying null shows that nothing reaches the
    // caller's table unless the whole lookup succeeds.
    EXPECT_EQ(api.Construct, nullptr);
    EXPECT_EQ(api.SetWireInValue, nullptr);
}

TEST_F(FrontPanelLoader, CompleteLibraryResolvesEveryCall) {
    setFrontPanelLibraryPath(kFixtures + "/libfake_frontpanel_complete.so");
    const FrontPanelApi *api = okFrontPanelDLL_LoadLib();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(okFrontPanelDLL_LoadLib(), api);  // loading again is a no-op
    FrontPanelDevice device(*api);
    ASSERT_TRUE(device);
    // The addresses are equal, so the device refers to the caller's table and does not copy it;
    // the table must outlive the device.
    EXPECT_EQ(&device.api(), api);
    // The stub's handle points at an int, so 42 here and 7 below prove that the calls went through
    // the resolved pointers.
    EXPECT_EQ(*static_cast<int *>(device.handle()), 42);
    EXPECT_EQ(device.link().deviceCount(), 7);
    EXPECT_LT(device.link().readFromPipeOut(0xA1, 1024, {}), 0);
    std::string date, time;
    frontPanelLibraryVersion(*api, date, time);
    EXPECT_EQ(date, "Dec 22 2026");
    EXPECT_EQ(time, "12:00:00");
}

TEST_F(FrontPanelLoader, LibraryPathCannotChangeWhileADeviceIsOpen) {
    setFrontPanelLibraryPath(kFixtures + "/libfake_frontpanel_complete.so");
    const FrontPanelApi *api = okFrontPanelDLL_LoadLib();
    ASSERT_NE(api, nullptr);
    {
        FrontPanelDevice device(*api);
        EXPECT_EQ(openFrontPanelDevices(), 1);
        test::StdoutCapture capture;
        EXPECT_EQ(OrvaneSetFrontPanelLibrary("/elsewhere/libokFrontPanel.so"), ERR_INVALID_OPERATION);
        // The state is checked before the length.
        EXPECT_EQ(OrvaneSetFrontPanelLibrary(std::string(4096, 'a').c_str()), ERR_INVALID_OPERATION);
        const std::string refused =
            "(ERROR) OrvaneSetFrontPanelLibrary: The required operation is not valid. Please check the "
            "manual for further details.\n";
        // One line per refusal, with the same wording for the 4096-character path; its length
        // alone would have given ERR_OUT_OF_RANGE.
        EXPECT_EQ(capture.text(), refused + refused);
        EXPECT_EQ(frontPanelLibraryPath(), kFixtures + "/libfake_frontpanel_complete.so");
    }
    // Leaving the scope destroyed the device, which lowers the count and unlocks the path. The new
    // path is only stored, not opened, so a missing file is accepted.
    EXPECT_EQ(openFrontPanelDevices(), 0);
    EXPECT_EQ(OrvaneSetFrontPanelLibrary("/elsewhere/libokFrontPanel.so"), STATUS_OK);
    EXPECT_EQ(frontPanelLibraryPath(), "/elsewhere/libokFrontPanel.so");
}

// References this process holds on a loaded library file, counted by closing
// it until it unloads (which leaves it unusable: only for a private copy).
int referencesHeld(const std::string &path) {
    int held = 0;
    // RTLD_NOLOAD finds the library only if it is already loaded, but still adds a reference. With
    // one held, the count goes 1, 2, 0 and the next lookup returns null, giving 1.
    while (void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(handle);  // the reference just taken
        dlclose(handle);  // one held before
        // Keeps the loop finite for a library that refuses to unload.
        if (++held > 1000) break;
    }
    return held;
}

TEST_F(FrontPanelLoader, ChoosingALoadedPathAgainReusesItsLibrary) {
    // The process id in the name keeps test processes running at the same time from sharing a
    // copy.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("orvane-reuse-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string copy = (folder / "libokFrontPanel.so").string();
    std::filesystem::copy_file(kFixtures + "/libfake_frontpanel_complete.so", copy,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string other = kFixtures + "/libfake_frontpanel_complete.so";

    setFrontPanelLibraryPath(copy);
    const FrontPanelApi *first = okFrontPanelDLL_LoadLib();
    ASSERT_NE(first, nullptr);
    // A reference leaked on each return to the copy would add up to about 201 by the end, far from
    // the single one expected.
    for (int cycle = 0; cycle < 200; ++cycle) {
        ASSERT_EQ(OrvaneSetFrontPanelLibrary(other.c_str()), STATUS_OK);
        ASSERT_NE(okFrontPanelDLL_LoadLib(), nullptr);
        ASSERT_EQ(OrvaneSetFrontPanelLibrary(copy.c_str()), STATUS_OK);
        ASSERT_EQ(okFrontPanelDLL_LoadLib(), first);
    }
    setFrontPanelLibraryPath("");  // nothing may use the copy once it is counted away
    EXPECT_EQ(referencesHeld(copy), 1);
    std::filesystem::remove_all(folder);
}

TEST_F(FrontPanelLoader, SetLibraryPathLengthAndDefault) {
    // 4095 characters is the longest path accepted; one more is refused and leaves the stored path
    // as it was.
    const std::string longest(4095, 'a');
    EXPECT_EQ(OrvaneSetFrontPanelLibrary(longest.c_str()), STATUS_OK);
    EXPECT_EQ(frontPanelLibraryPath(), longest);
    const std::string tooLong(4096, 'a');
    test::StdoutCapture capture;
    EXPECT_EQ(OrvaneSetFrontPanelLibrary(tooLong.c_str()), ERR_OUT_OF_RANGE);
    EXPECT_EQ(capture.text(),
              "(ERROR) OrvaneSetFrontPanelLibrary: The parameters provided to the function were outside the "
              "valid boundaries.\n");
    EXPECT_EQ(frontPanelLibraryPath(), longest);
    EXPECT_EQ(OrvaneSetFrontPanelLibrary(nullptr), STATUS_OK);
    EXPECT_EQ(frontPanelLibraryPath(), "libokFrontPanel.so");
    EXPECT_EQ(OrvaneSetFrontPanelLibrary(""), STATUS_OK);
    EXPECT_EQ(frontPanelLibraryPath(), "libokFrontPanel.so");
}

}  // namespace
}  // namespace orvane
