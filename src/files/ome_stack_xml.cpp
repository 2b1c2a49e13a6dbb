/*
 * Builds an OME-XML tree with Mini-XML from a StackDocument and serialises it to a string.
 * BuildStackOmeXml owns the root and lets addDetector, addImage and addAnnotations hang their
 * parts on it in turn. The parts refer to each other by ID: the image names the instrument and the
 * annotations that the other two create, so the conditions for writing a reference and its target
 * must stay the same. The gate positions shape both the size of T and the lifetime axis, which
 * have to agree.
 */
#include "files/ome_stack_xml.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "files/local_time.h"
#include "files/ome_xml.h"
#include "files/ome_xml_tree.h"

namespace orvane {
namespace {

// Both annotation IDs are used twice, by a reference in addImage and by the annotation itself, and
// the two must match for the reference to resolve.
constexpr const char *kSettingsId = "Annotation:Settings:1";
constexpr const char *kModuloId = "Annotation:Modulo:1";
constexpr const char *kSettingsNamespace = "kvt.example/Orvane";

// The shortest text that reads back as the same double, as Python's repr.
std::string number(double value) {
    // The shortest form of a double takes at most 24 characters, so 32 suffice and the error code
    // needs no check. to_chars ignores the locale, so the decimal separator stays a point.
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    return {text.data(), written.ptr};
}

void setNumber(mxml_node_t *node, const char *name, double value) {
    mxmlElementSetAttr(node, name, number(value).c_str());
}

void setCount(mxml_node_t *node, const char *name, uint64_t value) {
    mxmlElementSetAttr(node, name, std::to_string(value).c_str());
}

// Start, Step and End describe the positions exactly when they are evenly
// spaced and a reader counting them as numpy.arange(Start, End + Step, Step)
// (tifffile does) finds as many; otherwise each position is a Label.
bool evenlySpaced(std::span<const double> positions) {
    // A single position gives no step, so it is written as a Label.
    if (positions.size() < 2) return false;
    const double start = positions[0];
    const double step = positions[1] - positions[0];
    // A zero step would end in a division by zero below, and an infinite or NaN one describes no
    // axis.
    if (step == 0 || !std::isfinite(step)) return false;
    // The comparison is exact, without a tolerance, since readers rebuild the positions from Start
    // and Step. 0, 17.5, 35 passes; 0, 0.1, 0.2, 0.3 does not, because 3 * 0.1 in doubles is
    // slightly more than 0.3.
    for (size_t k = 0; k < positions.size(); ++k)
        if (positions[k] != start + static_cast<double>(k) * step) return false;
    const double end = positions.back();
    // For 0, 17.5, 35 this is ceil(52.5 / 17.5) = 3. Rounding can push the quotient just above a
    // whole number, and a reader would then count one position too many.
    return std::ceil((end + step - start) / step) == static_cast<double>(positions.size());
}

void addDetector(mxml_node_t *ome, const DeviceRecord &device) {
    mxml_node_t *instrument = elementWithId(ome, "ome:Instrument", "Instrument:0");
    mxml_node_t *detector = elementWithId(instrument, "ome:Detector", "Detector:0");
    // omeDetectorSerial cuts the text to 95 characters and a NUL. If the cut splits a multi-byte
    // character, omeDocumentText replaces the broken bytes.
    std::array<char, 96> serial{};
    omeDetectorSerial(device, serial.data(), serial.size());
    mxmlElementSetAttr(detector, "Manufacturer", "KVT");
    mxmlElementSetAttr(detector, "Model", "Orvane");
    mxmlElementSetAttr(detector, "SerialNumber", omeDocumentText(serial.data()).c_str());
    mxmlElementSetAttr(detector, "Type", "Other");
}

void addPixels(mxml_node_t *image, const StackDocument &stack) {
    // Without a lifetime axis the factor is 1, so the products below reduce to plain frame counts
    // and the division of frameSeconds stays defined.
    const uint32_t gates = stack.gatePositions == 0 ? 1 : stack.gatePositions;
    mxml_node_t *pixels = elementWithId(image, "ome:Pixels", "Pixels:0");
    mxmlElementSetAttr(pixels, "DimensionOrder", "XYZCT");
    mxmlElementSetAttr(pixels, "Type", stack.pixelType);
    mxmlElementSetAttr(pixels, "BigEndian", "false");
    mxmlElementSetAttr(pixels, "Interleaved", "false");
    setCount(pixels, "SizeX", 32);
    setCount(pixels, "SizeY", stack.rows);
    mxmlElementSetAttr(pixels, "SizeZ", "1");
    setCount(pixels, "SizeC", stack.channelNames.size());
    // Widened before multiplying, as the product of two 32-bit counts can need 64 bits. 10 frames
    // of 4 gate positions give SizeT 40.
    setCount(pixels, "SizeT", uint64_t{stack.frames} * gates);
    if (stack.pixelSizeUm > 0) {
        setNumber(pixels, "PhysicalSizeX", stack.pixelSizeUm);
        // The unit is given as UTF-8 bytes. The hex escape ends before the m, which is not a hex
        // digit.
        mxmlElementSetAttr(pixels, "PhysicalSizeXUnit", "\xC2\xB5m");
        setNumber(pixels, "PhysicalSizeY", stack.pixelSizeUm);
        mxmlElementSetAttr(pixels, "PhysicalSizeYUnit", "\xC2\xB5m");
    }
    // T steps from gate position to gate position within a frame.
    if (stack.frameSeconds > 0) {
        // A frame of 2 s with 4 gate positions is written as 0.5 s.
        setNumber(pixels, "TimeIncrement", stack.frameSeconds / gates);
        mxmlElementSetAttr(pixels, "TimeIncrementUnit", "s");
    }
    for (size_t c = 0; c < stack.channelNames.size(); ++c) {
        const std::string id = "Channel:0:" + std::to_string(c);
        mxml_node_t *channel = elementWithId(pixels, "ome:Channel", id.c_str());
        const char *name = stack.channelNames[c];
        // A channel without a name still gets its element, so the number of channels matches
        // SizeC.
        if (name != nullptr && name[0] != '\0') mxmlElementSetAttr(channel, "Name", omeDocumentText(name).c_str());
        mxmlElementSetAttr(channel, "SamplesPerPixel", "1");
    }
    // One TiffData covers all pages from the first on, in DimensionOrder. 10 frames, 4 gate
    // positions and 2 channels give a PlaneCount of 80, which must equal the pages in the file.
    mxml_node_t *tiffData = element(pixels, "ome:TiffData");
    mxmlElementSetAttr(tiffData, "IFD", "0");
    setCount(tiffData, "PlaneCount", uint64_t{stack.frames} * gates * stack.channelNames.size());
}

void addImage(mxml_node_t *ome, const StackDocument &stack) {
    mxml_node_t *image = elementWithId(ome, "ome:Image", "Image:0");
    if (stack.imageName != nullptr) mxmlElementSetAttr(image, "Name", omeImageName(stack.imageName).c_str());
    // Copied into a string because formatTimestamp returns a temporary array: a pointer into it
    // would dangle after this statement, while date is read further down.
    const std::string now = formatTimestamp(currentLocalTime()).data();
    const char *date = stack.acquisitionDate != nullptr ? stack.acquisitionDate : now.c_str();
    // The schema fixes the order of an Image's children, so a new element goes in at its own
    // place, not simply at the end.
    mxmlNewText(element(image, "ome:AcquisitionDate"), 0, omeDocumentText(date).c_str());
    if (stack.description != nullptr && stack.description[0] != '\0')
        mxmlNewText(element(image, "ome:Description"), 0, omeDocumentText(stack.description).c_str());
    // Has the same condition as the call of addDetector, which creates the instrument referred to.
    if (stack.source != nullptr) elementWithId(image, "ome:InstrumentRef", "Instrument:0");
    addPixels(image, stack);
    // Readers of the lifetime axis take the image's first annotation as its Modulo.
    if (stack.gatePositions != 0) elementWithId(image, "SA:AnnotationRef", kModuloId);
    // The test must stay equal to the one in addAnnotations, or the reference would point at an
    // annotation that is not written.
    if (stack.source != nullptr && stack.sourceSettings) elementWithId(image, "SA:AnnotationRef", kSettingsId);
}

// The settings of the camera for the whole stack, under the keys the snap
// files use where they mean the same.
void addSettingsEntries(SettingsMap &map, const AcquisitionRecord &source) {
    const SettingsRecord &s = source.settings;
    // The field counts in units of 10 ns, so 1040 is written as 10400.
    map.integer("Hardware integration time (ns)", s.integrationTime * 10);
    map.integer("Summed frames", s.summedFrames);
    map.integer("Number of pixels", s.pixelCount);
    map.integer("Counters", s.counterCount);
    static constexpr std::array<const char *, kGateCount> kDutyKeys = {
        "Internal gate 1 duty cycle (%)", "Internal gate 2 duty cycle (%)", "Internal gate 3 duty cycle (%)"};
    for (size_t gate = 0; gate < kGateCount; ++gate) map.integer(kDutyKeys[gate], s.gateDutyCycle[gate]);
    map.integer("Holdoff (ns)", s.holdOff);
    map.integer("Deadtime correction enabled", s.deadTimeCorrection);
    // Spelled letter for letter as in the snap files' document; a change here alone would give one
    // setting two keys.
    map.integer("Background substraction enabled", source.backgroundSubtraction);
    map.integer("Signed data", s.signedData);
    if (s.syncInFrames != 0) map.integer("Frames per sync-in pulse", s.syncInFrames);
    // Depends on the camera's settings, not on gatePositions, so these entries can appear in a
    // stack without a lifetime axis.
    if (s.flimState != 0) {
        map.integer("FLIM shift %", s.flimStepShift);
        map.integer("FLIM steps", s.flimSteps);
        map.integer("FLIM frame length (ns)", s.flimFrameLength * 10);
        map.binWidth("FLIM bin width (ps)", s.flimBinWidth);
    }
}

// Describes the axis by its range or by one Label per position. gatePositionsPs must hold
// gatePositions values, since SizeT is computed from that count and readers divide T by the length
// of this axis.
void addModulo(mxml_node_t *annotations, const StackDocument &stack) {
    mxml_node_t *alongT = addModuloAlongT(annotations, kModuloId);
    mxmlElementSetAttr(alongT, "Type", "lifetime");
    mxmlElementSetAttr(alongT, "TypeDescription", "Gate delay");
    mxmlElementSetAttr(alongT, "Unit", "ps");
    const std::span<const double> positions = stack.gatePositionsPs;
    // A true result also guarantees at least two positions, so front() and positions[1] exist.
    if (evenlySpaced(positions)) {
        setNumber(alongT, "Start", positions.front());
        setNumber(alongT, "Step", positions[1] - positions[0]);
        setNumber(alongT, "End", positions.back());
        return;
    }
    for (const double position : positions) mxmlNewText(element(alongT, "Label"), 0, number(position).c_str());
}

void addAnnotations(mxml_node_t *ome, const StackDocument &stack) {
    const bool settings = stack.source != nullptr && stack.sourceSettings;
    // Returns before the container is created, so a document without annotations holds no empty
    // StructuredAnnotations element.
    if (stack.gatePositions == 0 && !settings) return;
    mxml_node_t *annotations = element(ome, "SA:StructuredAnnotations");
    if (stack.gatePositions != 0) addModulo(annotations, stack);
    if (!settings) return;
    mxml_node_t *map = elementWithId(annotations, "SA:MapAnnotation", kSettingsId);
    mxmlElementSetAttr(map, "Namespace", kSettingsNamespace);
    SettingsMap entries(element(map, "SA:Value"));
    addSettingsEntries(entries, *stack.source);
}

// Mini-XML allocates the saved text with malloc, so it has to be released with free, not delete.
struct FreeText {
    void operator()(char *text) const noexcept { std::free(text); }
};

}  // namespace

// Instrument, image and annotations are added in the order the schema sets for the children of
// OME. The nodes hang from the root, the only one owned here, so they need no release of their
// own.
std::string BuildStackOmeXml(const StackDocument &stack) {
    std::unique_ptr<mxml_node_t, TreeDeleter> root(mxmlNewXML("1.0"));
    if (!root) return {};
    element(root.get(), kWarningComment);
    mxml_node_t *ome = element(root.get(), "ome:OME");
    setOmeNamespaces(ome);
    if (stack.source != nullptr) addDetector(ome, stack.source->device);
    addImage(ome, stack);
    addAnnotations(ome, stack);
    const std::unique_ptr<char, FreeText> text(mxmlSaveAllocString(root.get(), MXML_NO_CALLBACK));
    // A failed save gives the same empty string as a failed root, so callers have one case to
    // test.
    return text ? std::string(text.get()) : std::string();
}

}  // namespace orvane
