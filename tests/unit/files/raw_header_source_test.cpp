// A raw file's header block as the source of a document: what the savers'
// header writers put there comes out as the camera and settings that went in.
#include <gtest/gtest.h>

#include <cstring>

#include "files/raw_file_format.h"
#include "files/raw_header_source.h"

namespace orvane::test {
namespace {

// Chosen device and settings values go through the two header writers into one zeroed block, which
// is then decoded and compared field by field. Both writers fill the same block, the second adding
// the FLIM settings, so a field that either one drops or misplaces shows in the comparison.
TEST(RawHeaderSource, TheSaversHeaderDecodesToTheCameraAndSettingsThatWroteIt) {
    DeviceRecord device;
    std::strcpy(device.boardSerial.data(), "0123456789");  // the whole 10-byte field
    std::strcpy(device.deviceId.data(), "$OR1-64X32");
    device.firmwareVersion = 107;
    device.firmwareRevision = 2;
    SettingsRecord s;
    s.integrationTime = 2345;
    s.summedFrames = 7;
    s.pixelCount = 1024;
    s.counterCount = 1;
    s.deadTimeCorrection = 1;
    // Three different values, so that gates written or read in the wrong order do not compare
    // equal.
    s.gateDutyCycle = {40, 55, 70};
    s.holdOff = 120;
    s.signedData = 1;
    s.is16Bit = 1;
    s.flimState = 1;
    s.flimSteps = 25;
    s.flimStepShift = 40;
    s.flimFrameLength = 123456;
    // 19 + 7/8 is exact in binary, so no rounding enters the comparison below.
    s.flimBinWidth = 19.875;
    std::array<uint8_t, kRawHeaderBytes> block{};
    // The settings above leave syncInFrames unset; the 3 expected for it below is this shape's
    // last value.
    const RawDataShape shape{32, 16, 1, 1024, 250, 3};
    fillRawHeaderBase(block, {device, s, 1}, shape, "2026-12-22T09:05:07");
    fillRawHeaderFlim(block, s);

    RawHeaderSource source;
    takeRawHeader(decodeRawHeader(block), source);
    // Ten characters leave no room for a NUL in a 10-byte field, yet the decoded string must end
    // after the tenth.
    EXPECT_STREQ(source.device.boardSerial.data(), "0123456789");
    EXPECT_STREQ(source.device.deviceId.data(), "$OR1-64X32");
    EXPECT_EQ(source.device.firmwareVersion, 107);
    EXPECT_EQ(source.device.firmwareRevision, 2);
    EXPECT_STREQ(source.timestamp.data(), "2026-12-22T09:05:07");
    EXPECT_EQ(source.backgroundSubtraction, 1u);
    const SettingsRecord &d = source.settings;
    EXPECT_EQ(d.integrationTime, 2345u);
    EXPECT_EQ(d.summedFrames, 7u);
    EXPECT_EQ(d.pixelCount, 1024u);
    EXPECT_EQ(d.counterCount, 1u);
    EXPECT_EQ(d.deadTimeCorrection, 1u);
    EXPECT_EQ(d.gateDutyCycle, s.gateDutyCycle);
    EXPECT_EQ(d.holdOff, 120u);
    EXPECT_EQ(d.signedData, 1u);
    EXPECT_EQ(d.is16Bit, 1u);
    EXPECT_EQ(d.syncInFrames, 3u);
    EXPECT_EQ(d.flimState, 1u);
    EXPECT_EQ(d.flimSteps, 25u);
    EXPECT_EQ(d.flimStepShift, 40u);
    EXPECT_EQ(d.flimFrameLength, 123456u);
    EXPECT_DOUBLE_EQ(d.flimBinWidth, 19.875);
}

}  // namespace
}  // namespace orvane::test
