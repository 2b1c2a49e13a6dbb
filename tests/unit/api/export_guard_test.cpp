// Memory running out inside an export: every allocation of an open, one after
// the other, is made to fail. The export reports ERR_NO_MEMORY under its own
// context name instead of letting std::bad_alloc reach its C caller, and
// leaves no camera open behind it.
#include <gtest/gtest.h>

#include <string>

#include "orvane.h"
#include "support/allocation_failure.h"
#include "support/capture_stdout.h"
#include "support/in_process_camera.h"

namespace orvane {
namespace {

TEST(ExportGuard, EveryAllocationFailureOfAnOpenIsReportedNotThrown) {
    const std::string noMemory = "(ERROR) OrvaneConstr: There is not enough memory available to run the SDK.\n";
    int reported = 0;
    for (long n = 0;; ++n) {
        SCOPED_TRACE(n);
        test::InProcessCamera vcam;
        CameraHandle *handle = nullptr;
        int32_t status = 0;
        std::string printed;
        {
            test::StdoutCapture capture;
            test::failAllocationAfter(n);
            status = OrvaneConstr(&handle, 0, "");
            test::failAllocationAfter(-1);
            printed = capture.text();
        }
        if (!test::allocationFailed()) {
            // Past the last allocation: the open goes through.
            ASSERT_EQ(status, STATUS_OK);
            test::StdoutCapture quiet;
            EXPECT_EQ(OrvaneDestr(handle), STATUS_OK);
            break;
        }
        if (status == STATUS_OK) {
            // The failure fell in an export the open calls and whose result
            // it ignores (applying the settings, live on and off): reported
            // there under that export's name.
            EXPECT_NE(printed.find(": There is not enough memory available to run the SDK.\n"), std::string::npos)
                << printed;
            test::StdoutCapture quiet;
            EXPECT_EQ(OrvaneDestr(handle), STATUS_OK);
            continue;
        }
        ASSERT_EQ(status, ERR_NO_MEMORY) << printed;
        EXPECT_EQ(handle, nullptr);
        ASSERT_GE(printed.size(), noMemory.size());
        EXPECT_EQ(printed.substr(printed.size() - noMemory.size()), noMemory);
        ++reported;
        // Nothing stays open: the next open finds the camera free.
        test::StdoutCapture quiet;
        CameraHandle *again = nullptr;
        ASSERT_EQ(OrvaneConstr(&again, 0, ""), STATUS_OK);
        EXPECT_EQ(OrvaneDestr(again), STATUS_OK);
    }
    EXPECT_GT(reported, 0);
}

}  // namespace
}  // namespace orvane
