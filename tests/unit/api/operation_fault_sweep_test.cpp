// Faults during every operation: each operation of a camera session (open,
// the identity query, apply, live, snap, continuous runs to file and to
// memory, the savers, the close) is
// first run fault-free to count its steps (board operations, pipe transfers,
// allocations); then every fault is placed at every step it can strike:
// voltage drop, too much light, protection limit, memory full and sensor
// power loss at each board operation, the board unplugged before each board
// operation, each pipe transfer failing or cut one block short, and each
// allocation failing. Each run must return the code its status reading gives
// and print exactly the line of that code, leave no descriptor, temporary file
// or open device behind, and the session must work again afterwards: the
// operation's own next step, or a fresh open when the board was lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/camera_handle.h"
#include "device/front_panel_link.h"
#include "files/local_time.h"
#include "orvane.h"
#include "support/allocation_failure.h"
#include "support/sink_lines.h"
#include "support/in_process_camera.h"
#include "support/pattern_scene.h"
#include "support/snap_fixture.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// ---- What the library prints ----------------------------------------------------

using Lines = test::SinkLines;

std::string lineOf(const std::string &context, int32_t code) {
    return "(ERROR) " + context + ": " + OrvaneStatusText(code) + "\n";
}

// ---- Faults -------------------------------------------------------------------------

enum class Fault {
    VoltageDrop,
    TooMuchLight,
    ProtectionLimit,
    MemoryFull,
    PowerLoss,
    Unplug,
    PipeFail,
    PipeShort,
    NoMemory
};

struct FaultKind {
    Fault fault;
    const char *name;
    int strike;    // VIRTUAL_CAMERA_STRIKE_*, 0 for a host allocation failure
    int32_t code;  // the code the camera's status word gives for it (0: none)
};

constexpr std::array<FaultKind, 9> kFaults = {{
    {Fault::VoltageDrop, "voltage drop", VIRTUAL_CAMERA_STRIKE_VOLTAGE_DROP, ERR_VOLTAGE_DROP},
    {Fault::TooMuchLight, "too much light", VIRTUAL_CAMERA_STRIKE_TOO_MUCH_LIGHT, ERR_TOO_MUCH_LIGHT},
    {Fault::ProtectionLimit, "protection limit", VIRTUAL_CAMERA_STRIKE_PROTECTION_LIMIT, ERR_PROTECTION_LIMIT},
    {Fault::MemoryFull, "camera memory full", VIRTUAL_CAMERA_STRIKE_MEMORY_FULL, ERR_MEMORY_FULL},
    {Fault::PowerLoss, "power loss", VIRTUAL_CAMERA_STRIKE_POWER_LOSS, ERR_POWER_NOT_UP},
    {Fault::Unplug, "unplugged", VIRTUAL_CAMERA_STRIKE_UNPLUG, ERR_USB_NOT_RECOGNIZED},
    {Fault::PipeFail, "pipe failure", VIRTUAL_CAMERA_STRIKE_PIPE_FAIL, ERR_PIPE_READ},
    {Fault::PipeShort, "short transfer", VIRTUAL_CAMERA_STRIKE_PIPE_SHORT, ERR_PIPE_READ},
    {Fault::NoMemory, "host memory", 0, ERR_NO_MEMORY},
}};

bool isPipeFault(Fault f) { return f == Fault::PipeFail || f == Fault::PipeShort; }

// Clears every fault the sweep places (the board's own state stays).
void clearFaults(test::InProcessCamera &camera) {
    camera.strikeAt(0, VIRTUAL_CAMERA_STRIKE_UNPLUG);
    for (int bit : {0, 1, 3, 8}) camera.forceStatusBit(bit, VIRTUAL_CAMERA_FAULT_OFF);
    camera.setPowerNeverUp(false);
    camera.setUnplugged(false);
    test::failAllocationAfter(-1);
}

// ---- Leaks -------------------------------------------------------------------------------

int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

std::set<std::string> filesIn(const fs::path &folder) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

bool anyTemporary(const std::set<std::string> &names) {
    return std::any_of(names.begin(), names.end(),
                       [](const std::string &n) { return n.size() > 5 && n.compare(n.size() - 5, 5, ".part") == 0; });
}

// ---- Data -------------------------------------------------------------------------------

constexpr uint32_t kSeed = 7;
constexpr uint32_t kPixels = 2048;

// 8-bit full-array images of the pattern scene: every image is one whole
// image of the scene (its pixels differ from its first pixel as the scene's
// do), so images cut or shifted by a lost transfer show.
bool wholePatternImages(const uint8_t *data, size_t bytes) {
    if (bytes % kPixels != 0) return false;
    for (size_t at = 0; at < bytes; at += kPixels) {
        const uint8_t *image = data + at;
        for (uint32_t p = 1; p < kPixels; ++p) {
            const auto expected =
                static_cast<uint8_t>(image[0] + test::patternPixelHash(p) - test::patternPixelHash(0));
            if (image[p] != expected) return false;
        }
    }
    return true;
}

// ---- A camera session ----------------------------------------------------------------------

struct Session {
    test::InProcessCamera &camera;
    CameraHandle *handle = nullptr;

    int32_t open() { return OrvaneConstr(&handle, 0, ""); }
    void close() {
        if (handle != nullptr) OrvaneDestr(handle);
        handle = nullptr;
    }
    void advance(uint32_t ms) { camera.advanceClock(ms); }
};

// The session works: a snap is taken and holds whole images of the scene.
void expectSnapWorks(Session &s) {
    ASSERT_EQ(OrvaneApplySettings(s.handle), STATUS_OK);
    ASSERT_EQ(OrvaneSnapPrepare(s.handle), STATUS_OK);
    ASSERT_EQ(OrvaneSnapAcquire(s.handle), STATUS_OK);
    uint8_t *data = nullptr;
    uint32_t bits = 0;
    ASSERT_EQ(OrvaneSnapGetImageBuffer(s.handle, &data, &bits), STATUS_OK);
    EXPECT_TRUE(wholePatternImages(data, 10 * kPixels));
}

using Step = std::function<int32_t(Session &)>;
using Prepare = std::function<void(Session &)>;

// An export that takes only the handle, as a step.
Step call(int32_t (*exported)(CameraHandle *)) {
    return [exported](Session &s) { return exported(s.handle); };
}

// Fault-free steps that bring a fresh session to where an operation starts.
void applied(Session &s) { ASSERT_EQ(OrvaneApplySettings(s.handle), STATUS_OK); }
void inLive(Session &s) { ASSERT_EQ(OrvaneLiveSetModeON(s.handle), STATUS_OK); }
void armed(Session &s) {
    applied(s);
    ASSERT_EQ(OrvaneSnapPrepare(s.handle), STATUS_OK);
}
void snapped(Session &s) {
    armed(s);
    ASSERT_EQ(OrvaneSnapAcquire(s.handle), STATUS_OK);
}
// Runs whose camera memory holds a whole 8 MiB chunk and a rest (50 ms of
// 2 KiB frames every 10.4 us), or only a little.
constexpr uint32_t kChunkAndRestMs = 50;
constexpr uint32_t kLittleMs = 2;
void runningToFile(Session &s, uint32_t ms) {
    ASSERT_EQ(OrvaneContAcqToFileStart(s.handle, "run"), STATUS_OK);
    s.advance(ms);
}
void runningToMemory(Session &s, uint32_t ms) {
    ASSERT_EQ(OrvaneContAcqToMemoryStart(s.handle), STATUS_OK);
    s.advance(ms);
}

int32_t getMemory(Session &s) {
    double moved = 0;
    return OrvaneContAcqToFileGetMemory(s.handle, &moved);
}
int32_t getBuffer(Session &s) {
    double bytes = 0;
    uint8_t *data = nullptr;
    return OrvaneContAcqToMemoryGetBuffer(s.handle, &bytes, &data);
}

// The run to file goes on: the next drain and the stop work, and every file
// of the series holds whole images of the scene.
void fileRunGoesOn(Session &s) {
    s.advance(kLittleMs);
    ASSERT_EQ(getMemory(s), STATUS_OK);
    ASSERT_EQ(OrvaneContAcqToFileStop(s.handle), STATUS_OK);
    for (const auto &entry : fs::directory_iterator(fs::current_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("run", 0) != 0) continue;
        std::vector<uint8_t> bytes(entry.file_size());
        std::FILE *file = std::fopen(name.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
        ASSERT_GE(bytes.size(), kRawDataOffset) << name;
        EXPECT_TRUE(wholePatternImages(bytes.data() + kRawDataOffset, bytes.size() - kRawDataOffset)) << name;
    }
}

// The run to memory goes on: the next buffer holds whole images; the stop works.
void memoryRunGoesOn(Session &s) {
    s.advance(kLittleMs);
    double bytes = 0;
    uint8_t *data = nullptr;
    ASSERT_EQ(OrvaneContAcqToMemoryGetBuffer(s.handle, &bytes, &data), STATUS_OK);
    EXPECT_GT(bytes, 0);
    EXPECT_TRUE(wholePatternImages(data, static_cast<size_t>(bytes)));
    ASSERT_EQ(OrvaneContAcqToMemoryStop(s.handle), STATUS_OK);
}

struct Operation {
    const char *name = nullptr;
    const char *context = nullptr;     // the name its lines carry
    Prepare prepare = nullptr;         // null: the operation opens the camera itself
    Step run = nullptr;
    Prepare next = nullptr;            // after the fault is cleared: the operation's own sequence goes on
    std::set<Fault> ignored = {};      // faults of the status word the operation does not look at
    int32_t pipeCode = ERR_PIPE_READ;  // a failed transfer (and a cut one, unless taken whole)
    bool shortTakenWhole = false;      // a cut transfer is completed by reading the rest
    // A drain of a continuous run: it finds the board gone at its fill read,
    // and data read whole before the board went are delivered.
    bool drain = false;
    // Status reads at the end whose word is not judged for faults (the apply
    // samples only the pixel width with its last one).
    size_t unjudgedLastLatches = 0;
    bool start = false;  // starts a run to file: a failed start leaves no file
    // The open: the exports it calls after its last judged status read, whose
    // results it ignores (they print their own lines).
    Prepare inner = nullptr;
    bool opens = false;            // runs the open sequence: a board lost in it fails the open
    size_t closingOperations = 0;  // board operations after its result is settled (a close)
    // The close: it ignores what its apply meets (printed under the apply's
    // name) and frees the handle whatever happens.
    bool closes = false;
};

// What the open calls after it has taken the status word it judges.
void openEpilogue(Session &s) {
    OrvaneApplySettings(s.handle);
    OrvaneLiveSetModeON(s.handle);
    OrvaneLiveSetModeOFF(s.handle);
}
const std::set<std::string> kOpenEpilogueContexts = {"Orvane_Apply_Settings", "OrvaneLiveSetModeON",
                                                     "OrvaneLiveSetModeOFF"};

const std::set<Fault> kNotReadByRuns = {Fault::MemoryFull, Fault::PowerLoss};

std::vector<Operation> operations() {
    const Prepare none = [](Session &) {};
    const auto liveImage = [](Session &s) {
        std::array<uint16_t, 2048> image{};
        return OrvaneLiveGetImg(s.handle, image.data());
    };
    return {
        {.name = "open",
         .context = "OrvaneConstr",
         .run = [](Session &s) { return s.open(); },
         .next = none,
         // The power-up bit decides before the voltage drop and the protection limit.
         .ignored = {Fault::VoltageDrop, Fault::ProtectionLimit, Fault::MemoryFull},
         .pipeCode = ERR_USB_NOT_RECOGNIZED,
         .inner = openEpilogue,
         .opens = true},
        // The identity query opens and closes the camera; only its power check is judged.
        {.name = "device info",
         .context = "OrvaneConstr",
         .run =
             [](Session &) {
                 char serial[16] = "";
                 char id[40] = "";
                 double firmware = 0;
                 double library = 0;
                 char firmwareRevision = 0;
                 char libraryRevision = 0;
                 return OrvaneDeviceInfo(serial, id, &firmware, &library, &firmwareRevision, &libraryRevision);
             },
         .next = none,
         .ignored = {Fault::VoltageDrop, Fault::TooMuchLight, Fault::ProtectionLimit, Fault::MemoryFull},
         .pipeCode = ERR_USB_NOT_RECOGNIZED,
         .unjudgedLastLatches = 2,
         .opens = true,
         .closingOperations = 1},  // the sensor power switched off
        {.name = "apply",
         .context = "Orvane_Apply_Settings",
         .prepare = none,
         .run = call(OrvaneApplySettings),
         .next = applied,
         .ignored = kNotReadByRuns,
         .unjudgedLastLatches = 1},
        {.name = "live on",
         .context = "OrvaneLiveSetModeON",
         .prepare = none,
         .run = call(OrvaneLiveSetModeON),
         .next =
             [=](Session &s) {
                 ASSERT_EQ(OrvaneLiveSetModeON(s.handle), STATUS_OK);
                 ASSERT_EQ(liveImage(s), STATUS_OK);
             },
         .ignored = kNotReadByRuns},
        {.name = "live image",
         .context = "OrvaneLiveGetImg",
         .prepare = inLive,
         .run = liveImage,
         .next =
             [=](Session &s) {
                 ASSERT_EQ(OrvaneApplySettings(s.handle), STATUS_OK);  // a fault stays recorded until a clean write
                 ASSERT_EQ(OrvaneLiveSetModeON(s.handle), STATUS_OK);
                 ASSERT_EQ(liveImage(s), STATUS_OK);
             },
         .ignored = kNotReadByRuns},
        {.name = "live off",
         .context = "OrvaneLiveSetModeOFF",
         .prepare = inLive,
         .run = call(OrvaneLiveSetModeOFF),
         .next = [](Session &s) { ASSERT_EQ(OrvaneLiveSetModeOFF(s.handle), STATUS_OK); },
         .ignored = kNotReadByRuns},
        {.name = "snap prepare",
         .context = "OrvaneSnapPrepare",
         .prepare = applied,
         .run = call(OrvaneSnapPrepare),
         .next = applied,
         .ignored = kNotReadByRuns},
        {.name = "snap acquire",
         .context = "OrvaneSnapAcquire",
         .prepare = armed,
         .run = call(OrvaneSnapAcquire),
         .next = applied,
         .ignored = kNotReadByRuns},
        {.name = "to file start",
         .context = "OrvaneContAcqToFileStart",
         .prepare = none,
         .run = [](Session &s) { return OrvaneContAcqToFileStart(s.handle, "run"); },
         .next =
             [](Session &s) {
                 if (!s.handle->runFlags.continuousRunning()) {
                     ASSERT_EQ(OrvaneContAcqToFileStart(s.handle, "run"), STATUS_OK);
                 }
                 fileRunGoesOn(s);
             },
         .ignored = kNotReadByRuns,
         .start = true},
        {.name = "to file drain",
         .context = "OrvaneContAcqToFileGetMemory",
         .prepare = [](Session &s) { runningToFile(s, kChunkAndRestMs); },
         .run = getMemory,
         .next = fileRunGoesOn,
         .ignored = {Fault::PowerLoss},
         .shortTakenWhole = true,
         .drain = true},
        {.name = "to file stop",
         .context = "OrvaneContAcqToFileStop",
         .prepare = [](Session &s) { runningToFile(s, kLittleMs); },
         .run = call(OrvaneContAcqToFileStop),
         .next = none,
         .ignored = kNotReadByRuns},
        {.name = "to memory start",
         .context = "OrvaneContAcqToMemoryStart",
         .prepare = none,
         .run = call(OrvaneContAcqToMemoryStart),
         .next =
             [](Session &s) {
                 if (!s.handle->runFlags.continuousRunning()) {
                     ASSERT_EQ(OrvaneContAcqToMemoryStart(s.handle), STATUS_OK);
                 }
                 memoryRunGoesOn(s);
             },
         .ignored = kNotReadByRuns},
        {.name = "to memory drain",
         .context = "OrvaneContAcqToMemoryGetBuffer",
         .prepare = [](Session &s) { runningToMemory(s, kChunkAndRestMs); },
         .run = getBuffer,
         .next = memoryRunGoesOn,
         .ignored = {Fault::PowerLoss, Fault::ProtectionLimit},  // the protection limit does not stop a buffer
         .shortTakenWhole = true,
         .drain = true},
        {.name = "to memory stop",
         .context = "OrvaneContAcqToMemoryStop",
         .prepare = [](Session &s) { runningToMemory(s, kLittleMs); },
         .run = call(OrvaneContAcqToMemoryStop),
         .next = none,
         .ignored = kNotReadByRuns},
        {.name = "close",
         .context = "OrvaneDestr",
         .prepare = none,
         .run = [](Session &s) { return OrvaneDestr(std::exchange(s.handle, nullptr)); },
         .next = none,
         .closes = true},
        {.name = "save raw",
         .context = "OrvaneSaveImgDisk",
         .prepare = snapped,
         .run = [](Session &s) { return OrvaneSaveImgDisk(s.handle, 1, 10, "saved", ORVANE_FORMAT_RAW); },
         .next = none},
        {.name = "save OME-TIFF",
         .context = "OrvaneSaveImgDisk",
         .prepare = snapped,
         .run = [](Session &s) { return OrvaneSaveImgDisk(s.handle, 1, 10, "saved", ORVANE_FORMAT_OME_TIFF); },
         .next = none},
        {.name = "save averaged",
         .context = "OrvaneSaveAveragedImgDisk",
         .prepare = snapped,
         .run = [](Session &s) { return OrvaneSaveAveragedImgDisk(s.handle, 1, "saved", ORVANE_FORMAT_OME_TIFF, 1); },
         .next = none},
        {.name = "save correlation",
         .context = "OrvaneSaveCorrelationImg",
         .prepare =
             [](Session &s) {
                 ASSERT_EQ(OrvaneSetCameraPar(s.handle, 1040, 64, 1, 1, 0, 0, 0), STATUS_OK);
                 snapped(s);
                 ASSERT_EQ(OrvaneSetCorrelationMode(s.handle, 0, 8, 1), STATUS_OK);
                 ASSERT_EQ(OrvaneCorrelationImg(s.handle, 1), STATUS_OK);
             },
         .run = [](Session &s) { return OrvaneSaveCorrelationImg(s.handle, "saved.corr"); },
         .next = none},
    };
}

// What one fault-free run of an operation did, step by step.
struct Steps {
    std::vector<std::string> operations;  // the board operations, as the trace names them
    int64_t transfers = 0;
    long allocations = 0;
    // The last status read (wire-out latch) whose word the operation judges, 1-based; 0: none.
    size_t lastJudgedLatch = 0;
    // Board operations up to where the operation has judged its result (the
    // open's epilogue comes after).
    size_t judgedOperations = 0;
};

bool isBoardOperation(const std::string &line) {
    return line == "send" || line == "latch" || line.rfind("trig ", 0) == 0 || line.rfind("pi ", 0) == 0 ||
           line.rfind("po ", 0) == 0;
}

class OperationFaultSweep : public ::testing::TestWithParam<size_t> {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("orvane-fault-sweep-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        previous_ = fs::current_path();
        fs::current_path(folder_);
        setLocalTimeSource(test::fixedLocalTime);
    }
    void TearDown() override {
        setLocalTimeSource(nullptr);
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

    // A fresh model with the pattern scene and an unlimited link.
    static void freshCamera(test::InProcessCamera &camera) {
        test::installModelWithAllocationsPaused(camera.api());
        clearFaults(camera);
        ASSERT_TRUE(camera.setScene("pattern", kSeed));
        camera.setLinkBandwidth(0);
    }
    void emptyFolder() {
        for (const auto &entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
    }

    // Brings a fresh session to where the operation starts.
    static void start(Session &s, const Operation &op) {
        if (!op.prepare) return;
        Lines quiet;
        ASSERT_EQ(s.open(), STATUS_OK);
        op.prepare(s);
        s.camera.clearTrace();
    }

    // The allocations of a fault-free run of the operation, the camera
    // model's own trace left out (its lines are no allocation of the library).
    long countAllocations(const Operation &op) {
        test::InProcessCamera camera;
        freshCamera(camera);
        Session s{camera};
        start(s, op);
        VirtualCamera_SetTraceEnabled(0);
        long allocations = 0;
        {
            Lines quiet;
            const long before = test::allocationCount();
            EXPECT_EQ(op.run(s), STATUS_OK) << op.name;
            allocations = test::allocationCount() - before;
        }
        VirtualCamera_SetTraceEnabled(1);
        {
            Lines quiet;
            s.close();
        }
        emptyFolder();
        return allocations;
    }

    // Board operations of the open's epilogue on an open camera.
    size_t countEpilogueOperations(const Operation &op) {
        test::InProcessCamera camera;
        freshCamera(camera);
        Session s{camera};
        Lines quiet;
        EXPECT_EQ(s.open(), STATUS_OK);
        const int64_t before = camera.operationCount();
        op.inner(s);
        const auto operations = static_cast<size_t>(camera.operationCount() - before);
        s.close();
        return operations;
    }

    Steps count(const Operation &op) {
        Steps steps;
        steps.allocations = countAllocations(op);
        test::InProcessCamera camera;
        freshCamera(camera);
        Session s{camera};
        start(s, op);
        const int64_t operations = camera.operationCount();
        const int64_t transfers = camera.transferCount();
        camera.clearTrace();
        {
            Lines quiet;
            EXPECT_EQ(op.run(s), STATUS_OK) << op.name;
        }
        for (const std::string &line : camera.trace())
            if (isBoardOperation(line)) steps.operations.push_back(line);
        EXPECT_EQ(static_cast<int64_t>(steps.operations.size()), camera.operationCount() - operations) << op.name;
        steps.transfers = camera.transferCount() - transfers;
        steps.judgedOperations =
            steps.operations.size() - (op.inner ? countEpilogueOperations(op) : 0) - op.closingOperations;
        size_t unjudged = op.unjudgedLastLatches;
        for (size_t i = steps.judgedOperations; i > 0 && steps.lastJudgedLatch == 0; --i) {
            if (steps.operations[i - 1] != "latch") continue;
            if (unjudged == 0)
                steps.lastJudgedLatch = i;
            else
                --unjudged;
        }
        {
            Lines quiet;
            s.close();
        }
        emptyFolder();
        return steps;
    }

    static int failures() {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    }

    fs::path folder_, previous_;
};

// The code an operation must return when `fault` strikes at board operation
// `at` (1-based) of the steps it makes.
int32_t expectedStatusCode(const Operation &op, const FaultKind &fault, const Steps &steps, size_t at) {
    if (op.ignored.count(fault.fault) != 0 || at > steps.lastJudgedLatch) return STATUS_OK;
    return fault.code;
}

// The code when the board is unplugged before board operation `at`: a
// transfer still to come fails (ERR_PIPE_READ); a drain finds the board gone
// at its fill read; a write or stop without a transfer after it finds it gone.
int32_t expectedUnplugCode(const Operation &op, const Steps &steps, size_t at) {
    if (op.opens) return at <= steps.judgedOperations ? ERR_USB_NOT_RECOGNIZED : STATUS_OK;
    size_t lastTransfer = 0;
    for (size_t i = 0; i < steps.operations.size(); ++i)
        if (steps.operations[i].rfind("po ", 0) == 0 || steps.operations[i].rfind("pi ", 0) == 0) lastTransfer = i + 1;
    if (op.drain && at == 1) return ERR_USB_NOT_RECOGNIZED;
    if (at <= lastTransfer) return ERR_PIPE_READ;
    return op.drain ? STATUS_OK : ERR_USB_NOT_RECOGNIZED;
}

TEST_P(OperationFaultSweep, EveryFaultAtEveryStepIsReportedAndTheSessionWorksAgain) {
    const Operation op = operations()[GetParam()];
    const Steps steps = count(op);
    const bool camera = !steps.operations.empty();
    for (const FaultKind &fault : kFaults) {
        SCOPED_TRACE(fault.name);
        const size_t places = fault.fault == Fault::NoMemory ? static_cast<size_t>(steps.allocations)
                              : isPipeFault(fault.fault)     ? static_cast<size_t>(steps.transfers)
                                                             : steps.operations.size();
        if (!camera && fault.fault != Fault::NoMemory) continue;  // nothing of it reaches the camera
        for (size_t at = 1; at <= places; ++at) {
            // A status bit raised between two status reads is first seen
            // at the next: placing it at each read (and after the last)
            // covers every step.
            const bool statusFault =
                fault.strike >= VIRTUAL_CAMERA_STRIKE_VOLTAGE_DROP && fault.strike <= VIRTUAL_CAMERA_STRIKE_POWER_LOSS;
            if (statusFault && steps.operations[at - 1] != "latch" && at != places) continue;
            SCOPED_TRACE("step " + std::to_string(at) + " of " + std::to_string(places));
            const int failuresBefore = failures();
            const int descriptors = openDescriptors();
            const int devices = openFrontPanelDevices();
            test::InProcessCamera model;
            freshCamera(model);
            Session s{model};
            start(s, op);
            const std::set<std::string> filesBefore = filesIn(folder_);

            int32_t code = 0;
            std::vector<std::string> errors;
            {
                Lines lines;
                if (fault.fault == Fault::NoMemory) {
                    VirtualCamera_SetTraceEnabled(0);
                    test::failAllocationAfter(static_cast<long>(at - 1));
                } else {
                    ASSERT_TRUE(model.strikeAt(static_cast<int>(at), fault.strike));
                }
                code = op.run(s);
                test::failAllocationAfter(-1);
                VirtualCamera_SetTraceEnabled(1);
                errors = lines.errors();
            }
            bool epilogueOutOfMemory = false;
            if (op.inner || op.closes) {
                // The open's epilogue and the close's apply report under their exports' own names.
                std::erase_if(errors, [&](const std::string &line) {
                    const std::string context = line.substr(8, line.find(':') - 8);
                    if (kOpenEpilogueContexts.count(context) == 0) return false;
                    epilogueOutOfMemory = epilogueOutOfMemory || line == lineOf(context, ERR_NO_MEMORY);
                    return true;
                });
            }
            model.strikeAt(0, VIRTUAL_CAMERA_STRIKE_UNPLUG);

            int32_t expected = 0;
            if (op.closes) {
                expected = STATUS_OK;
            } else if (fault.fault == Fault::NoMemory) {
                // An allocation of the open's epilogue fails there (its line, then success).
                expected = epilogueOutOfMemory ? STATUS_OK : ERR_NO_MEMORY;
            } else if (isPipeFault(fault.fault)) {
                expected = fault.fault == Fault::PipeShort && op.shortTakenWhole ? STATUS_OK : op.pipeCode;
            } else if (fault.fault == Fault::Unplug) {
                expected = expectedUnplugCode(op, steps, at);
            } else {
                expected = expectedStatusCode(op, fault, steps, at);
            }
            EXPECT_EQ(code, expected);
            // Exactly the line of the code (ERR_PIPE_READ and success print none).
            std::vector<std::string> wanted;
            if (code < 0 && code != ERR_PIPE_READ) wanted.push_back(lineOf(op.context, code));
            EXPECT_EQ(errors, wanted);
            if (code < 0 && op.start) {
                EXPECT_EQ(filesIn(folder_), filesBefore) << "a failed start left a file";
            }
            EXPECT_FALSE(anyTemporary(filesIn(folder_)));

            // The session works again: the same handle once the fault is
            // gone, a fresh open when the board or its power was lost.
            const bool lost = fault.fault == Fault::Unplug || fault.fault == Fault::PowerLoss;
            {
                Lines quiet;
                clearFaults(model);
                if (lost || s.handle == nullptr) {
                    s.close();
                    ASSERT_EQ(s.open(), STATUS_OK);
                    expectSnapWorks(s);
                } else {
                    if (fault.fault == Fault::TooMuchLight) {
                        ASSERT_EQ(OrvaneResetOverilluminationProtection(s.handle), STATUS_OK);
                    }
                    op.next(s);
                    expectSnapWorks(s);
                }
                s.close();
            }
            EXPECT_EQ(openFrontPanelDevices(), devices) << "a device stayed open";
            EXPECT_EQ(openDescriptors(), descriptors) << "a descriptor stayed open";
            EXPECT_FALSE(anyTemporary(filesIn(folder_)));
            emptyFolder();
            if (failures() > failuresBefore) break;  // one failing step of a fault is enough to read
        }
    }
}

// One test per operation, named after it.
INSTANTIATE_TEST_SUITE_P(Operations, OperationFaultSweep, ::testing::Range<size_t>(0, operations().size()),
                         [](const ::testing::TestParamInfo<size_t> &param) {
                             std::string name = operations()[param.param].name;
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

}  // namespace
}  // namespace orvane
