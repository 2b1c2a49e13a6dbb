// Every export that takes the camera handle, refused: with a null handle,
// each null pointer argument, each class of argument out of range, and in
// each state that excludes it (before a snap, in live mode, during a
// continuous run, after a failed acquisition). Each refusal returns its code,
// prints exactly its one line, and changes nothing: not the settings, not
// the camera's registers (no wire-in, trigger or pipe-in reaches the board),
// not the files in the working folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "api/camera_handle.h"
#include "orvane.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"
#include "support/sink_lines.h"

namespace orvane {
namespace {

using namespace test;
namespace fs = std::filesystem;

using Call = std::function<int32_t(CameraHandle *)>;

// One row of a table. The context is kept apart from the description because some lines carry
// another name than the export called, and the same export may use different names for different
// refusals.
struct Refusal {
    const char *what;     // the export and the case
    const char *context;  // the name its line carries
    int32_t code;
    // Receives the fixture's open handle, which the rows for a null handle ignore. Rows that
    // capture the fixture by reference are valid only while the test runs.
    Call call;
};

using SinkCapture = test::SinkLines;

// Builds the expected line from the library's own status text. The tables therefore check that a
// refusal prints the text belonging to its code, not how that text is worded.
std::string lineOf(const char *context, int32_t code) {
    return std::string("(ERROR) ") + context + ": " + OrvaneStatusText(code) + "\n";
}

// What a refused call must leave as it was.
struct Observed {
    // The whole settings record as raw bytes, so that a change in any field counts without the
    // fields being listed here.
    std::vector<uint8_t> settings;
    // One value for each endpoint from 0x00 to 0x1F, as the camera model holds it.
    std::array<uint32_t, 32> wireIns{};
    // Names alone, without sizes or contents: it shows files that appeared or vanished.
    std::set<std::string> files;
};

// Takes a copy of the three things a refusal must not touch. It is called before and after each
// refused call, and the two copies are then compared member by member. It only reads, so it does
// not disturb what it measures.
Observed observe(CameraHandle *handle, const InProcessCamera &camera, const fs::path &folder) {
    Observed o;
    // The same record is read both times, so comparing bytes holds even for padding between
    // fields, as long as nothing writes to the record in between.
    const auto *bytes = reinterpret_cast<const uint8_t *>(handle->deviceRecord->settings.get());
    o.settings.assign(bytes, bytes + sizeof(SettingsRecord));
    // Asks the model and not the library, so the comparison is about what has reached the board.
    for (uint32_t endpoint = 0; endpoint < o.wireIns.size(); ++endpoint) o.wireIns[endpoint] = camera.wireIn(endpoint);
    for (const auto &entry : fs::directory_iterator(folder)) o.files.insert(entry.path().filename().string());
    return o;
}

// Trace lines that change the camera: wire-ins sent, triggers, pipe-in writes.
std::vector<std::string> writesToCamera(const std::vector<std::string> &trace) {
    // Keeps the lines in their order, so a failed check prints which writes were made and in what
    // sequence. Reads are left out: a refusal may still look at the camera.
    std::vector<std::string> writes;
    // rfind with position 0 can only match at the start of the line, which makes it a prefix test.
    // The word send has to be the whole line, while trig and pi are followed by a space and their
    // details.
    for (const std::string &line : trace)
        if (line == "send" || line.rfind("trig ", 0) == 0 || line.rfind("pi ", 0) == 0) writes.push_back(line);
    return writes;
}

// Opens a camera on the in-process model and moves into a folder of its own, so that each table of
// refusals can be run through expectRefused in a known state. A test first brings the camera into
// the state it is about, then builds its rows with arguments that are valid except for the one
// thing tested.
class FaultMatrix : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no test works on a camera
        // that did not open.
        ASSERT_EQ(camera_->status(), STATUS_OK);
        folder_ = fs::temp_directory_path() / ("orvane-fault-matrix-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        // The savers are given relative names such as kept and run, so the working folder decides
        // where their files would go. The old one is remembered for TearDown.
        previous_ = fs::current_path();
        fs::current_path(folder_);
        // A file of the names the savers are given: a refused save must leave it.
        std::FILE *file = std::fopen("kept.orv", "wb");
        // This file also takes the name that a run called kept would need first; the test of a run
        // to file relies on that for its refused second start.
        ASSERT_NE(file, nullptr);
        std::fputs("not ours", file);
        std::fclose(file);
        // Correlation on, so that the correlation calls are refused for the state alone.
        SinkCapture quiet;
        // The mode stays on for the whole test. Without it, a refused correlation call could not
        // be put down to the missing snap.
        ASSERT_EQ(OrvaneSetCorrelationMode(h(), 1, 4, 1), STATUS_OK);
    }
    void TearDown() override {
        // The folder has to be left before it is removed. Otherwise the process would stand in a
        // deleted folder, and the next SetUp could not read its current path.
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }
    CameraHandle *h() const { return camera_->handle(); }
    // Takes one snap with the current settings: apply, arm, then acquire, in that order, since
    // acquiring unarmed is refused. The ASSERTs return from this helper only, so callers wrap it
    // in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void takeSnap() {
        // Swallows what the three calls print, so that it does not mix with the test output.
        SinkCapture quiet;
        ASSERT_EQ(OrvaneApplySettings(h()), STATUS_OK);
        ASSERT_EQ(OrvaneSnapPrepare(h()), STATUS_OK);
        ASSERT_EQ(OrvaneSnapAcquire(h()), STATUS_OK);
    }

    // Runs each row against the open camera and checks the code, the printed line and that nothing
    // changed. The rows share one camera, so a row that is accepted by mistake can also upset the
    // ones after it; look at the first failure first.
    void expectRefused(const std::vector<Refusal> &refusals, const char *state) {
        for (const Refusal &r : refusals) {
            // Names the state and the row in each failure message, since all rows fail at the same
            // source lines.
            SCOPED_TRACE(std::string(state) + ": " + r.what);
            // Taken again for each row, so a change is blamed on the row that made it and not on
            // the next.
            const Observed before = observe(h(), model_, folder_);
            // Cleared after the state is read and right before the call, so the trace below holds
            // the work of this call alone.
            model_.clearTrace();
            SinkCapture lines;
            EXPECT_EQ(r.call(h()), r.code);
            // Compares the whole list, so a missing line, a second line or another name all fail.
            EXPECT_EQ(lines.take(), std::vector<std::string>{lineOf(r.context, r.code)});
            const Observed after = observe(h(), model_, folder_);
            EXPECT_EQ(after.settings, before.settings) << "settings changed";
            EXPECT_EQ(after.wireIns, before.wireIns) << "registers changed";
            EXPECT_EQ(after.files, before.files) << "files changed";
            // Comparing registers misses a write of the value already there, and a trigger leaves
            // no register changed. The trace shows both.
            EXPECT_EQ(writesToCamera(model_.trace()), std::vector<std::string>{});
        }
    }

    // Declared before the camera because members are built in order and destroyed in reverse: the
    // model is there before the camera is opened and is still there when it goes away.
    InProcessCamera model_;
    std::unique_ptr<ConstructedCamera> camera_ = std::make_unique<ConstructedCamera>();
    fs::path folder_, previous_;
    // Places for the values the calls would return.
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    // Serves as the target for versions, gate widths, seconds and the amounts a continuous run
    // reports. The run tests read it after a drain, so it must be filled by the call just before.
    double number = 0;
    char text[64] = {};
    uint8_t *data = nullptr;
    // The arrays are large enough for a call that is accepted by mistake to write its result, so
    // such a row fails a check instead of damaging memory: a snap here has 2048 pixels per image.
    std::array<uint16_t, 3 * 2048> image{};
    std::array<double, 2048> values{};
    std::array<uint8_t, 4096> background{};
    OrvaneSnapGeometry geometry{};
};

// Every export that takes the handle, given none.
TEST_F(FaultMatrix, NullHandle) {
    constexpr int32_t null = ERR_NULL_POINTER;
    // Each row passes null instead of the handle it receives and keeps its other arguments valid,
    // so the handle is the only reason to refuse. The camera watched by expectRefused is still the
    // open one, which shows that a call without a handle does not reach it either. The names in
    // the second column are matched exactly: the gate width, gate shift and dual gate calls print
    // another name here than in the tables further down.
    const std::vector<Refusal> refusals = {
        {"Is16Bit", "OrvaneIs16Bit", null, [&](CameraHandle *) { return OrvaneIs16Bit(nullptr, &u16); }},
        {"IsTriggered", "OrvaneIsTriggered", null, [&](CameraHandle *) { return OrvaneIsTriggered(nullptr, &u16); }},
        {"GetVersion", "OrvaneGetVersion", null,
         [&](CameraHandle *) { return OrvaneGetVersion(nullptr, &number, &number, text); }},
        {"GetSerial", "OrvaneGetSerial", null, [&](CameraHandle *) { return OrvaneGetSerial(nullptr, text, text); }},
        {"ResetProtection", "OrvaneResetOverilluminationProtection", null,
         [&](CameraHandle *) { return OrvaneResetOverilluminationProtection(nullptr); }},
        {"SetCameraPar", "OrvaneSetCameraPar", null,
         [&](CameraHandle *) { return OrvaneSetCameraPar(nullptr, 1040, 10, 1, 1, 0, 0, 0); }},
        {"SetCameraParSubArray", "OrvaneSetCameraParSubArray", null,
         [&](CameraHandle *) { return OrvaneSetCameraParSubArray(nullptr, 1040, 10, 1, 0, 64); }},
        {"SetGateValues", "OrvaneSetGateValues", null, [&](CameraHandle *) { return OrvaneSetGateValues(nullptr, 0, 50); }},
        {"SetGateMode", "OrvaneSetGateMode", null, [&](CameraHandle *) { return OrvaneSetGateMode(nullptr, 1, 1); }},
        {"SetCoarseGateValues", "OrvaneSetCoarseGateValues", null,
         [&](CameraHandle *) { return OrvaneSetCoarseGateValues(nullptr, 1, 0, 100); }},
        {"SetDualGate", "Orvane_Set_VELDRUM_DualGate", null,
         [&](CameraHandle *) { return OrvaneSetDualGate(nullptr, 1, 0, 10, 10, 100); }},
        {"SetTripleGate", "OrvaneSetTripleGate", null,
         [&](CameraHandle *) { return OrvaneSetTripleGate(nullptr, 1, -500, 10, 10, 10, 100, 100); }},
        {"GetGateWidth", "OrvaneGetGateWidth", null,
         [&](CameraHandle *) { return OrvaneGetGateWidth(nullptr, 1, 50, &number); }},
        {"GetGateShift", "OrvaneGetGateShift", null,
         [&](CameraHandle *) { return OrvaneGetGateShift(nullptr, 1, 0, &u16); }},
        {"SetFlimState", "OrvaneSetFlimState", null, [&](CameraHandle *) { return OrvaneSetFlimState(nullptr, 1); }},
        {"SetFlimPar", "OrvaneSetFlimPar", null,
         [&](CameraHandle *) { return OrvaneSetFlimPar(nullptr, 10, 10, 0, 50, &u32); }},
        {"SetDeadTime", "OrvaneSetDeadTime", null, [&](CameraHandle *) { return OrvaneSetDeadTime(nullptr, 100); }},
        {"GetDeadTime", "OrvaneGetDeadTime", null,
         [&](CameraHandle *) { return OrvaneGetDeadTime(nullptr, 100, &u16); }},
        {"SetDeadTimeCorrection", "OrvaneSetDeadTimeCorrection", null,
         [&](CameraHandle *) { return OrvaneSetDeadTimeCorrection(nullptr, 1); }},
        {"SetBackgroundImg", "OrvaneSetBackgroundImg", null,
         [&](CameraHandle *) { return OrvaneSetBackgroundImg(nullptr, background.data()); }},
        {"SetBackgroundSubtraction", "OrvaneSetBackgroundSubtraction", null,
         [&](CameraHandle *) { return OrvaneSetBackgroundSubtraction(nullptr, 1); }},
        {"SetAdvancedMode", "OrvaneSetAdvancedMode", null,
         [&](CameraHandle *) { return OrvaneSetAdvancedMode(nullptr, 1); }},
        {"SetTriggerOutState", "OrvaneSetTriggerOutState", null,
         [&](CameraHandle *) { return OrvaneSetTriggerOutState(nullptr, 1); }},
        {"SetSyncInState", "OrvaneSetSyncInState", null,
         [&](CameraHandle *) { return OrvaneSetSyncInState(nullptr, 1, 1); }},
        {"ApplySettings", "Orvane_Apply_Settings", null, [&](CameraHandle *) { return OrvaneApplySettings(nullptr); }},
        {"LiveSetModeON", "OrvaneLiveSetModeON", null, [&](CameraHandle *) { return OrvaneLiveSetModeON(nullptr); }},
        {"LiveSetModeOFF", "OrvaneLiveSetModeOFF", null, [&](CameraHandle *) { return OrvaneLiveSetModeOFF(nullptr); }},
        {"SnapPrepare", "OrvaneSnapPrepare", null, [&](CameraHandle *) { return OrvaneSnapPrepare(nullptr); }},
        {"SnapAcquire", "OrvaneSnapAcquire", null, [&](CameraHandle *) { return OrvaneSnapAcquire(nullptr); }},
        {"SnapGetImageBuffer", "OrvaneSnapGetImageBuffer", null,
         [&](CameraHandle *) { return OrvaneSnapGetImageBuffer(nullptr, &data, &u32); }},
        {"SnapGetImgPosition", "Orvane_Get_Image_Position", null,
         [&](CameraHandle *) { return OrvaneSnapGetImgPosition(nullptr, image.data(), 1, 1); }},
        {"SnapGetGeometry", "OrvaneSnapGetGeometry", null,
         [&](CameraHandle *) { return OrvaneSnapGetGeometry(nullptr, &geometry); }},
        {"GetFrameLimits", "OrvaneGetFrameLimits", null,
         [&](CameraHandle *) { return OrvaneGetFrameLimits(nullptr, &u32, &number); }},
        {"LiveGetImg", "OrvaneLiveGetImg", null, [&](CameraHandle *) { return OrvaneLiveGetImg(nullptr, image.data()); }},
        {"ContAcqToFileStart", "OrvaneContAcqToFileStart", null,
         [&](CameraHandle *) { return OrvaneContAcqToFileStart(nullptr, "run"); }},
        {"ContAcqToFileGetMemory", "OrvaneContAcqToFileGetMemory", null,
         [&](CameraHandle *) { return OrvaneContAcqToFileGetMemory(nullptr, &number); }},
        {"ContAcqToFileStop", "OrvaneContAcqToFileStop", null,
         [&](CameraHandle *) { return OrvaneContAcqToFileStop(nullptr); }},
        {"ContAcqToFileSetImageSink", "OrvaneContAcqToFileSetImageSink", null,
         [&](CameraHandle *) { return OrvaneContAcqToFileSetImageSink(nullptr, nullptr, nullptr); }},
        {"ContAcqToMemoryStart", "OrvaneContAcqToMemoryStart", null,
         [&](CameraHandle *) { return OrvaneContAcqToMemoryStart(nullptr); }},
        {"ContAcqToMemoryGetBuffer", "OrvaneContAcqToMemoryGetBuffer", null,
         [&](CameraHandle *) { return OrvaneContAcqToMemoryGetBuffer(nullptr, &number, &data); }},
        {"ContAcqToMemoryStop", "OrvaneContAcqToMemoryStop", null,
         [&](CameraHandle *) { return OrvaneContAcqToMemoryStop(nullptr); }},
        {"AverageImg", "OrvaneAverageImg", null, [&](CameraHandle *) { return OrvaneAverageImg(nullptr, values.data(), 1); }},
        {"StDevImg", "OrvaneStDevImg", null, [&](CameraHandle *) { return OrvaneStDevImg(nullptr, values.data(), 1); }},
        {"SetCorrelationMode", "OrvaneSetCorrelationMode", null,
         [&](CameraHandle *) { return OrvaneSetCorrelationMode(nullptr, 1, 4, 1); }},
        {"CorrelationImg", "OrvaneCorrelationImg", null, [&](CameraHandle *) { return OrvaneCorrelationImg(nullptr, 1); }},
        {"SaveCorrelationImg", "OrvaneSaveCorrelationImg", null,
         [&](CameraHandle *) { return OrvaneSaveCorrelationImg(nullptr, "kept.orv"); }},
        {"SaveImgDisk", "OrvaneSaveImgDisk", null,
         [&](CameraHandle *) { return OrvaneSaveImgDisk(nullptr, 1, 1, "kept", ORVANE_FORMAT_RAW); }},
        {"SaveFlimDisk", "OrvaneSaveFlimDisk", null,
         [&](CameraHandle *) { return OrvaneSaveFlimDisk(nullptr, "kept", ORVANE_FORMAT_RAW); }},
        {"SaveAveragedImgDisk", "OrvaneSaveAveragedImgDisk", null,
         [&](CameraHandle *) { return OrvaneSaveAveragedImgDisk(nullptr, 1, "kept", ORVANE_FORMAT_RAW, 0); }},
    };
    expectRefused(refusals, "null handle");
    SinkCapture lines;
    // Kept out of the table, so only its code and its line are checked here, not the settings,
    // registers or files.
    EXPECT_EQ(OrvaneDestr(nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(lines.take(), std::vector<std::string>{lineOf("OrvaneDestr", ERR_NULL_POINTER)});
}

// Each pointer argument null in turn, on an open camera with a snap taken.
TEST_F(FaultMatrix, NullPointerArguments) {
    // Without a snap, calls such as OrvaneAverageImg would have a second reason to refuse, their
    // state. With one taken, the null pointer is left as the cause.
    ASSERT_NO_FATAL_FAILURE(takeSnap());
    constexpr int32_t null = ERR_NULL_POINTER;
    // One pointer is null per row and the others are valid, so an export with three pointers needs
    // three rows. Some rows also fix the order of the checks: no live mode, run or computed
    // correlation exists here, yet OrvaneLiveGetImg, OrvaneContAcqToFileGetMemory and
    // OrvaneSaveCorrelationImg must report the pointer and not the state. The null rows of
    // OrvaneContAcqToMemoryGetBuffer are in the test of a continuous run.
    const std::vector<Refusal> refusals = {
        {"Is16Bit", "OrvaneIs16Bit", null, [&](CameraHandle *c) { return OrvaneIs16Bit(c, nullptr); }},
        {"IsTriggered", "OrvaneIsTriggered", null, [&](CameraHandle *c) { return OrvaneIsTriggered(c, nullptr); }},
        {"GetVersion firmware", "OrvaneGetVersion", null,
         [&](CameraHandle *c) { return OrvaneGetVersion(c, nullptr, &number, text); }},
        {"GetVersion library", "OrvaneGetVersion", null,
         [&](CameraHandle *c) { return OrvaneGetVersion(c, &number, nullptr, text); }},
        {"GetVersion revision", "OrvaneGetVersion", null,
         [&](CameraHandle *c) { return OrvaneGetVersion(c, &number, &number, nullptr); }},
        {"GetSerial serial", "OrvaneGetSerial", null, [&](CameraHandle *c) { return OrvaneGetSerial(c, nullptr, text); }},
        {"GetSerial device ID", "OrvaneGetSerial", null,
         [&](CameraHandle *c) { return OrvaneGetSerial(c, text, nullptr); }},
        {"GetGateWidth", "OrvaneGetGateWidth_Multi", null,
         [&](CameraHandle *c) { return OrvaneGetGateWidth(c, 1, 50, nullptr); }},
        {"GetGateShift", "OrvaneGetGateShift_Multi", null,
         [&](CameraHandle *c) { return OrvaneGetGateShift(c, 1, 0, nullptr); }},
        {"SetFlimPar", "OrvaneSetFlimPar", null,
         [&](CameraHandle *c) { return OrvaneSetFlimPar(c, 10, 10, 0, 50, nullptr); }},
        {"GetDeadTime", "OrvaneGetDeadTime", null, [&](CameraHandle *c) { return OrvaneGetDeadTime(c, 100, nullptr); }},
        {"SetBackgroundImg", "OrvaneSetBackgroundImg", null,
         [&](CameraHandle *c) { return OrvaneSetBackgroundImg(c, nullptr); }},
        {"SnapGetImageBuffer data", "OrvaneSnapGetImageBuffer", null,
         [&](CameraHandle *c) { return OrvaneSnapGetImageBuffer(c, nullptr, &u32); }},
        {"SnapGetImageBuffer bits", "OrvaneSnapGetImageBuffer", null,
         [&](CameraHandle *c) { return OrvaneSnapGetImageBuffer(c, &data, nullptr); }},
        {"SnapGetImgPosition", "Orvane_Get_Image_Position", null,
         [&](CameraHandle *c) { return OrvaneSnapGetImgPosition(c, nullptr, 1, 1); }},
        {"SnapGetGeometry", "OrvaneSnapGetGeometry", null,
         [&](CameraHandle *c) { return OrvaneSnapGetGeometry(c, nullptr); }},
        {"GetFrameLimits frames", "OrvaneGetFrameLimits", null,
         [&](CameraHandle *c) { return OrvaneGetFrameLimits(c, nullptr, &number); }},
        {"GetFrameLimits seconds", "OrvaneGetFrameLimits", null,
         [&](CameraHandle *c) { return OrvaneGetFrameLimits(c, &u32, nullptr); }},
        {"LiveGetImg", "OrvaneLiveGetImg", null, [&](CameraHandle *c) { return OrvaneLiveGetImg(c, nullptr); }},
        {"ContAcqToFileStart", "OrvaneContAcqToFileStart", null,
         [&](CameraHandle *c) { return OrvaneContAcqToFileStart(c, nullptr); }},
        {"ContAcqToFileGetMemory", "OrvaneContAcqToFileGetMemory", null,
         [&](CameraHandle *c) { return OrvaneContAcqToFileGetMemory(c, nullptr); }},
        {"AverageImg", "OrvaneAverageImg", null, [&](CameraHandle *c) { return OrvaneAverageImg(c, nullptr, 1); }},
        {"StDevImg", "OrvaneStDevImg", null, [&](CameraHandle *c) { return OrvaneStDevImg(c, nullptr, 1); }},
        {"SaveCorrelationImg", "OrvaneSaveCorrelationImg", null,
         [&](CameraHandle *c) { return OrvaneSaveCorrelationImg(c, nullptr); }},
        {"SaveImgDisk", "OrvaneSaveImgDisk", null,
         [&](CameraHandle *c) { return OrvaneSaveImgDisk(c, 1, 1, nullptr, ORVANE_FORMAT_RAW); }},
        {"SaveFlimDisk", "OrvaneSaveFlimDisk", null,
         [&](CameraHandle *c) { return OrvaneSaveFlimDisk(c, nullptr, ORVANE_FORMAT_RAW); }},
        {"SaveAveragedImgDisk", "OrvaneSaveAveragedImgDisk", null,
         [&](CameraHandle *c) { return OrvaneSaveAveragedImgDisk(c, 1, nullptr, ORVANE_FORMAT_RAW, 0); }},
    };
    expectRefused(refusals, "null pointer");
}

// Arguments outside their ranges, one class each, on an open camera with a snap taken.
TEST_F(FaultMatrix, ArgumentsOutOfRange) {
    // The rows for position 11, frame 11 and counter 2 count on a snap of ten images and one
    // counter, taken with the settings the camera opens with. If those settings change, these rows
    // have to change too.
    ASSERT_NO_FATAL_FAILURE(takeSnap());
    constexpr int32_t range = ERR_OUT_OF_RANGE;
    // The gate shift travels as an unsigned 16-bit value, so -501 arrives as 65536 - 501 = 65035.
    // The export has to read it as signed again to find it below -500.
    const auto minus = [](int v) { return static_cast<uint16_t>(v); };
    // Many rows sit one step past a limit, such as 501 for a shift that ends at 500, so a limit
    // moved by one is noticed. Others break a relation between arguments: a coarse gate that
    // starts where it stops, or 100 FLIM steps of 10 from 0, which would reach 990 and so pass
    // 500. The averaged save with counter 2 prints the name of OrvaneAverageImg, as the averaging
    // is what refuses the counter. The 256-character name is a temporary that lives until the call
    // returns.
    const std::vector<Refusal> refusals = {
        {"SetCameraPar no frames", "OrvaneSetCameraPar", range,
         [&](CameraHandle *c) { return OrvaneSetCameraPar(c, 1040, 0, 1, 1, 0, 0, 0); }},
        {"SetCameraPar too many frames", "OrvaneSetCameraPar", range,
         [&](CameraHandle *c) { return OrvaneSetCameraPar(c, 1040, 131072, 1, 1, 0, 0, 0); }},
        {"SetCameraPar four counters", "OrvaneSetCameraPar", range,
         [&](CameraHandle *c) { return OrvaneSetCameraPar(c, 1040, 10, 1, 4, 0, 0, 0); }},
        {"SetCameraPar no summed frames", "OrvaneSetCameraPar", range,
         [&](CameraHandle *c) { return OrvaneSetCameraPar(c, 1040, 10, 0, 1, 0, 0, 0); }},
        {"SetCameraParSubArray no pixels", "OrvaneSetCameraParSubArray", range,
         [&](CameraHandle *c) { return OrvaneSetCameraParSubArray(c, 1040, 10, 1, 0, 0); }},
        {"SetCameraParSubArray 257 pixels", "OrvaneSetCameraParSubArray", range,
         [&](CameraHandle *c) { return OrvaneSetCameraParSubArray(c, 1040, 10, 1, 0, 257); }},
        {"SetGateValues shift 501", "OrvaneSetGateValues", range,
         [&](CameraHandle *c) { return OrvaneSetGateValues(c, 501, 50); }},
        {"SetGateValues shift -501", "OrvaneSetGateValues", range,
         [&](CameraHandle *c) { return OrvaneSetGateValues(c, minus(-501), 50); }},
        {"SetGateValues width 101", "OrvaneSetGateValues", range,
         [&](CameraHandle *c) { return OrvaneSetGateValues(c, 0, 101); }},
        {"SetGateMode fine gate 2", "OrvaneSetGateMode", range,
         [&](CameraHandle *c) { return OrvaneSetGateMode(c, 2, 1); }},
        {"SetGateMode coarse gate 0", "OrvaneSetGateMode_Multi", range,
         [&](CameraHandle *c) { return OrvaneSetGateMode(c, 0, 2); }},
        {"SetGateMode gate 4 off", "OrvaneSetGateMode_Multi", range,
         [&](CameraHandle *c) { return OrvaneSetGateMode(c, 4, 0); }},
        {"SetCoarseGateValues start at stop", "OrvaneSetCoarseGateValues", range,
         [&](CameraHandle *c) { return OrvaneSetCoarseGateValues(c, 1, 100, 100); }},
        {"SetCoarseGateValues stop past the frame", "OrvaneSetCoarseGateValues", range,
         [&](CameraHandle *c) { return OrvaneSetCoarseGateValues(c, 1, 0, 1036); }},
        {"SetCoarseGateValues gate 4", "OrvaneSetCoarseGateValues", range,
         [&](CameraHandle *c) { return OrvaneSetCoarseGateValues(c, 4, 0, 100); }},
        {"SetDualGate start 501", "OrvaneSetDualGate", range,
         [&](CameraHandle *c) { return OrvaneSetDualGate(c, 1, 501, 10, 10, 100); }},
        {"SetDualGate gap 99", "OrvaneSetDualGate", range,
         [&](CameraHandle *c) { return OrvaneSetDualGate(c, 1, -500, 10, 10, 99); }},
        {"SetDualGate too wide", "OrvaneSetDualGate", range,
         [&](CameraHandle *c) { return OrvaneSetDualGate(c, 1, -500, 45, 45, 100); }},
        {"SetTripleGate past the end", "OrvaneSetTripleGate", range,
         [&](CameraHandle *c) { return OrvaneSetTripleGate(c, 1, 400, 10, 10, 10, 100, 100); }},
        {"GetGateWidth gate 0", "OrvaneGetGateWidth_Multi", range,
         [&](CameraHandle *c) { return OrvaneGetGateWidth(c, 0, 50, &number); }},
        {"GetGateShift gate 4", "OrvaneGetGateShift_Multi", range,
         [&](CameraHandle *c) { return OrvaneGetGateShift(c, 4, 0, &u16); }},
        {"SetFlimPar no steps", "OrvaneSetFlimPar", range,
         [&](CameraHandle *c) { return OrvaneSetFlimPar(c, 0, 10, 0, 50, &u32); }},
        {"SetFlimPar past shift 500", "OrvaneSetFlimPar", range,
         [&](CameraHandle *c) { return OrvaneSetFlimPar(c, 100, 10, 0, 50, &u32); }},
        {"SetFlimPar width 101", "OrvaneSetFlimPar", range,
         [&](CameraHandle *c) { return OrvaneSetFlimPar(c, 10, 10, 0, 101, &u32); }},
        {"SetSyncInState 101 frames", "OrvaneSetSyncInState", range,
         [&](CameraHandle *c) { return OrvaneSetSyncInState(c, 1, 101); }},
        {"SnapGetImgPosition position 0", "Orvane_Get_Image_Position", range,
         [&](CameraHandle *c) { return OrvaneSnapGetImgPosition(c, image.data(), 0, 1); }},
        {"SnapGetImgPosition past the snap", "Orvane_Get_Image_Position", range,
         [&](CameraHandle *c) { return OrvaneSnapGetImgPosition(c, image.data(), 11, 1); }},
        {"SnapGetImgPosition counter 2 of 1", "Orvane_Get_Image_Position", range,
         [&](CameraHandle *c) { return OrvaneSnapGetImgPosition(c, image.data(), 1, 2); }},
        {"AverageImg counter 0", "OrvaneAverageImg", range,
         [&](CameraHandle *c) { return OrvaneAverageImg(c, values.data(), 0); }},
        {"StDevImg counter 2 of 1", "OrvaneStDevImg", range,
         [&](CameraHandle *c) { return OrvaneStDevImg(c, values.data(), 2); }},
        {"SetCorrelationMode mode 2", "OrvaneSetCorrelationMode", range,
         [&](CameraHandle *c) { return OrvaneSetCorrelationMode(c, 2, 4, 1); }},
        {"SetCorrelationMode 33 levels", "OrvaneSetCorrelationMode", range,
         [&](CameraHandle *c) { return OrvaneSetCorrelationMode(c, 1, 33, 1); }},
        {"SetCorrelationMode 2 lags", "OrvaneSetCorrelationMode", range,
         [&](CameraHandle *c) { return OrvaneSetCorrelationMode(c, 0, 2, 1); }},
        {"SetCorrelationMode enable 2", "OrvaneSetCorrelationMode", range,
         [&](CameraHandle *c) { return OrvaneSetCorrelationMode(c, 1, 4, 2); }},
        {"ContAcqToFileStart empty path", "OrvaneContAcqToFileStart", range,
         [&](CameraHandle *c) { return OrvaneContAcqToFileStart(c, ""); }},
        {"ContAcqToFileStart folder path", "OrvaneContAcqToFileStart", range,
         [&](CameraHandle *c) { return OrvaneContAcqToFileStart(c, "run/"); }},
        {"SaveImgDisk empty name", "OrvaneSaveImgDisk", range,
         [&](CameraHandle *c) { return OrvaneSaveImgDisk(c, 1, 1, "", ORVANE_FORMAT_RAW); }},
        {"SaveImgDisk folder name", "OrvaneSaveImgDisk", range,
         [&](CameraHandle *c) { return OrvaneSaveImgDisk(c, 1, 1, "kept/", ORVANE_FORMAT_RAW); }},
        {"SaveImgDisk name of 256", "OrvaneSaveImgDisk", range,
         [&](CameraHandle *c) { return OrvaneSaveImgDisk(c, 1, 1, std::string(256, 'n').c_str(), ORVANE_FORMAT_RAW); }},
        {"SaveImgDisk frame 0", "OrvaneSaveImgDisk", range,
         [&](CameraHandle *c) { return OrvaneSaveImgDisk(c, 0, 1, "kept", ORVANE_FORMAT_RAW); }},
        {"SaveImgDisk past the snap", "OrvaneSaveImgDisk", range,
         [&](CameraHandle *c) { return OrvaneSaveImgDisk(c, 1, 11, "kept", ORVANE_FORMAT_RAW); }},
        {"SaveImgDisk last before first", "OrvaneSaveImgDisk", range,
         [&](CameraHandle *c) { return OrvaneSaveImgDisk(c, 3, 2, "kept", ORVANE_FORMAT_RAW); }},
        // Format codes and flags the savers do not know are refused as operations.
        {"SaveImgDisk format 1", "OrvaneSaveImgDisk", ERR_INVALID_OPERATION,
         [&](CameraHandle *c) { return OrvaneSaveImgDisk(c, 1, 1, "kept", 1); }},
        {"SaveAveragedImgDisk format 3", "OrvaneSaveAveragedImgDisk", ERR_INVALID_OPERATION,
         [&](CameraHandle *c) { return OrvaneSaveAveragedImgDisk(c, 1, "kept", 3, 0); }},
        {"SaveAveragedImgDisk double flag 2", "OrvaneSaveAveragedImgDisk", ERR_INVALID_OPERATION,
         [&](CameraHandle *c) { return OrvaneSaveAveragedImgDisk(c, 1, "kept", ORVANE_FORMAT_RAW, 2); }},
        {"SaveFlimDisk without FLIM", "OrvaneSaveFlimDisk", ERR_INVALID_OPERATION,
         [&](CameraHandle *c) { return OrvaneSaveFlimDisk(c, "kept", ORVANE_FORMAT_RAW); }},
        {"SaveAveragedImgDisk counter 2 of 1", "OrvaneAverageImg", range,
         [&](CameraHandle *c) { return OrvaneSaveAveragedImgDisk(c, 2, "kept", ORVANE_FORMAT_RAW, 0); }},
    };
    // A setter accepted by mistake shows up in the settings as well as in the code, and a saver in
    // the list of files if it creates one.
    expectRefused(refusals, "out of range");
}

// The readers of a snap before any snap.
TEST_F(FaultMatrix, BeforeASnap) {
    constexpr int32_t state = ERR_INVALID_OPERATION;
    // The arguments are valid ones, so the missing snap, live mode or run is the reason to refuse.
    // OrvaneSnapGetImgPosition is the exception in its code: without a snap it reports even
    // position 1 as out of range, where the other rows report an invalid operation.
    const std::vector<Refusal> refusals = {
        {"SnapAcquire unarmed", "OrvaneSnapAcquire", state, [&](CameraHandle *c) { return OrvaneSnapAcquire(c); }},
        {"SnapGetImgPosition", "Orvane_Get_Image_Position", ERR_OUT_OF_RANGE,
         [&](CameraHandle *c) { return OrvaneSnapGetImgPosition(c, image.data(), 1, 1); }},
        {"SnapGetGeometry", "OrvaneSnapGetGeometry", state,
         [&](CameraHandle *c) { return OrvaneSnapGetGeometry(c, &geometry); }},
        {"AverageImg", "OrvaneAverageImg", state, [&](CameraHandle *c) { return OrvaneAverageImg(c, values.data(), 1); }},
        {"StDevImg", "OrvaneStDevImg", state, [&](CameraHandle *c) { return OrvaneStDevImg(c, values.data(), 1); }},
        {"CorrelationImg", "OrvaneCorrelationImg", state, [&](CameraHandle *c) { return OrvaneCorrelationImg(c, 1); }},
        {"SaveCorrelationImg", "OrvaneSaveCorrelationImg", state,
         [&](CameraHandle *c) { return OrvaneSaveCorrelationImg(c, "kept.orv"); }},
        {"SaveImgDisk", "OrvaneSaveImgDisk", state,
         [&](CameraHandle *c) { return OrvaneSaveImgDisk(c, 1, 1, "kept", ORVANE_FORMAT_RAW); }},
        {"SaveFlimDisk", "OrvaneSaveFlimDisk", state,
         [&](CameraHandle *c) { return OrvaneSaveFlimDisk(c, "kept", ORVANE_FORMAT_RAW); }},
        {"SaveAveragedImgDisk", "OrvaneSaveAveragedImgDisk", state,
         [&](CameraHandle *c) { return OrvaneSaveAveragedImgDisk(c, 1, "kept", ORVANE_FORMAT_RAW, 0); }},
        {"LiveGetImg without live mode", "OrvaneLiveGetImg", state,
         [&](CameraHandle *c) { return OrvaneLiveGetImg(c, image.data()); }},
        {"ContAcqToFileGetMemory without a run", "OrvaneContAcqToFileGetMemory", state,
         [&](CameraHandle *c) { return OrvaneContAcqToFileGetMemory(c, &number); }},
        {"ContAcqToFileStop without a run", "OrvaneContAcqToFileStop", state,
         [&](CameraHandle *c) { return OrvaneContAcqToFileStop(c); }},
        {"ContAcqToMemoryGetBuffer without a run", "OrvaneContAcqToMemoryGetBuffer", state,
         [&](CameraHandle *c) { return OrvaneContAcqToMemoryGetBuffer(c, &number, &data); }},
    };
    expectRefused(refusals, "before a snap");
}

// What live mode excludes.
TEST_F(FaultMatrix, InLiveMode) {
    {
        // The capture is limited to this block, so it has ended before expectRefused opens its own
        // for each row.
        SinkCapture quiet;
        ASSERT_EQ(OrvaneLiveSetModeON(h()), STATUS_OK);
    }
    constexpr int32_t state = ERR_INVALID_OPERATION;
    // The four calls would each take the camera out of live mode or change its timing. Since all
    // are refused, live mode stays on from the first row to the last and each row meets the same
    // state.
    const std::vector<Refusal> refusals = {
        {"SnapPrepare", "OrvaneSnapPrepare", state, [&](CameraHandle *c) { return OrvaneSnapPrepare(c); }},
        {"SetDeadTime", "OrvaneSetDeadTime", state, [&](CameraHandle *c) { return OrvaneSetDeadTime(c, 100); }},
        {"ContAcqToFileStart", "OrvaneContAcqToFileStart", state,
         [&](CameraHandle *c) { return OrvaneContAcqToFileStart(c, "run"); }},
        {"ContAcqToMemoryStart", "OrvaneContAcqToMemoryStart", state,
         [&](CameraHandle *c) { return OrvaneContAcqToMemoryStart(c); }},
    };
    expectRefused(refusals, "in live mode");
}

// What every continuous run excludes: the calls that would switch the camera
// away from it while its drains went on reporting success.
std::vector<Refusal> takersOfTheCamera() {
    // Shared by the tests of a run to file and of a run to memory, so both kinds are held to the
    // same list. The calls need no place for a result, so the lambdas capture nothing and can be
    // returned from a free function.
    constexpr int32_t state = ERR_INVALID_OPERATION;
    return {
        {"SnapPrepare", "OrvaneSnapPrepare", state, [](CameraHandle *c) { return OrvaneSnapPrepare(c); }},
        {"SnapAcquire", "OrvaneSnapAcquire", state, [](CameraHandle *c) { return OrvaneSnapAcquire(c); }},
        {"LiveSetModeON", "OrvaneLiveSetModeON", state, [](CameraHandle *c) { return OrvaneLiveSetModeON(c); }},
        {"ApplySettings", "Orvane_Apply_Settings", state, [](CameraHandle *c) { return OrvaneApplySettings(c); }},
    };
}

// A run to file: the takers, the other kind's calls, and a second start
// whose first file exists. The run then goes on in its own files, and its
// stop stops the camera.
TEST_F(FaultMatrix, DuringARunToFile) {
    {
        // Everything in this block has to succeed, and its output is dropped. The capture ends
        // with the block, before the rows start their own.
        SinkCapture quiet;
        ASSERT_EQ(OrvaneApplySettings(h()), STATUS_OK);
        ASSERT_EQ(OrvaneSnapPrepare(h()), STATUS_OK);  // armed, then the run takes the camera
        ASSERT_EQ(OrvaneContAcqToFileStart(h(), "run"), STATUS_OK);
    }
    constexpr int32_t state = ERR_INVALID_OPERATION;
    // A copy, to which the rows that only concern a run to file are added. Those capture the
    // fixture, so the combined list has to stay inside this test.
    std::vector<Refusal> refusals = takersOfTheCamera();
    // The two starts are refused for their names and not for the run in progress: kept.orv already
    // exists, and an empty name is out of range. Neither may harm the run, which the steps after
    // the table then prove.
    refusals.insert(refusals.end(), {
        {"ContAcqToMemoryGetBuffer", "OrvaneContAcqToMemoryGetBuffer", state,
         [&](CameraHandle *c) { return OrvaneContAcqToMemoryGetBuffer(c, &number, &data); }},
        {"ContAcqToMemoryStart", "OrvaneContAcqToMemoryStart", state,
         [&](CameraHandle *c) { return OrvaneContAcqToMemoryStart(c); }},
        {"ContAcqToFileStart of an existing name", "OrvaneContAcqToFileStart", ERR_FILE_CREATE,
         [&](CameraHandle *c) { return OrvaneContAcqToFileStart(c, "kept"); }},
        {"ContAcqToFileStart of an empty name", "OrvaneContAcqToFileStart", ERR_OUT_OF_RANGE,
         [&](CameraHandle *c) { return OrvaneContAcqToFileStart(c, ""); }},
    });
    expectRefused(refusals, "during a run to file");
    // Stays open to the end of the test. The last check wants it empty, so neither the drain nor
    // the stop may print anything.
    SinkCapture quiet;
    // Moves the model's clock on, so that the run has new data for the drain that follows.
    model_.advanceClock(100);
    ASSERT_EQ(OrvaneContAcqToFileGetMemory(h(), &number), STATUS_OK);
    EXPECT_GT(number, 0) << "the run went no further";
    EXPECT_EQ(OrvaneContAcqToFileStop(h()), STATUS_OK);
    // 0x0005 picks bits 0 and 2 and lets the rest of the register hold what it likes. Both have to
    // be clear, so a stop that resets only one of them fails.
    EXPECT_EQ(model_.wireIn(0x00) & 0x0005u, 0u) << "the camera still runs";  // run bit (on the wire) and acquire bit
    // Checked after the stop, when the run is done with its file. The path is relative and depends
    // on the working folder chosen in SetUp; the run was started as run, and the extension was
    // added to it.
    EXPECT_GT(fs::file_size("run.orv"), 1024u);
    EXPECT_EQ(quiet.take(), std::vector<std::string>{});
}

// What a continuous run excludes, once its data have overwritten a snap.
TEST_F(FaultMatrix, DuringAContinuousRun) {
    // Gives the run a snap to overwrite. Without it the snap readers in the table would be refused
    // anyway, and the test would say no more than the one before a snap.
    ASSERT_NO_FATAL_FAILURE(takeSnap());
    {
        SinkCapture quiet;
        ASSERT_EQ(OrvaneContAcqToMemoryStart(h()), STATUS_OK);
        model_.advanceClock(100);
        ASSERT_EQ(OrvaneContAcqToMemoryGetBuffer(h(), &number, &data), STATUS_OK);
        // Makes sure that data really arrived before the rows run. The refusals of the snap
        // readers are about a snap that was overwritten, so a run that delivered nothing would
        // test something else.
        ASSERT_GT(number, 0) << "the run delivered nothing";
    }
    constexpr int32_t state = ERR_INVALID_OPERATION;
    // The two null rows are placed here because a run to memory is on, which leaves the pointer as
    // the only thing wrong. The file calls show that the two kinds of run do not mix: a run to
    // memory cannot be drained or stopped through them. The start uses a free name, so it is
    // refused for the state, and no run.orv may appear in the folder.
    std::vector<Refusal> refusals = {
        {"ContAcqToMemoryGetBuffer null count", "OrvaneContAcqToMemoryGetBuffer", ERR_NULL_POINTER,
         [&](CameraHandle *c) { return OrvaneContAcqToMemoryGetBuffer(c, nullptr, &data); }},
        {"ContAcqToMemoryGetBuffer null data", "OrvaneContAcqToMemoryGetBuffer", ERR_NULL_POINTER,
         [&](CameraHandle *c) { return OrvaneContAcqToMemoryGetBuffer(c, &number, nullptr); }},
        {"ContAcqToFileGetMemory of a run to memory", "OrvaneContAcqToFileGetMemory", state,
         [&](CameraHandle *c) { return OrvaneContAcqToFileGetMemory(c, &number); }},
        {"SnapGetGeometry", "OrvaneSnapGetGeometry", state,
         [&](CameraHandle *c) { return OrvaneSnapGetGeometry(c, &geometry); }},
        {"AverageImg", "OrvaneAverageImg", state, [&](CameraHandle *c) { return OrvaneAverageImg(c, values.data(), 1); }},
        {"CorrelationImg", "OrvaneCorrelationImg", state, [&](CameraHandle *c) { return OrvaneCorrelationImg(c, 1); }},
        {"SaveImgDisk", "OrvaneSaveImgDisk", state,
         [&](CameraHandle *c) { return OrvaneSaveImgDisk(c, 1, 1, "kept", ORVANE_FORMAT_RAW); }},
        {"ContAcqToFileStart", "OrvaneContAcqToFileStart", state,
         [&](CameraHandle *c) { return OrvaneContAcqToFileStart(c, "run"); }},
        {"ContAcqToFileStop of a run to memory", "OrvaneContAcqToFileStop", state,
         [&](CameraHandle *c) { return OrvaneContAcqToFileStop(c); }},
    };
    const std::vector<Refusal> takers = takersOfTheCamera();
    // Appended last, so the calls that would switch the camera away are tried after the others.
    refusals.insert(refusals.end(), takers.begin(), takers.end());
    expectRefused(refusals, "during a continuous run");
    SinkCapture quiet;
    // Succeeds only if the run is still there, so it also shows that the refused stop and the
    // refused starts above did not end it.
    EXPECT_EQ(OrvaneContAcqToMemoryStop(h()), STATUS_OK);
}

// A snap whose burst failed part way ends the snap before it: its readers refuse.
TEST_F(FaultMatrix, AfterAFailedAcquisition) {
    {
        SinkCapture quiet;
        // 5000 frames of 2048 8-bit pixels: a burst of two 8 MiB transfers.
        ASSERT_EQ(OrvaneSetCameraPar(h(), 1040, 5000, 1, 1, 0, 0, 0), STATUS_OK);
    }
    // Takes a whole snap of the new size first. Its readers would work now, so their refusals
    // below are due to the failure and not to a snap that was missing from the start.
    ASSERT_NO_FATAL_FAILURE(takeSnap());
    {
        SinkCapture quiet;
        // The settings were applied by takeSnap and have not changed since, so arming is enough
        // for the second snap.
        ASSERT_EQ(OrvaneSnapPrepare(h()), STATUS_OK);
        // A snap here is 5000 * 2048 = 10,240,000 bytes, more than one transfer of 8,388,608.
        // Failing the second read therefore strikes when the first has already gone through, which
        // leaves the acquisition half done.
        ASSERT_TRUE(model_.failPipeRead(2));
        ASSERT_EQ(OrvaneSnapAcquire(h()), ERR_PIPE_READ);
        // Takes the injected failure back, so that it cannot be the reason for a refusal in the
        // table.
        ASSERT_TRUE(model_.failPipeRead(0));
    }
    constexpr int32_t state = ERR_INVALID_OPERATION;
    // The rows ask for frame 1 and counter 1, which the snap before had. They must still be
    // refused: the earlier snap does not come back when the one after it fails.
    const std::vector<Refusal> refusals = {
        {"SnapGetGeometry", "OrvaneSnapGetGeometry", state,
         [&](CameraHandle *c) { return OrvaneSnapGetGeometry(c, &geometry); }},
        {"AverageImg", "OrvaneAverageImg", state, [&](CameraHandle *c) { return OrvaneAverageImg(c, values.data(), 1); }},
        {"StDevImg", "OrvaneStDevImg", state, [&](CameraHandle *c) { return OrvaneStDevImg(c, values.data(), 1); }},
        {"CorrelationImg", "OrvaneCorrelationImg", state, [&](CameraHandle *c) { return OrvaneCorrelationImg(c, 1); }},
        {"SaveImgDisk", "OrvaneSaveImgDisk", state,
         [&](CameraHandle *c) { return OrvaneSaveImgDisk(c, 1, 1, "kept", ORVANE_FORMAT_RAW); }},
        {"SaveAveragedImgDisk", "OrvaneSaveAveragedImgDisk", state,
         [&](CameraHandle *c) { return OrvaneSaveAveragedImgDisk(c, 1, "kept", ORVANE_FORMAT_RAW, 0); }},
    };
    expectRefused(refusals, "after a failed acquisition");
}

}  // namespace
}  // namespace orvane
