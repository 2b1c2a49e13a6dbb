// Wire-ins, wire-outs, triggers, the trace, power and the status faults of
// the virtual camera.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "device/front_panel_link.h"
#include "device/platform_sleep.h"
#include "support/in_process_camera.h"

namespace orvane {
namespace {

// Checks the register side of the virtual camera: staged wire-ins take effect when sent, triggers
// latch values, and wire-outs change only when latched. Most tests write through send() and
// observe through status(), while the camera object moves the manual clock, injects faults and
// reports what the board received. Order matters throughout, because each status() call is itself
// a latch, which can clear a fault or set off an armed strike.
class VirtualRegisters : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(link.openBySerial("")); }
    uint32_t status() {
        link.updateWireOuts();
        return link.wireOut(0x20);
    }
    // Bits outside the mask keep their earlier value, so a test can change the run bit without
    // touching the power bit in the same word.
    void send(uint32_t endpoint, uint32_t value, uint32_t mask) {
        link.setWireIn(endpoint, value, mask);
        link.updateWireIns();
    }
    // One fast-read burst of the flash into `data`: the transfer's result.
    long fastReadInto(std::vector<uint8_t> &data) {
        // The command and the length must be on the wires before the pulse starts the burst. Every
        // call starts a new burst, so a failed transfer does not spoil the next read.
        send(0x0B, 0x200B, 0xFFFF);
        send(0x0E, 2047, 0xFFFF);
        link.activateTriggerIn(0x40, 6);
        return link.readFromPipeOut(0xA2, 1024, data);
    }
    test::InProcessCamera camera;
    FrontPanelDevice device{camera.api()};
    FrontPanelLink link = device.link();
};

TEST_F(VirtualRegisters, TraceRecordsCallsAndWaitsInOrder) {
    // Empties the trace so that the expected list starts with this test's own first call.
    camera.clearTrace();
    link.setWireIn(0x00, 2, 2);
    link.updateWireIns();
    sleepMilliseconds(10);
    link.activateTriggerIn(0x40, 1);
    link.updateWireOuts();
    link.setTimeout(10000);
    std::vector<uint8_t> data(8388608);
    EXPECT_LT(link.readFromPipeOut(0xA1, 1024, data), 0);  // nothing recorded to read
    link.writeToPipeIn(0x81, 256, std::span<const uint8_t>(data.data(), 256));
    link.setWireIn(0x0A, 0xDEADBEEF, 0xFFFFFFFF);
    // Staging and sending are recorded separately: the last wire-in appears although it is never
    // sent. The failed read is kept with its result, -2.
    const std::vector<std::string> expected = {
        "wi 00 00000002 00000002", "send", "wait 10", "trig 40 1", "latch", "timeout 10000",
        "po a1 1024 8388608 -> -2", "pi 81 256 256 -> 256", "wi 0a deadbeef ffffffff"};
    EXPECT_EQ(camera.trace(), expected);
    // Only the 10 ms sleep counts. The read that found no data returned at once and did not use up
    // its 10000 ms time-out on the manual clock.
    EXPECT_EQ(camera.nowMicroseconds(), 10000u);  // the recorded wait moved the manual clock
}

TEST_F(VirtualRegisters, WireInsReachTheBoardOnlyWhenSentAndWireOutsChangeOnlyWhenLatched) {
    link.setWireIn(0x00, 0x2, 0x2);
    // Only the low byte is staged here, giving 0x34. The next call adds 0xFF in the high byte, and
    // one send delivers the merged 0xFF34.
    link.setWireIn(0x05, 0x1234, 0x00FF);
    EXPECT_EQ(camera.wireIn(0x00), 0u);
    link.setWireIn(0x05, 0xFF00, 0xFF00);
    link.updateWireIns();
    EXPECT_EQ(camera.wireIn(0x00), 2u);
    EXPECT_EQ(camera.wireIn(0x05), 0xFF34u);

    const uint32_t before = status();
    EXPECT_EQ(before & 0x10, 0u);
    // The sensor power is up after this, but the host still sees the old word until the next
    // latch.
    camera.advanceClock(50);
    EXPECT_EQ(link.wireOut(0x20), before);  // not latched yet
    EXPECT_EQ(status() & 0x10, 0x10u);
}

TEST_F(VirtualRegisters, SensorPowerComesUp50MillisecondsAfterThePowerBit) {
    send(0x00, 2, 2);
    camera.advanceClock(49);
    EXPECT_EQ(status() & 0x10, 0u);
    camera.advanceClock(1);
    EXPECT_EQ(status() & 0x10, 0x10u);
    send(0x00, 0, 2);
    EXPECT_EQ(status() & 0x10, 0u);
    send(0x00, 2, 2);  // a new power-up waits again
    EXPECT_EQ(status() & 0x10, 0u);
    camera.advanceClock(50);
    EXPECT_EQ(status() & 0x10, 0x10u);
}

TEST_F(VirtualRegisters, PowerThatNeverComesUp) {
    ASSERT_TRUE(camera.setPowerNeverUp(true));
    send(0x00, 2, 2);
    // Thirty times the normal 50 ms, so a merely slow power-up would be noticed.
    camera.advanceClock(1500);
    EXPECT_EQ(status() & 0x10, 0u);
}

TEST_F(VirtualRegisters, FirmwareWordIsSettable) {
    ASSERT_TRUE(camera.setFirmwareWord(0x00611234));
    link.updateWireOuts();
    EXPECT_EQ(link.wireOut(0x24), 0x00611234u);
}

TEST_F(VirtualRegisters, FaultsForcedOnceClearAtTheirOwnEvent) {
    struct Case {
        int bit;
        const char *clearedBy;
    };
    for (const Case c : {Case{0, "latch"}, Case{6, "latch"}, Case{8, "latch"}, Case{1, "protection reset"},
                         Case{3, "stop"}, Case{5, "stop"}}) {
        SCOPED_TRACE(c.bit);
        // Starts the run again for each case, since the cases cleared by a stop leave it stopped.
        // The power bit stays set throughout.
        send(0x00, 0x3, 0x3);  // powered, running
        ASSERT_TRUE(camera.forceStatusBit(c.bit, VIRTUAL_CAMERA_FAULT_ONCE));
        const uint32_t bit = 1u << c.bit;
        EXPECT_EQ(status() & bit, bit);
        const std::string event = c.clearedBy;
        if (event == "latch") {
            // The first status() delivered the fault and this second latch already shows it gone,
            // so the host sees such a fault exactly once.
            EXPECT_EQ(status() & bit, 0u);
            continue;
        }
        EXPECT_EQ(status() & bit, bit);  // a latch alone does not clear it
        if (event == "protection reset") {
            send(0x03, 0x100, 0x100);
            send(0x03, 0, 0x100);
        } else {
            send(0x00, 0x0, 0x1);
        }
        EXPECT_EQ(status() & bit, 0u);
    }
}

TEST_F(VirtualRegisters, StickyFaultsStayUntilCleared) {
    send(0x00, 0x3, 0x3);
    camera.advanceClock(50);
    // These are the bits that can be forced; bit 2 is refused below. Together they give 1 + 2 + 8
    // + 32 + 64 + 256 = 0x16B, the mask checked after all the clearing events.
    for (int bit : {0, 1, 3, 5, 6, 8}) ASSERT_TRUE(camera.forceStatusBit(bit, VIRTUAL_CAMERA_FAULT_STICKY));
    EXPECT_FALSE(camera.forceStatusBit(2, VIRTUAL_CAMERA_FAULT_STICKY));
    send(0x03, 0x100, 0x100);  // protection reset: too much light trips again
    send(0x03, 0, 0x100);
    send(0x00, 0x0, 0x1);      // stop
    // This extra latch uses up the event that would clear a one-time fault, so the word read next
    // proves that the bits persist.
    status();
    const uint32_t word = status();
    EXPECT_EQ(word & 0x16B, 0x16Bu);
    EXPECT_EQ(word & 0x10, 0u);  // the protection holds the sensor off
    ASSERT_TRUE(camera.forceStatusBit(1, VIRTUAL_CAMERA_FAULT_OFF));
    // Bit 1 goes and the sensor power bit returns in the same latch, without another 50 ms wait.
    EXPECT_EQ(status() & 0x12, 0x10u);
}

TEST_F(VirtualRegisters, DataWidthFollowsSummingAdvancedAndCorrectionBits) {
    struct Case {
        uint32_t summed, options, control;
        bool wide;
    };
    // Data are wide when summed is not 1, unless option bit 0 is set, as in the third case.
    // Control bit 0x80 widens a single summed frame, and 0x2000 widens even with the option bit
    // set.
    const Case cases[] = {
        {1, 0, 0x2, false},     {2, 0, 0x2, true},      {2, 1, 0x2, false},
        {1, 0, 0x82, true},     {1, 1, 0x2002, true},   {0, 0, 0x2, true},
    };
    for (const Case &c : cases) {
        send(0x02, c.summed, 0xFFFF);
        send(0x03, c.options, 0x1);
        // The masks cover every bit the cases use, so nothing set by one case leaks into the next.
        send(0x00, c.control, 0x39FF);
        EXPECT_EQ((status() & 0x80) != 0, c.wide) << c.summed << " " << c.options << " " << c.control;
    }
}

TEST_F(VirtualRegisters, TriggersLatchHoldOffGatesAndTrim) {
    send(0x05, 63, 0xFFFF);
    link.activateTriggerIn(0x40, 1);
    // Endpoint 0x08 carries both the shift and the end of the gate; the trigger bit decides which
    // one takes the value. Each value must therefore be sent and pulsed before the next overwrites
    // it.
    send(0x08, 0x8003, 0xFFFF);  // -3, sign and magnitude
    link.activateTriggerIn(0x40, 4);
    send(0x08, 97, 0xFFFF);
    link.activateTriggerIn(0x40, 5);
    // One word holds both ends of the coarse gate: the start, 20, in the low half and the stop,
    // 1035, in the high half.
    send(0x07, (1035u << 16) | 20u, 0xFFFFFFFF);
    link.activateTriggerIn(0x40, 13);
    send(0x10, 0x170B2B, 0x1F1F1F);  // 11, 11 (0x2B & 0x1F), 23
    link.activateTriggerIn(0x40, 11);
    send(0x05, 5, 0xFFFF);  // sent but never latched
    // Still 63: the 5 sent last reached the wires, but trigger 1 was not pulsed again.
    EXPECT_EQ(camera.latched(VIRTUAL_CAMERA_LATCH_HOLDOFF), 63);
    EXPECT_EQ(camera.latched(VIRTUAL_CAMERA_LATCH_GATE1_SHIFT), -3);
    EXPECT_EQ(camera.latched(VIRTUAL_CAMERA_LATCH_GATE1_END), 97);
    EXPECT_EQ(camera.latchCount(VIRTUAL_CAMERA_LATCH_GATE2_SHIFT), 0);
    EXPECT_EQ(camera.latched(VIRTUAL_CAMERA_LATCH_COARSE2_START), 20);
    EXPECT_EQ(camera.latched(VIRTUAL_CAMERA_LATCH_COARSE2_STOP), 1035);
    EXPECT_EQ(camera.latched(VIRTUAL_CAMERA_LATCH_TRIM1), 11);
    EXPECT_EQ(camera.latched(VIRTUAL_CAMERA_LATCH_TRIM2), 11);
    EXPECT_EQ(camera.latched(VIRTUAL_CAMERA_LATCH_TRIM3), 23);
    EXPECT_EQ(camera.triggerCount(1), 1);
}

TEST_F(VirtualRegisters, BlockPipeSizesFollowTheUsbRules) {
    struct Case {
        int block;
        long length;
        bool accepted;
    };
    // Blocks of 16 and 16384 bytes pass while 8 and 32768 fail. A length of 300 is no multiple of
    // 256, and an empty transfer is refused too.
    const Case cases[] = {{256, 256, true},   {16, 16, true},      {16384, 16384, true}, {8, 256, false},
                          {32768, 32768, false}, {100, 200, false}, {256, 300, false},   {256, 0, false}};
    for (const Case &c : cases) {
        // Holds at least one byte, so data() points to real storage even in the zero-length case.
        std::vector<uint8_t> data(static_cast<size_t>(std::max(c.length, 1L)));
        const long result = link.writeToPipeIn(0x81, c.block, std::span<const uint8_t>(data.data(),
                                                                                      static_cast<size_t>(c.length)));
        EXPECT_EQ(result, c.accepted ? c.length : -3) << c.block << " " << c.length;
    }
}

TEST_F(VirtualRegisters, MissingDataFailAtOnceOnTheManualClockAndAfterTheTimeOutOnTheRealOne) {
    std::vector<uint8_t> data(1024);
    link.setTimeout(30);
    const uint64_t before = camera.nowMicroseconds();
    EXPECT_LT(link.readFromPipeOut(0xA2, 1024, data), 0);
    // On the manual clock a wait for data could never end by itself, so the read fails without
    // moving the time.
    EXPECT_EQ(camera.nowMicroseconds(), before);

    VirtualCamera_UseManualClock(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_LT(link.readFromPipeOut(0xA2, 1024, data), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_GE(camera.nowMicroseconds(), before + 30000);
}

TEST_F(VirtualRegisters, NthPipeReadFails) {
    // Counts from this call and acts once: the second read fails with -1 and the third works
    // again.
    ASSERT_TRUE(camera.failPipeRead(2));
    std::vector<uint8_t> data(4096);
    const auto fastRead = [&] { return fastReadInto(data); };
    EXPECT_EQ(fastRead(), 4096);
    EXPECT_EQ(fastRead(), -1);
    EXPECT_EQ(fastRead(), 4096);
}

TEST_F(VirtualRegisters, StrikesActAtTheirStepOnceAndTheStepsAreCounted) {
    std::vector<uint8_t> data(4096);
    const auto fastRead = [&] { return fastReadInto(data); };
    // Pipe strikes count transfers only, in both directions.
    ASSERT_TRUE(camera.strikeAt(2, VIRTUAL_CAMERA_STRIKE_PIPE_SHORT));
    EXPECT_EQ(fastRead(), 4096);
    EXPECT_EQ(fastRead(), 3072);  // one 1024-byte block short, and it says so
    EXPECT_EQ(fastRead(), 4096);
    ASSERT_TRUE(camera.strikeAt(1, VIRTUAL_CAMERA_STRIKE_PIPE_SHORT));
    EXPECT_EQ(link.writeToPipeIn(0x81, 256, std::span<const uint8_t>(data.data(), 256)), 0);  // one block: none
    ASSERT_TRUE(camera.strikeAt(1, VIRTUAL_CAMERA_STRIKE_PIPE_FAIL));
    EXPECT_EQ(fastRead(), -1);

    // The others count every board operation: three sends, a trigger and a
    // transfer per read, then the latch of status() is the next one.
    const int64_t operations = camera.operationCount();
    const int64_t transfers = camera.transferCount();
    // fastReadInto() makes two sends, one trigger and one transfer, hence 4 operations but a
    // single transfer. Staging a wire-in is not counted.
    fastRead();
    EXPECT_EQ(camera.operationCount(), operations + 4);
    EXPECT_EQ(camera.transferCount(), transfers + 1);
    // The first status() is step 1 and still clean. The strike lands at step 2 before the word is
    // latched, so that same call already shows the bit.
    ASSERT_TRUE(camera.strikeAt(2, VIRTUAL_CAMERA_STRIKE_TOO_MUCH_LIGHT));
    EXPECT_EQ(status() & 0x2u, 0u);
    EXPECT_EQ(status() & 0x2u, 0x2u);
    // Too much light outlasts a latch, so it must be switched off explicitly before the next
    // checks.
    ASSERT_TRUE(camera.forceStatusBit(1, VIRTUAL_CAMERA_FAULT_OFF));
    EXPECT_EQ(status() & 0x2u, 0u);

    // A cancelled strike never acts; an unplug strikes before its operation.
    ASSERT_TRUE(camera.strikeAt(1, VIRTUAL_CAMERA_STRIKE_VOLTAGE_DROP));
    // Step 0 withdraws the strike armed on the line before.
    ASSERT_TRUE(camera.strikeAt(0, VIRTUAL_CAMERA_STRIKE_VOLTAGE_DROP));
    EXPECT_EQ(status() & 0x1u, 0u);
    ASSERT_TRUE(camera.strikeAt(2, VIRTUAL_CAMERA_STRIKE_UNPLUG));
    // Step 1 still works; the unplug hits step 2, which closes the link. Reopening fails until the
    // camera is plugged in again.
    EXPECT_TRUE(link.updateWireOuts());
    EXPECT_FALSE(link.updateWireOuts());
    EXPECT_FALSE(link.isOpen());
    EXPECT_FALSE(link.openBySerial(""));
    ASSERT_TRUE(camera.setUnplugged(false));
    EXPECT_TRUE(link.openBySerial(""));
    // A strike of kind 0 and a negative step are both refused.
    EXPECT_FALSE(camera.strikeAt(1, 0));
    EXPECT_FALSE(camera.strikeAt(-1, VIRTUAL_CAMERA_STRIKE_UNPLUG));
}

}  // namespace
}  // namespace orvane
