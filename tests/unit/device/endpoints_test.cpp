#include "device/endpoints.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace orvane {
namespace {

TEST(Endpoints, ComposedControlMaskLeavesGateAndUploadBitsAlone) {
    for (uint32_t bit : {control::GATE1_FINE, control::BACKGROUND_UPLOAD, control::GATE2_FINE, control::GATE3_FINE,
                         control::GATE1_COARSE, control::GATE2_COARSE, control::GATE3_COARSE})
        EXPECT_EQ(control::COMPOSED_MASK & bit, 0u) << std::hex << bit;
    // Bits 6 and 12 are inside the mask, so a composed word always writes them.
    EXPECT_NE(control::COMPOSED_MASK & control::ALWAYS_ZERO_BIT6, 0u);
    EXPECT_NE(control::COMPOSED_MASK & control::ALWAYS_ZERO_BIT12, 0u);
}

TEST(Endpoints, VersionDecode) {
    constexpr FirmwareVersion v = decodeVersion(0x00700105u);
    static_assert(v.version == 105 && v.revision == 0 && v.build == 'p');
    // Digits are not checked against 9: 0xFFF gives 15 * 111.
    EXPECT_EQ(decodeVersion(0xFFFu).version, 1665);
    EXPECT_EQ(decodeVersion(0x00001109u).revision, 1);
    EXPECT_EQ(decodeVersion(0x00001109u).version, 109);
}

struct StatusCase {
    uint32_t word;
    int32_t start;
    int32_t expected;
};

TEST(Endpoints, StatusToCodeLaterBitsOverride) {
    const StatusCase cases[] = {
        {0x000, 0, STATUS_OK},
        {0x010, 0, STATUS_OK},                     // power up alone is no failure
        {0x001, 0, ERR_VOLTAGE_DROP},
        {0x003, 0, ERR_TOO_MUCH_LIGHT},
        {0x103, 0, ERR_PROTECTION_LIMIT},
        {0x101, 0, ERR_PROTECTION_LIMIT},
        {0x0E8, ERR_PIPE_READ, ERR_PIPE_READ},      // bits 3, 5, 6, 7 are not part of this rule
        {0x000, ERR_MEMORY_FULL, ERR_MEMORY_FULL},  // the caller's code is kept
    };
    for (const auto &c : cases) EXPECT_EQ(statusToCode(c.word, c.start), c.expected) << std::hex << c.word;
}

// Every fold against the rule its operation states, as tests in order (a
// later bit overrides), over every combination of the status bits.
TEST(Endpoints, EachFoldRanksTheFaultsAsItsOperationDoes) {
    using BitTest = std::pair<uint32_t, int32_t>;
    const BitTest voltage{0x001, ERR_VOLTAGE_DROP}, light{0x002, ERR_TOO_MUCH_LIGHT}, full{0x008, ERR_MEMORY_FULL},
        forbidden{0x020, ERR_PIPE_READ}, limit{0x100, ERR_PROTECTION_LIMIT};
    struct Rule {
        StatusFold fold;
        int32_t start;
        std::vector<BitTest> order;
    };
    const Rule rules[] = {
        {StatusFold::PowerFaults, ERR_FILE_READ, {voltage, light, limit}},
        {StatusFold::AfterStop, STATUS_OK, {voltage, light, forbidden, limit}},
        {StatusFold::AfterSnapRead, ERR_FILE_READ, {voltage, light, limit, forbidden}},
        {StatusFold::AfterStreamRead, STATUS_OK, {voltage, light, full, limit, forbidden}},
        {StatusFold::PowerUpFailure, ERR_POWER_NOT_UP, {limit}},
        {StatusFold::AfterProtectionReset, STATUS_OK, {light, limit}},
    };
    for (uint32_t word = 0; word < 0x200; ++word) {
        for (const Rule &rule : rules) {
            int32_t expected = rule.start;
            for (const BitTest &test : rule.order)
                if (word & test.first) expected = test.second;
            ASSERT_EQ(foldStatus(word, rule.start, rule.fold), expected)
                << "fold " << static_cast<int>(rule.fold) << " word " << std::hex << word;
        }
        // The open's verdict: power up passes; else voltage drop, the protection
        // limit, no light (power never came) and too much light, first match.
        const int32_t verdict = (word & 0x010)   ? STATUS_OK
                                : (word & 0x001) ? ERR_VOLTAGE_DROP
                                : (word & 0x100) ? ERR_PROTECTION_LIMIT
                                : (word & 0x002) ? ERR_TOO_MUCH_LIGHT
                                                 : ERR_POWER_NOT_UP;
        ASSERT_EQ(foldStatus(word, ERR_POWER_NOT_UP, StatusFold::OpenVerdict), verdict) << std::hex << word;
    }
}

TEST(Endpoints, SignAndMagnitude) {
    static_assert(signMagnitudeLow(-3) == 0x8003u);
    static_assert(signMagnitudeLow(600) == 0x0258u);
    static_assert(signMagnitudeLow(0) == 0u);
    static_assert(signMagnitudeHigh(-500) == 0x81F40000u);
    static_assert(signMagnitudeHigh(97) == 0x00610000u);
    // Magnitudes above 15 bits are cut by the field.
    EXPECT_EQ(signMagnitudeLow(0x12345), 0x2345u);
    EXPECT_EQ(signMagnitudeLow(-0x8001), 0x8001u);
    EXPECT_EQ(signMagnitudeLow(INT32_MIN), 0x8000u);
}

}  // namespace
}  // namespace orvane
