// The OME-XML document of a saved stack for any base name, any camera
// identity and any settings values: the document must stay well-formed XML
// (libxml2 parses it back, strictly) and stay within its buffer.
//
// Input: a 218-byte block of fields (44 settings and stack words, then the
// device ID and serial bytes), then the base name: any bytes, cut at the
// first NUL and at 255 bytes, the longest name a file system takes. A short
// input leaves the rest of the block zero.
#include <libxml/parser.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/ome_xml.h"

namespace {

constexpr size_t kWords = 44;  // settings and stack words
constexpr size_t kBlockBytes = 4 * kWords + 32 + 10;
constexpr size_t kLongestName = 255;

class Fields {
  public:
    Fields(const uint8_t *data, size_t size) {
        std::memcpy(block_.data(), data, std::min(size, block_.size()));
    }
    uint32_t word(size_t i) const {
        const uint8_t *b = block_.data() + 4 * i;
        return b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    }
    int32_t signedWord(size_t i) const { return static_cast<int32_t>(word(i)); }
    double number(size_t i) const { return static_cast<double>(signedWord(i)) / 16.0; }
    const uint8_t *bytes(size_t offset) const { return block_.data() + offset; }

  private:
    std::array<uint8_t, kBlockBytes> block_{};
};

void noErrors(void *, const char *, ...) {}

[[noreturn]] void fault(const char *what, const char *document) {
    std::fprintf(stderr, "OME-XML fuzz: %s\n%s\n", what, document);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, noErrors);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace orvane;
    const Fields f(data, size);
    std::string name;
    if (size > kBlockBytes)
        name.assign(reinterpret_cast<const char *>(data) + kBlockBytes, std::min(size - kBlockBytes, kLongestName));

    SettingsRecord s;
    size_t w = 0;
    s.integrationTime = f.word(w++);
    s.summedFrames = f.word(w++);
    s.holdOff = f.word(w++);
    s.deadTimeCorrection = f.word(w++);
    s.signedData = f.word(w++);
    s.syncInFrames = f.word(w++);
    s.flimSteps = f.word(w++);
    s.flimStepShift = f.word(w++);
    s.flimFrameLength = f.word(w++);
    s.flimBinWidth = f.number(w++);
    s.dualGateEnabled = f.word(w++) & 1;
    s.dualGateStart = f.signedWord(w++);
    s.dualGateWidth1 = f.word(w++);
    s.dualGateWidth2 = f.word(w++);
    s.dualGateGap = f.signedWord(w++);
    s.tripleGateEnabled = f.word(w++) & 1;
    s.tripleGateStart = f.signedWord(w++);
    s.tripleGateWidth1 = f.word(w++);
    s.tripleGateWidth2 = f.word(w++);
    s.tripleGateWidth3 = f.word(w++);
    s.tripleGateGap1 = f.signedWord(w++);
    s.tripleGateGap2 = f.signedWord(w++);
    s.calibratedBinWidth = f.number(w++);
    for (int g = 0; g < kGateCount; ++g) {
        s.gateDutyCycle[g] = f.word(w++);
        s.gateMode[g] = static_cast<GateMode>(f.word(w++) % 4);
        s.coarseGateStart[g] = f.word(w++);
        s.coarseGateStop[g] = f.word(w++);
    }

    DeviceRecord device;
    device.firmwareVersion = f.signedWord(w++);
    device.firmwareRevision = static_cast<int32_t>(f.word(w++) % 26);
    const uint32_t backgroundSubtraction = f.word(w++);

    OmeStack stack;
    stack.counter = static_cast<int32_t>(f.word(w++) % 5);  // 0 and 4 lie outside the counters
    stack.name = name.c_str();
    const uint32_t shape = f.word(w++);
    stack.flim = shape & 1;
    stack.averaged = static_cast<int32_t>((shape >> 1) & 1);
    stack.pixelType = omeCountsType(stack.counter, (shape >> 2) & 1, (shape >> 3) & 1);
    stack.sizeT = f.word(w++);
    stack.rows = f.word(w++) % 65;
    stack.pixelCount = f.word(w++);
    stack.averagedFrames = f.word(w++);
    if (w != kWords) fault("the block's words are not all used", "");
    // The board's identity as it reads back from the camera: any bytes, NUL-terminated.
    std::memcpy(device.deviceId.data(), f.bytes(4 * kWords), device.deviceId.size() - 1);
    std::memcpy(device.boardSerial.data(), f.bytes(4 * kWords + 32), device.boardSerial.size() - 1);

    std::array<char, kOmeXmlBytes + 1> out{};
    out[kOmeXmlBytes] = '#';
    const AcquisitionRecord source{device, s, backgroundSubtraction};
    BuildOmeXml(source, stack, std::span<char, kOmeXmlBytes>(out.data(), kOmeXmlBytes));
    if (out[kOmeXmlBytes] != '#') fault("wrote past the buffer", "");
    const size_t length = std::strlen(out.data());
    if (length >= kOmeXmlBytes) fault("not terminated", "");

    xmlDocPtr document = xmlReadMemory(out.data(), static_cast<int>(length), "ome.xml", "utf-8", XML_PARSE_NONET);
    if (document == nullptr) fault("not well-formed", out.data());
    xmlFreeDoc(document);
    return 0;
}
