#include "files/ome_xml.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "files/local_time.h"
#include "files/ome_xml_tree.h"

namespace orvane {
namespace {

constexpr const char *kSettingsNamespace = "kvt.example/Orvane";
constexpr const char *kSettingsId = "OrvaneSettings";
constexpr const char *kModuloId = "Annotation:Modulo:1";
constexpr uint32_t kShortestFrameCycles = 1040;

// Integers are printed signed, as the camera's 32-bit fields.
void setIntAttr(mxml_node_t *node, const char *name, uint32_t value) {
    char text[16];
    // The cast makes 0xFFFFFFFF print as "-1". The longest result, "-2147483648", takes 12 bytes
    // with its NUL.
    std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(value));
    mxmlElementSetAttr(node, name, text);
}

// Duration of one delivered frame in ns; shorter integration times count as
// the 1040-cycle minimum frame. 32-bit arithmetic, as the camera's fields.
uint32_t timeIncrement(const SettingsRecord &settings) {
    // A cycle is 10 ns. With 4 summed frames, 2000 cycles give 80000 ns, while 500 cycles count as
    // 1040 and give 41600 ns.
    if (settings.integrationTime >= kShortestFrameCycles) return settings.summedFrames * settings.integrationTime * 10;
    return settings.summedFrames * kShortestFrameCycles * 10;
}

// Writes the entries in document order. The sync, averaging, dual gate, triple gate, FLIM and
// coarse gate groups each depend on their own test, so the set of keys varies between files and
// several groups can appear together.
void addSettingsEntries(SettingsMap &map, const AcquisitionRecord &source, const OmeStack &stack) {
    const SettingsRecord &s = source.settings;
    const int32_t counter = stack.counter;
    // Counter 1 uses slot 0 of the per-gate arrays. A counter of 0 wraps to the largest size_t, so
    // the `gate < 3` tests below catch values that are too low as well as too high.
    const size_t gate = static_cast<size_t>(counter - 1);
    // Held in 10 ns cycles, so 1040 prints as 10400. The FLIM frame length and the coarse gate
    // positions are scaled the same way, while the hold-off is written as it stands.
    map.integer("Hardware integration time (ns)", s.integrationTime * 10);
    map.integer("Summed frames", s.summedFrames);
    map.integer("Number of pixels", stack.pixelCount);
    // Zero leaves the entry out. For a FLIM stack the count covers the whole series of steps: 10
    // frames per pulse and 50 steps give 500.
    if (s.syncInFrames != 0)
        map.integer("Frames per sync-in pulse", stack.flim != 0 ? s.syncInFrames * s.flimSteps : s.syncInFrames);
    map.integer("Internal gate duty cycle (%)", gate < 3 ? s.gateDutyCycle[gate] : 0);
    map.integer("Holdoff (ns)", s.holdOff);
    map.integer("Deadtime correction enabled", s.deadTimeCorrection);
    map.integer("Background substraction enabled", source.backgroundSubtraction);
    map.integer("Counter#", static_cast<uint32_t>(counter));
    if (counter == 2 || counter == 3) map.integer("Signed data", s.signedData);
    if (stack.averaged == 1) map.integer("Number of averaged frames", stack.averagedFrames);
    if (s.dualGateEnabled != 0) {
        // A negative position survives the cast, because integer() casts back and prints the sign:
        // -5 comes out as "-5".
        map.integer("DualGate Start Position", static_cast<uint32_t>(s.dualGateStart));
        map.integer("DualGate First Gate Width", s.dualGateWidth1);
        map.integer("DualGate Second Gate Width", s.dualGateWidth2);
        map.integer("DualGate Gap", static_cast<uint32_t>(s.dualGateGap));
        map.binWidth("Calibrated bin width (ps)", s.calibratedBinWidth);
    }
    if (s.tripleGateEnabled != 0) {
        map.integer("TripleGate Start Position", static_cast<uint32_t>(s.tripleGateStart));
        map.integer("TripleGate First Gate Width", s.tripleGateWidth1);
        map.integer("TripleGate Second Gate Width", s.tripleGateWidth2);
        map.integer("TripleGate Third Gate Width", s.tripleGateWidth3);
        map.integer("TripleGate Gap1", static_cast<uint32_t>(s.tripleGateGap1));
        map.integer("TripleGate Gap2", static_cast<uint32_t>(s.tripleGateGap2));
        map.binWidth("Calibrated bin width (ps)", s.calibratedBinWidth);
    }
    if (stack.flim == 1) {
        map.integer("FLIM shift %", s.flimStepShift);
        map.integer("FLIM steps", s.flimSteps);
        map.integer("FLIM frame length (ns)", s.flimFrameLength * 10);
        map.binWidth("FLIM bin width (ps)", s.flimBinWidth);
    }
    static constexpr const char *kCoarseKeys[3][2] = {
        {"Coarse gate 1 Start Position (ns)", "Coarse gate 1 Stop Position (ns)"},
        {"Coarse gate 2 Start Position (ns)", "Coarse gate 2 Stop Position (ns)"},
        {"Coarse gate 3 Start Position (ns)", "Coarse gate 3 Stop Position (ns)"},
    };
    // The range test must come first, as it guards the indexing of gateMode, the key table and the
    // positions. Counter 2 in coarse mode with a start of 100 writes "Coarse gate 2 Start Position
    // (ns)" as 1000.
    if (gate < 3 && s.gateMode[gate] == GateMode::Coarse) {
        map.integer(kCoarseKeys[gate][0], s.coarseGateStart[gate] * 10);
        map.integer(kCoarseKeys[gate][1], s.coarseGateStop[gate] * 10);
    }
}

void addImage(mxml_node_t *ome, const AcquisitionRecord &source, const OmeStack &stack) {
    const SettingsRecord &s = source.settings;
    mxml_node_t *image = elementWithId(ome, "ome:Image", "Image:1");
    mxmlElementSetAttr(image, "Name", omeImageName(stack.name).c_str());
    elementWithId(image, "SA:AnnotationRef", kSettingsId);
    if (stack.flim == 1) elementWithId(image, "SA:AnnotationRef", kModuloId);
    elementWithId(image, "InstrumentRef", "Instrument:1");
    mxmlNewText(element(image, "ome:AcquisitionDate"), 0, formatTimestamp(currentLocalTime()).data());

    mxml_node_t *pixels = elementWithId(image, "ome:Pixels", "Pixels:1");
    mxmlElementSetAttr(pixels, "DimensionOrder", "XYZCT");
    mxmlElementSetAttr(pixels, "Type", stack.pixelType);
    mxmlElementSetAttr(pixels, "SizeX", "32");
    mxmlElementSetAttr(pixels, "PhysicalSizeX", "150");
    setIntAttr(pixels, "SizeY", stack.rows);
    mxmlElementSetAttr(pixels, "PhysicalSizeY", "150");
    mxmlElementSetAttr(pixels, "SizeZ", "1");
    mxmlElementSetAttr(pixels, "SizeC", "1");
    setIntAttr(pixels, "SizeT", stack.sizeT);
    setIntAttr(pixels, "TimeIncrement", timeIncrement(s));
    mxmlElementSetAttr(pixels, "TimeIncrementUnit", "ns");
    element(pixels, "ome:TiffData");
}

void addAnnotations(mxml_node_t *ome, const AcquisitionRecord &source, const OmeStack &stack) {
    mxml_node_t *annotations = element(ome, "SA:StructuredAnnotations");
    mxml_node_t *map = elementWithId(annotations, "SA:MapAnnotation", kSettingsId);
    mxmlElementSetAttr(map, "Namespace", kSettingsNamespace);
    SettingsMap entries(element(map, "Value"));
    addSettingsEntries(entries, source, stack);

    if (stack.flim != 1) return;
    mxml_node_t *alongT = addModuloAlongT(annotations, kModuloId);
    mxmlElementSetAttr(alongT, "Start", "1");
    setIntAttr(alongT, "End", source.settings.flimSteps);
    mxmlElementSetAttr(alongT, "Step", "1");
    mxmlElementSetAttr(alongT, "Type", "lifetime");
    mxmlElementSetAttr(alongT, "Unit", "bin");
    mxmlElementSetAttr(alongT, "TypeDescription", "Gated counting");
}

// The lead bytes of multi-byte UTF-8 sequences: the bits that mark them, the
// sequence length, and the smallest character of that length (a smaller one
// is an overlong form, not UTF-8).
struct Utf8Lead {
    unsigned char mask, marker;
    size_t length;
    uint32_t smallest;
};
// The rows are tried in order. For the bytes E2 82 AC, E2 & E0 is E0 and misses the first row,
// while E2 & F0 is E0 and matches the second, giving a length of 3.
constexpr std::array<Utf8Lead, 3> kUtf8Leads = {{{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}}};

// Length of the UTF-8 sequence at `at` (of `left` bytes) when it encodes a
// character an XML document may hold, else 0.
size_t xmlCharacterBytes(const unsigned char *at, size_t left) {
    // Read without a check, so `left` must be at least 1; the loop in documentText ensures that.
    const unsigned char lead = at[0];
    if (lead < 0x80) return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
    for (const Utf8Lead &form : kUtf8Leads) {
        if ((lead & form.mask) != form.marker) continue;
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (left < form.length) return 0;
        // Keeps the payload bits of the lead, then each continuation byte adds six more. E2 82 AC
        // goes from 0x2 to 0x82 to 0x20AC.
        uint32_t code = lead & static_cast<unsigned char>(~form.mask);
        for (size_t i = 1; i < form.length; ++i) {
            if ((at[i] & 0xC0) != 0x80) return 0;
            code = code << 6 | (at[i] & 0x3Fu);
        }
        const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
        // C0 AF decodes to 0x2F, below the 0x80 of its row, and is refused as overlong.
        // Surrogates, 0xFFFE and 0xFFFF are well-shaped sequences here, but XML does not allow
        // them.
        if (code < form.smallest || code > 0x10FFFF || surrogate || code == 0xFFFE || code == 0xFFFF) return 0;
        return form.length;
    }
    return 0;  // a continuation byte, or no lead byte of UTF-8
}

}  // namespace

// "<device ID>, v<version>.<revision letter>, <serial>"
void omeDetectorSerial(const DeviceRecord &device, char *out, size_t size) {
    const double version = static_cast<double>(static_cast<float>(device.firmwareVersion)) / 100.0;
    std::snprintf(out, size, "%s, v%.2f%c, %s", device.deviceId.data(), version,
                  static_cast<char>('A' + device.firmwareRevision), device.boardSerial.data());
}

// `text` as document text: each byte that starts no character an XML
// document may hold (bytes that are not UTF-8, control characters) replaced
// by U+FFFD, so that text from any file system or board still gives a
// well-formed document.
std::string omeDocumentText(const char *text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    const size_t total = std::strlen(text);
    std::string kept;
    kept.reserve(total);
    for (size_t i = 0; i < total;) {
        const size_t length = xmlCharacterBytes(bytes + i, total - i);
        if (length == 0) {
            kept += "\xEF\xBF\xBD";
            ++i;
        } else {
            kept.append(text + i, length);
            i += length;
        }
    }
    return kept;
}

// The base name as document text: what follows its last '/' or '\\' (the
// folder is not part of the image's name, on this system or another).
std::string omeImageName(const char *name) {
    const char *leaf = name;
    for (const char *at = name; *at != '\0'; ++at)
        if (*at == '/' || *at == '\\') leaf = at + 1;
    return omeDocumentText(leaf);
}

// Counter 1 stays unsigned whatever signedData says: with signed 16-bit data it gives "uint16" and
// counter 2 gives "int16". The results are string literals, so the pointer can be kept in
// OmeStack::pixelType.
const char *omeCountsType(int32_t counter, bool signedData, bool sixteenBit) {
    if (counter > 1 && signedData) return sixteenBit ? "int16" : "int8";
    return sixteenBit ? "uint16" : "uint8";
}

void BuildOmeXml(const AcquisitionRecord &source, const OmeStack &stack, std::span<char, kOmeXmlBytes> out) {
    out[0] = '\0';
    std::unique_ptr<mxml_node_t, TreeDeleter> root(mxmlNewXML("1.0"));
    if (!root) return;
    element(root.get(), kWarningComment);

    mxml_node_t *ome = element(root.get(), "ome:OME");
    setOmeNamespaces(ome);

    mxml_node_t *instrument = elementWithId(ome, "ome:Instrument", "Instrument:1");
    mxml_node_t *detector = elementWithId(instrument, "ome:Detector", "Detector:1");
    char serial[96];
    omeDetectorSerial(source.device, serial, sizeof serial);
    mxmlElementSetAttr(detector, "Manufacturer", "KVT");
    mxmlElementSetAttr(detector, "Model", "Orvane");
    // The device ID and serial are whatever the board holds.
    mxmlElementSetAttr(detector, "SerialNumber", omeDocumentText(serial).c_str());
    mxmlElementSetAttr(detector, "Type", "Other");
    elementWithId(detector, "SA:AnnotationRef", kSettingsId);

    addImage(ome, source, stack);
    addAnnotations(ome, source, stack);

    // Mini-XML keeps size - 1 characters and the NUL when the text is longer.
    mxmlSaveString(root.get(), out.data(), static_cast<int>(out.size()), MXML_NO_CALLBACK);
    out[out.size() - 1] = '\0';
}

}  // namespace orvane
