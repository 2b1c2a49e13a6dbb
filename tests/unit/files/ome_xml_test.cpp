// The OME-XML document: its fixed layout, the settings entries and their
// conditions, the Pixels Type, the 10000-byte limit, and validity against the
// OME 2015-01 schema once the four known deviations are corrected.
#include <gtest/gtest.h>
#include <mxml.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/ome_xml.h"
#include "support/snap_fixture.h"

namespace orvane::test {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Lets Tree own a whole Mini-XML document: mxmlDelete frees the node together with its children.
// The plain node pointers that childElements and find return are borrowed from that tree and must
// not be used once the Tree is gone.
struct TreeDeleter {
    void operator()(mxml_node_t *node) const noexcept { mxmlDelete(node); }
};
using Tree = std::unique_ptr<mxml_node_t, TreeDeleter>;

// The opaque callback keeps each run of character data as one string, spaces included, instead of
// splitting it into words; text() depends on that. Text that Mini-XML can't load gives an empty
// Tree, so tests assert the Tree before walking it.
Tree parse(const std::string &text) { return Tree(mxmlLoadString(nullptr, text.c_str(), MXML_OPAQUE_CALLBACK)); }

// Direct children in document order. Character data between tags, such as a line break, is a node
// of its own and is skipped, so an index into the result counts elements. A null parent gives an
// empty list, since Mini-XML reports no first child for it.
std::vector<mxml_node_t *> childElements(mxml_node_t *parent) {
    std::vector<mxml_node_t *> children;
    for (mxml_node_t *n = mxmlGetFirstChild(parent); n != nullptr; n = mxmlGetNextSibling(n))
        if (mxmlGetType(n) == MXML_ELEMENT) children.push_back(n);
    return children;
}

std::vector<std::string> childNames(mxml_node_t *parent) {
    std::vector<std::string> names;
    for (mxml_node_t *n : childElements(parent)) names.push_back(mxmlGetElement(n));
    return names;
}

// Searches the whole subtree and returns the first match in document order, or null. Mini-XML
// doesn't resolve namespaces, so the prefix is part of the name: "ome:Image" and a bare "Value"
// must be spelled as the document writes them.
mxml_node_t *find(mxml_node_t *tree, const char *name) {
    return mxmlFindElement(tree, tree, name, nullptr, nullptr, MXML_DESCEND);
}

std::string attr(mxml_node_t *node, const char *name) {
    const char *value = node != nullptr ? mxmlElementGetAttr(node, name) : nullptr;
    return value != nullptr ? value : "<none>";
}

// For an element, mxmlGetOpaque returns the string of its first child when that is character data;
// for a character data node, its own string. Anything else comes back as an empty string.
std::string text(mxml_node_t *node) {
    const char *value = node != nullptr ? mxmlGetOpaque(node) : nullptr;
    return value != nullptr ? value : "";
}

// Reads the M elements under the first Value element as key and text. A list of pairs rather than
// a map, because order is part of what is checked and a key can occur twice, as "Calibrated bin
// width (ps)" does when both gate kinds are enabled.
Entries settingsEntries(mxml_node_t *tree) {
    Entries entries;
    for (mxml_node_t *m : childElements(find(tree, "Value"))) entries.emplace_back(attr(m, "K"), text(m));
    return entries;
}

class OmeXml : public SnapFixture {
  protected:
    // The base set-up has to run first, because takeSnap works on the camera state it prepares.
    // The snap has 2048 pixels, 1 counter, 10 frames and 16 bits.
    void SetUp() override {
        SnapFixture::SetUp();
        takeSnap(2048, 1, 10, 16);
    }
    // The document of `stack` taken with the settings of live().
    std::string build(const OmeStack &stack) {
        // The 16 bytes past the limit are guards: they start as '#' and must still be '#' after
        // the call.
        std::vector<char> out(kOmeXmlBytes + 16, '#');
        // Device record, live settings and run flags are picked up at the time of the call, so a
        // test changes them first and then calls build(); no new snap is needed in between.
        const AcquisitionRecord source{*handle.deviceRecord, live(), handle.runFlags.backgroundSubtraction};
        BuildOmeXml(source, stack, std::span<char, kOmeXmlBytes>(out.data(), kOmeXmlBytes));
        for (size_t i = kOmeXmlBytes; i < out.size(); ++i) EXPECT_EQ(out[i], '#') << "wrote past the buffer";
        // The string ends at the first zero byte, so the result depends on BuildOmeXml terminating
        // its text inside the span.
        return std::string(out.data());
    }
    // A plain 16-bit stack unless the arguments say otherwise. 2048 pixels in 64 rows make the 32
    // columns that the default document shows as SizeX. The averaging fields aren't set here;
    // tests that need them fill them in on the returned object.
    static OmeStack stack(int32_t counter = 1, uint32_t sizeT = 10, uint32_t flim = 0, const char *name = "scan") {
        OmeStack s;
        s.counter = counter;
        s.name = name;
        s.sizeT = sizeT;
        s.flim = flim;
        s.pixelType = "uint16";
        s.pixelCount = 2048;
        s.rows = 64;
        return s;
    }
};

// The document of a default camera, as Mini-XML serialises it (attributes
// wrap at column 72, no indentation, a newline at the end).
constexpr const char *kDefaultDocument =
    R"xml(<?xml version="1.0" encoding="utf-8"?><!-- Warning: this comment is an OME-XML metadata block, which contains crucial dimensional parameters and other important metadata. Please edit cautiously (if at all), and back up the original data before doing so. For more information, see the OME-TIFF web site: http://www.openmicroscopy.org/site/support/ome-model/ome-tiff/ --><ome:OME
xmlns:ome="http://www.openmicroscopy.org/Schemas/OME/2015-01"
xmlns:SA="http://www.openmicroscopy.org/Schemas/SA/2015-01"
xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
xsi:schemaLocation="http://www.openmicroscopy.org/Schemas/OME/2015-01 http://www.openmicroscopy.org/Schemas/OME/2015-01/ome.xsd"><ome:Instrument
ID="Instrument:1"><ome:Detector ID="Detector:1" Manufacturer="KVT"
Model="Orvane" SerialNumber="$OR1-64X32, v1.05A, 1234ABC" Type="Other"><SA:AnnotationRef
ID="OrvaneSettings" /></ome:Detector></ome:Instrument><ome:Image
ID="Image:1" Name="scan"><SA:AnnotationRef ID="OrvaneSettings" /><InstrumentRef
ID="Instrument:1" /><ome:AcquisitionDate>2026-12-22T09:05:07</ome:AcquisitionDate><ome:Pixels
ID="Pixels:1" DimensionOrder="XYZCT" Type="uint16" SizeX="32"
PhysicalSizeX="150" SizeY="64" PhysicalSizeY="150" SizeZ="1" SizeC="1"
SizeT="10" TimeIncrement="10400" TimeIncrementUnit="ns"><ome:TiffData /></ome:Pixels></ome:Image><SA:StructuredAnnotations><SA:MapAnnotation
ID="OrvaneSettings" Namespace="kvt.example/Orvane"><Value><ome:M
K="Hardware integration time (ns)">10400</ome:M><ome:M K="Summed frames">1</ome:M><ome:M
K="Number of pixels">2048</ome:M><ome:M K="Internal gate duty cycle (%)">100</ome:M><ome:M
K="Holdoff (ns)">10</ome:M><ome:M K="Deadtime correction enabled">0</ome:M><ome:M
K="Background substraction enabled">0</ome:M><ome:M K="Counter#">1</ome:M></Value></SA:MapAnnotation></SA:StructuredAnnotations></ome:OME>
)xml";

// Compares byte for byte, so attribute order, line wrapping and the final newline count too. The
// integration time of 1040 in units of 10 ns with one summed frame gives the 10400 that appears
// both as TimeIncrement and in the settings entries.
TEST_F(OmeXml, DefaultCameraGivesTheFixedDocument) { EXPECT_EQ(build(stack()), kDefaultDocument); }

TEST_F(OmeXml, FlimStackHasTheModuloAnnotationAndTwoReferences) {
    // The step count comes from the live settings, while the stack passes 14 time points and the
    // FLIM flag. ModuloAlongT must therefore end at 7, and SizeT must stay 14 rather than being
    // divided by the steps.
    live().flimSteps = 7;
    Tree flim = parse(build(stack(1, 14, 1)));
    ASSERT_TRUE(flim);
    mxml_node_t *image = find(flim.get(), "ome:Image");
    EXPECT_EQ(childNames(image), (std::vector<std::string>{"SA:AnnotationRef", "SA:AnnotationRef", "InstrumentRef",
                                                           "ome:AcquisitionDate", "ome:Pixels"}));
    // The second reference must carry the same ID as the XMLAnnotation checked below, otherwise
    // the image would point at an annotation that doesn't exist.
    EXPECT_EQ(attr(childElements(image)[1], "ID"), "Annotation:Modulo:1");
    EXPECT_EQ(childNames(find(flim.get(), "SA:StructuredAnnotations")),
              (std::vector<std::string>{"SA:MapAnnotation", "SA:XMLAnnotation"}));
    mxml_node_t *modulo = find(flim.get(), "SA:XMLAnnotation");
    EXPECT_EQ(attr(modulo, "ID"), "Annotation:Modulo:1");
    EXPECT_EQ(attr(modulo, "Namespace"), "openmicroscopy.org/omero/dimension/modulo");
    // Takes the character data node under the description and compares its string, so the text
    // must arrive as one piece.
    EXPECT_EQ(text(mxmlGetFirstChild(find(modulo, "SA:Description"))),
              "For a description of how 6D, 7D, and 8D data is stored using the Modulo extension see "
              "http://www.openmicroscopy.org/site/support/ome-model/developers/6d-7d-and-8d-storage.html");
    // Attribute names are case-sensitive: the Modulo element has a lower-case "namespace", the
    // annotation around it an upper-case "Namespace".
    EXPECT_EQ(attr(find(modulo, "Modulo"), "namespace"), "http://www.openmicroscopy.org/Schemas/Additions/2011-09");
    mxml_node_t *along = find(modulo, "ModuloAlongT");
    const std::vector<std::pair<const char *, const char *>> expected = {
        {"Start", "1"}, {"End", "7"}, {"Step", "1"}, {"Type", "lifetime"}, {"Unit", "bin"},
        {"TypeDescription", "Gated counting"}};
    // Has to stop the test on a mismatch, because the loop below uses the attribute index to
    // address the expected list and would run past its end if there were extra attributes.
    ASSERT_EQ(mxmlElementGetAttrCount(along), static_cast<int>(expected.size()));
    for (int i = 0; i < mxmlElementGetAttrCount(along); ++i) {
        const char *name = nullptr;
        // Returns the value and hands the name back through the last argument. Going by index
        // checks the order of the attributes as well as their contents.
        const char *value = mxmlElementGetAttrByIndex(along, i, &name);
        EXPECT_STREQ(name, expected[static_cast<size_t>(i)].first);
        EXPECT_STREQ(value, expected[static_cast<size_t>(i)].second);
    }
    EXPECT_EQ(attr(find(flim.get(), "ome:Pixels"), "SizeT"), "14");
}

TEST_F(OmeXml, ImageNameIsWhatFollowsTheLastSlashOrBackslash) {
    // Whichever separator comes last decides, even when both kinds are mixed: "C:\\x/y" gives "y"
    // and "/home/me/data/run\\7" gives "7". A trailing separator leaves an empty name. The last
    // case shows that markup characters survive the escaping and come back unchanged after
    // parsing.
    const std::pair<const char *, const char *> cases[] = {
        {"scan", "scan"},           {"D:\\data\\scan", "scan"}, {"D:\\data\\", ""},
        {"data/scan", "scan"},      {"/home/me/data/run\\7", "7"}, {"C:\\x/y", "y"},
        {"a&b<\"c\">", "a&b<\"c\">"},
    };
    for (const auto &[name, expected] : cases) {
        Tree tree = parse(build(stack(1, 1, 0, name)));
        ASSERT_TRUE(tree) << name;
        EXPECT_EQ(attr(find(tree.get(), "ome:Image"), "Name"), expected) << name;
    }
}

// What a strict XML parser (libxml2) reads as the image Name and a line
// break, or why it refuses the document.
// The attribute as xmllint reads it from the document (or its complaint).
std::string parsedAttribute(const std::string &document, const std::string &file, const char *element,
                            const char *attribute) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before xmllint opens it. Binary mode keeps the bytes as built.
    std::ofstream(file, std::ios::binary) << document;
    // Matching on local-name() avoids having to declare the prefixes to xmllint, so "Image" finds
    // ome:Image. Error output is merged into the result, so a refused document fails the
    // comparison with xmllint's own message.
    const std::string command = std::string("xmllint --nonet --xpath 'string(//*[local-name()=\"") + element +
                                "\"]/@" + attribute + ")' '" + file + "' 2>&1";
    // pclose serves as the deleter, and unique_ptr doesn't call it for a null pipe. If popen
    // fails, the loop is skipped and the result is empty.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char chunk[256];
    while (pipe && std::fgets(chunk, sizeof chunk, pipe.get()) != nullptr) output += chunk;
    // The line break xmllint prints after the value is kept, which is why the callers' expected
    // strings end in "\n".
    return output;
}

std::string parsedImageName(const std::string &document, const std::string &file) {
    return parsedAttribute(document, file, "Image", "Name");
}

TEST_F(OmeXml, NameBytesThatAreNoXmlCharacterBecomeReplacementCharacters) {
    // The shell's "command -v" fails when the tool isn't found; the test is then skipped rather
    // than failed.
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    // Each offending byte is replaced on its own, not each sequence: the two bytes of the overlong
    // slash give two replacement characters, the three of the surrogate give three and the four
    // above U+10FFFF give four. The literal "scan\xFF" "end" is split because a hex escape takes
    // in all hex digits that follow, and the "e" of "end" is one.
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xAC", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xAC"},  // kept
        {"scan\xFF" "end", "scan" + r + "end"},             // not UTF-8 at all
        {"latin1 \xE9t\xE9", "latin1 " + r + "t" + r},       // another encoding
        {"over\xC0\xAFlong", "over" + r + r + "long"},       // overlong '/'
        {"surrogate\xED\xA0\x80", "surrogate" + r + r + r},  // UTF-16 surrogate
        {"cut\xE2\x82", "cut" + r + r},                      // sequence cut short
        {"stray\x80", "stray" + r},                          // continuation without lead
        {"big\xF4\x90\x80\x80", "big" + r + r + r + r},      // above U+10FFFF
        {"bell\x07", "bell" + r},                            // control character
        {"dir\xFF/leaf\xFE", "leaf" + r},                    // only the leaf is named
    };
    for (const auto &[name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(parsedImageName(build(stack(1, 1, 0, name.c_str())), path("name.xml")), expected + "\n");
    }
}

TEST(OmePixelType, SignedTypesOnlyForSignedCountersTwoAndThree) {
    struct Case {
        int32_t counter;
        bool signedData, sixteenBit;
        const char *type;
    };
    // Counter 1 stays unsigned even with signed data switched on, and counters 2 and 3 turn signed
    // only when it is on. The sixteenBit flag picks just the width, so {3, true, false} gives
    // "int8".
    const Case cases[] = {
        {1, true, true, "uint16"}, {1, true, false, "uint8"},  {2, true, true, "int16"},  {3, true, false, "int8"},
        {2, false, true, "uint16"}, {3, false, false, "uint8"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(omeCountsType(c.counter, c.signedData, c.sixteenBit), c.type)
            << c.counter << " " << c.signedData << " " << c.sixteenBit;
}

TEST_F(OmeXml, TimeIncrementCountsShortFramesAsTheMinimumFrame) {
    struct Case {
        uint32_t integrationTime, summedFrames;
        const char *increment;
    };
    // Times are in units of 10 ns and a frame shorter than 1040 counts as 1040. So 1000 with 3
    // summed frames gives 1040 * 10 * 3 = 31200, while 5000 with 4 gives 5000 * 10 * 4 = 200000
    // with nothing raised.
    const Case cases[] = {{1000, 3, "31200"}, {2080, 1, "20800"}, {1040, 2, "20800"}, {5000, 4, "200000"}};
    for (const Case &c : cases) {
        live().integrationTime = c.integrationTime;
        live().summedFrames = c.summedFrames;
        Tree tree = parse(build(stack()));
        EXPECT_EQ(attr(find(tree.get(), "ome:Pixels"), "TimeIncrement"), c.increment) << c.integrationTime;
    }
}

TEST_F(OmeXml, SettingsEntriesFollowTheirConditionsInOrder) {
    SettingsRecord &s = live();
    s.integrationTime = 2080;
    s.summedFrames = 3;
    // One value per counter, all different, so an entry that takes its value from the wrong
    // counter shows up. Counter 1 must report 11 and counter 2 must report 22.
    s.gateDutyCycle = {11, 22, 33};
    s.holdOff = 40;
    s.deadTimeCorrection = 1;
    s.signedData = 1;
    // A FLIM stack reports this multiplied by the steps, 5 * 4 = 20 frames per sync-in pulse;
    // other stacks report the plain 5.
    s.syncInFrames = 5;
    s.flimSteps = 4;
    s.flimStepShift = 6;
    s.flimFrameLength = 123;
    s.flimBinWidth = 18.25;
    // Dual and triple gate are enabled together on purpose: the document lists both blocks, dual
    // first, whereas the raw file header has room for one and prefers the triple gate.
    s.dualGateEnabled = 1;
    s.dualGateStart = -7;
    s.dualGateWidth1 = 8;
    s.dualGateWidth2 = 9;
    s.dualGateGap = 10;
    s.tripleGateEnabled = 1;
    s.tripleGateStart = 1;
    s.tripleGateWidth1 = 2;
    s.tripleGateWidth2 = 3;
    s.tripleGateWidth3 = 4;
    s.tripleGateGap1 = 5;
    s.tripleGateGap2 = 6;
    // Written once after each gate block and printed with three decimals, so "20.000" appears
    // twice in the expected entries.
    s.calibratedBinWidth = 20.0;
    s.gateMode = {GateMode::Coarse, GateMode::Coarse, GateMode::Off};
    // Gate positions are also in units of 10 ns: gate 1's 3 and 30 are expected as 30 and 300,
    // gate 2's 4 and 40 as 40 and 400.
    s.coarseGateStart = {3, 4, 5};
    s.coarseGateStop = {30, 40, 50};
    handle.runFlags.backgroundSubtraction = 1;

    const Entries common = {{"Hardware integration time (ns)", "20800"},
                            {"Summed frames", "3"},
                            {"Number of pixels", "2048"}};
    const Entries gates = {
        {"DualGate Start Position", "-7"},    {"DualGate First Gate Width", "8"},
        {"DualGate Second Gate Width", "9"},  {"DualGate Gap", "10"},
        {"Calibrated bin width (ps)", "20.000"},
        {"TripleGate Start Position", "1"},   {"TripleGate First Gate Width", "2"},
        {"TripleGate Second Gate Width", "3"}, {"TripleGate Third Gate Width", "4"},
        {"TripleGate Gap1", "5"},             {"TripleGate Gap2", "6"},
        {"Calibrated bin width (ps)", "20.000"},
    };
    // Joins the parts in the order given, since the comparison is on the exact sequence of
    // entries.
    auto concat = [](std::initializer_list<Entries> parts) {
        Entries all;
        for (const Entries &p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };

    // A FLIM stack whose gate 1 is coarse: the four FLIM entries, then gate 1's coarse entries.
    Tree flim = parse(build(stack(1, 8, 1)));
    // Signed data is on in the settings, yet counter 1 gets no "Signed data" entry. The frame
    // length of 123 is expected as 1230 ns.
    EXPECT_EQ(settingsEntries(flim.get()),
              concat({common,
                      {{"Frames per sync-in pulse", "20"},
                       {"Internal gate duty cycle (%)", "11"},
                       {"Holdoff (ns)", "40"},
                       {"Deadtime correction enabled", "1"},
                       {"Background substraction enabled", "1"},
                       {"Counter#", "1"}},
                      gates,
                      {{"FLIM shift %", "6"},
                       {"FLIM steps", "4"},
                       {"FLIM frame length (ns)", "1230"},
                       {"FLIM bin width (ps)", "18.250"},
                       {"Coarse gate 1 Start Position (ns)", "30"},
                       {"Coarse gate 1 Stop Position (ns)", "300"}}}));

    // Counter 2 of an averaged image: signed-data entry, averaged frames, gate 2's coarse entries.
    OmeStack averaged = stack(2, 1);
    // Averaging is a property of the requested stack, not of the live settings, and adds its frame
    // count after the "Signed data" entry.
    averaged.averaged = 1;
    averaged.averagedFrames = 10;
    Tree second = parse(build(averaged));
    // The FLIM settings are still set, but this stack's FLIM flag is 0, so the FLIM entries are
    // absent and the sync-in count isn't multiplied.
    EXPECT_EQ(settingsEntries(second.get()),
              concat({common,
                      {{"Frames per sync-in pulse", "5"},
                       {"Internal gate duty cycle (%)", "22"},
                       {"Holdoff (ns)", "40"},
                       {"Deadtime correction enabled", "1"},
                       {"Background substraction enabled", "1"},
                       {"Counter#", "2"},
                       {"Signed data", "1"},
                       {"Number of averaged frames", "10"}},
                      gates,
                      {{"Coarse gate 2 Start Position (ns)", "40"}, {"Coarse gate 2 Stop Position (ns)", "400"}}}));

    // Counter 3: gate 3 is not coarse, so no coarse entries.
    Tree third = parse(build(stack(3, 1)));
    const Entries entries = settingsEntries(third.get());
    // Guards the back() below, which is undefined on an empty list. Coarse entries come last when
    // present, so finding the triple gate's bin width at the end proves there are none.
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), (std::pair<std::string, std::string>{"Calibrated bin width (ps)", "20.000"}));
}

TEST_F(OmeXml, SerialNumberAndFirmwareFormats) {
    // The version is printed as hundredths and the revision as a letter counted from A: 100 and 2
    // give "v1.00C", just as the default 105 with the first revision gives "v1.05A".
    handle.deviceRecord->firmwareVersion = 100;
    handle.deviceRecord->firmwareRevision = 2;
    Tree tree = parse(build(stack()));
    EXPECT_EQ(attr(find(tree.get(), "ome:Detector"), "SerialNumber"), "$OR1-64X32, v1.00C, 1234ABC");
}

// The board's device ID and serial may hold any bytes: the document stays
// well-formed, with U+FFFD for the bytes that are no XML character.
TEST_F(OmeXml, DeviceIdAndSerialBytesThatAreNoXmlCharacterBecomeReplacementCharacters) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";
    const std::string r = "\xEF\xBF\xBD";
    std::snprintf(handle.deviceRecord->deviceId.data(), handle.deviceRecord->deviceId.size(), "id\x01\xFF&<");
    // 0x7F is a legal XML character and stays. 0xC3 opens a two-byte sequence, but "(" can't
    // continue it, so the lead byte alone is replaced and the "(" is kept. The quotes and angle
    // bracket must come through the escaping unchanged.
    std::snprintf(handle.deviceRecord->boardSerial.data(), handle.deviceRecord->boardSerial.size(), "\x7F\"'>\xC3(");
    EXPECT_EQ(parsedAttribute(build(stack()), path("identity.xml"), "Detector", "SerialNumber"),
              "id" + r + r + "&<, v1.05A, \x7F\"'>" + r + "(\n");
}

TEST_F(OmeXml, LongDocumentIsCutAtTheBufferSize) {
    // The name alone is longer than the buffer, so the text breaks off inside it. The result is no
    // longer well-formed, which is why this test looks at the length and the start instead of
    // parsing it.
    const std::string name(12000, 'n');
    const std::string document = build(stack(1, 1, 0, name.c_str()));
    // One byte of the buffer goes to the terminating zero.
    EXPECT_EQ(document.size(), kOmeXmlBytes - 1);
    EXPECT_EQ(document.substr(0, 38), "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
}

// The four points where the document departs from the 2015-01 schema,
// corrected in a copy: any other schema error is ours.
std::string correctKnownDeviations(std::string xml) {
    // The search resumes behind the inserted text, so a replacement is never scanned again.
    auto replaceAll = [&xml](const std::string &from, const std::string &to) {
        for (size_t at = xml.find(from); at != std::string::npos; at = xml.find(from, at + to.size()))
            xml.replace(at, from.size(), to);
    };
    // Changes the annotation's own ID and the references to it in one pass; they have to stay
    // equal for the references to resolve.
    replaceAll("ID=\"OrvaneSettings\"", "ID=\"Annotation:OrvaneSettings\"");
    replaceAll("<InstrumentRef", "<ome:InstrumentRef");
    replaceAll("<Value>", "<SA:Value>");
    replaceAll("</Value>", "</SA:Value>");
    // Image children: AcquisitionDate, InstrumentRef, Pixels, then the AnnotationRefs.
    const size_t imageOpen = xml.find('>', xml.find("<ome:Image")) + 1;
    // The searches run in the order in which the document writes the children, each starting from
    // the previous hit. This one needs the prefix added above. The Image tag is taken to end at
    // its first '>', so a raw '>' in the Name would shift the cut.
    const size_t instrument = xml.find("<ome:InstrumentRef", imageOpen);
    const size_t date = xml.find("<ome:AcquisitionDate", instrument);
    const size_t pixels = xml.find("<ome:Pixels", date);
    const size_t imageClose = xml.find("</ome:Image>", pixels);
    // Whatever stands before the InstrumentRef: one AnnotationRef for a plain stack, two for a
    // FLIM stack. The pieces are copied out before the replace below, which makes the offsets
    // useless.
    const std::string refs = xml.substr(imageOpen, instrument - imageOpen);
    const std::string instrumentRef = xml.substr(instrument, date - instrument);
    const std::string dateElement = xml.substr(date, pixels - date);
    const std::string pixelsElement = xml.substr(pixels, imageClose - pixels);
    xml.replace(imageOpen, imageClose - imageOpen, dateElement + instrumentRef + pixelsElement + refs);
    return xml;
}

TEST_F(OmeXml, CorrectedDocumentValidatesAgainstTheOmeSchema) {
    const std::filesystem::path schema = std::filesystem::path(ORVANE_SHARED_DIR) / "ome-schema/2015-01/ome.xsd";
    if (!std::filesystem::exists(schema)) GTEST_SKIP() << "OME schema not found at " << schema;
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";

    // Switches on the optional parts so that their entries go through the schema check as well.
    // With all three gates coarse, the averaged stack of counter 2 also gets its coarse entries.
    SettingsRecord &s = live();
    s.syncInFrames = 2;
    s.flimSteps = 5;
    s.dualGateEnabled = 1;
    s.tripleGateEnabled = 1;
    s.gateMode = {GateMode::Coarse, GateMode::Coarse, GateMode::Coarse};
    handle.deviceRecord->firmwareVersion = 101;
    OmeStack averaged = stack(2, 1);
    averaged.averaged = 1;
    averaged.averagedFrames = 10;
    averaged.pixelType = "double";
    const std::pair<const char *, OmeStack> documents[] = {
        {"plain", stack()},
        {"flim", stack(1, 10, 1, "D:\\data\\a&b<c>")},
        {"averaged", averaged},
    };
    for (const auto &[what, request] : documents) {
        const std::string file = path(std::string(what) + ".xml");
        std::ofstream(file) << correctKnownDeviations(build(request));
        const std::string log = path(std::string(what) + ".log");
        // With --nonet nothing is fetched from the network, and --noout keeps the document itself
        // out of the log, leaving just the messages.
        const std::string command = "xmllint --nonet --noout --schema '" + schema.string() + "' '" + file +
                                    "' >'" + log + "' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(log);
        // The extra parentheses around the first iterator are needed: without them the line would
        // declare a function instead of a string.
        const std::string messages((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(status, 0) << what << ":\n" << messages;
    }
}

}  // namespace
}  // namespace orvane::test
