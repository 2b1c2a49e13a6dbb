// The lifetime exports on the virtual camera's lifetimes scene (regions of
// 1.0, 2.5 and 4.0 ns and a mixture of 1.0 and 4.0 ns) at the counts of a
// 100-frame scan, and their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"

namespace orvane {
namespace {

using namespace test;

// Most checks run along one path: a scene is chosen, a camera is opened on it, settings are
// applied, a snap is prepared and acquired, and only then do the exports turn its gate scan into
// maps. Maps and Phasors own the buffers those exports write into, and the Region helpers reduce a
// map to one number that can be held against the scene's truth. The same analysis is also run on a
// caller-owned stack, which must agree with the snap bit for bit. Refusals are checked on a tiny
// handmade stack that needs no camera, and clipping is checked against a mask rebuilt from the raw
// images.
constexpr uint32_t kPixels = 2048;
constexpr uint32_t kFrames = 100;
// Angular frequency of the 20 ns period, used for the expected phasors. A 50 % gate is 500 bins
// wide below, so the period is 1000 bins and one bin is 0.02 ns.
constexpr double kOmegaPerNs = 2 * std::numbers::pi / 20.0;

// The scene's regions (virtual_camera.h).
struct Region {
    // All four bounds are inclusive, so rows 4 to 27 and columns 2 to 13 make 24 x 12 = 288
    // pixels.
    uint32_t firstRow, lastRow, firstColumn, lastColumn;
    bool contains(uint32_t pixel) const {
        // Pixels are numbered row by row, 32 to a row. Pixel 682 is row 21, column 10, which lies
        // in kShort.
        const uint32_t r = pixel / 32, c = pixel % 32;
        return r >= firstRow && r <= lastRow && c >= firstColumn && c <= lastColumn;
    }
};
constexpr Region kShort{4, 27, 2, 13}, kMiddle{4, 27, 18, 29}, kLong{36, 59, 2, 13}, kMixed{36, 59, 18, 29};

// Takes the median so that a few outlying pixels do not decide a check. The map must have the full
// 32 columns, since contains() assumes them, and the region must hold at least one pixel of it,
// because an element is read unconditionally.
double medianOver(const std::vector<double> &map, const Region &region) {
    std::vector<double> values;
    for (uint32_t p = 0; p < map.size(); ++p)
        if (region.contains(p)) values.push_back(map[p]);
    // Only the middle element has to be in its sorted place. For an even count this is the upper
    // of the two middle values, such as index 144 of 288.
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

std::vector<uint8_t> maskOf(const Region &region) {
    std::vector<uint8_t> mask(kPixels);
    for (uint32_t p = 0; p < kPixels; ++p) mask[p] = region.contains(p) ? 1 : 0;
    return mask;
}

// g + i s of a single lifetime on the semicircle.
std::pair<double, double> semicirclePoint(double lifetimeNs) {
    // For 1.0 ns x is 0.314, giving about (0.910, 0.286). For 4.0 ns x is 1.257, giving about
    // (0.388, 0.487).
    const double x = kOmegaPerNs * lifetimeNs;
    return {1 / (1 + x * x), x / (1 + x * x)};
}

// Owns one buffer for each output map, with `out` pointing into them, so the object must outlive
// the call that fills it. Use it in place: in a copy, `out` would still point at the buffers of
// the original.
struct Maps {
    std::vector<double> lifetime, error, amplitude, background, chi, rapid;
    std::vector<uint32_t> flags;
    OrvaneLifetimeMaps out{};
    explicit Maps(uint32_t pixels)
        : lifetime(pixels), error(pixels), amplitude(pixels), background(pixels), chi(pixels), rapid(pixels),
          flags(pixels) {
        out = {sizeof(OrvaneLifetimeMaps), pixels, lifetime.data(), error.data(), amplitude.data(),
               background.data(), chi.data(), rapid.data(), flags.data(), 0, 0, 0, 0};
    }
    // Bitwise equality of the maps. A plain == on doubles would fail at pixels without a result,
    // because NaN never equals itself. Both sides must be built for the same pixel count, as
    // memcmp takes its length from the left one. `out` is left out of the comparison because its
    // pointers always differ.
    bool operator==(const Maps &o) const {
        const auto same = [](const std::vector<double> &a, const std::vector<double> &b) {
            return std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
        };
        return same(lifetime, o.lifetime) && same(error, o.error) && same(amplitude, o.amplitude) &&
               same(background, o.background) && same(chi, o.chi) && same(rapid, o.rapid) && flags == o.flags;
    }
};

// The phasor counterpart of Maps, with the same rule: `out` points into this object's own vectors.
struct Phasors {
    std::vector<double> g, s, intensity;
    std::vector<uint32_t> flags;
    OrvanePhasorMaps out{};
    explicit Phasors(uint32_t pixels) : g(pixels), s(pixels), intensity(pixels), flags(pixels) {
        out = {sizeof(OrvanePhasorMaps), pixels, g.data(), s.data(), intensity.data(), flags.data(), 0, 0};
    }
};

OrvaneLifetimeOptions defaults() {
    OrvaneLifetimeOptions o{};
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(OrvaneLifetimeDefaults(&o), STATUS_OK);
    return o;
}

// Opens a camera on the lifetimes scene for each test. The scene is set before the camera is
// constructed, and a fatal failure in SetUp keeps the test body from running.
class LifetimeSceneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(vcam_.setScene("lifetimes", 3));
        camera_ = std::make_unique<ConstructedCamera>();
        ASSERT_EQ(camera_->status(), STATUS_OK);
    }
    CameraHandle *h() const { return camera_->handle(); }

    // A 100-frame FLIM snap of `steps` positions `step` bins apart from
    // `start`, gate 1 50 % wide; counts not reduced by the dead time.
    void snapScan(uint16_t steps, uint16_t step, int16_t start = -500) {
        // The scan spans steps x step bins: 100 x 10 is the whole period of 1000 bins, 50 x 10
        // only half of it. Settings come first, then apply, prepare and acquire. A failing ASSERT
        // ends only this helper, not the test that called it.
        ASSERT_EQ(OrvaneSetCameraPar(h(), 1040, kFrames, 1, 1, 0, 0, 0), STATUS_OK);
        ASSERT_EQ(OrvaneSetDeadTimeCorrection(h(), 1), STATUS_OK);
        ASSERT_EQ(OrvaneSetFlimState(h(), 1), STATUS_OK);
        uint32_t frameLength = 0;
        ASSERT_EQ(OrvaneSetFlimPar(h(), steps, step, start, 50, &frameLength), STATUS_OK);
        ASSERT_EQ(OrvaneApplySettings(h()), STATUS_OK);
        ASSERT_EQ(OrvaneSnapPrepare(h()), STATUS_OK);
        ASSERT_EQ(OrvaneSnapAcquire(h()), STATUS_OK);
    }

    // Declared before camera_, so it is destroyed after it and the virtual camera outlives the
    // handle that uses it.
    InProcessCamera vcam_;
    std::unique_ptr<ConstructedCamera> camera_;
};

TEST_F(LifetimeSceneTest, FittedLifetimesAndPhasorsMatchTheScenesTruth) {
    snapScan(100, 10);
    // The counts are the scene's: the 1.0 ns region's peak image holds 100
    // frames x 10.4 us x 1e6/s x the share of the decay in the gate, plus
    // 100 x 10.4 us x 2e4/s x 50 % of ambient light.
    std::vector<double> counts(100 * kPixels), positions(100);
    OrvaneLifetimeStack stack{};
    stack.structBytes = sizeof(OrvaneLifetimeStack);
    ASSERT_EQ(OrvaneSnapLifetimeStack(h(), counts.data(), counts.size(), positions.data(), 100, &stack), STATUS_OK);
    EXPECT_EQ(stack.rows, 64u);
    EXPECT_EQ(stack.columns, 32u);
    EXPECT_EQ(stack.gateWidthBins, 500);
    // The first deliverable shift of gate 1 is -499 (OrvaneGetGateShift).
    uint16_t first = 0;
    ASSERT_EQ(OrvaneGetGateShift(h(), 1, -500, &first), STATUS_OK);
    // The shift comes back as an unsigned 16-bit value, so the cast restores the sign: 65037
    // becomes -499.
    EXPECT_EQ(positions.front(), static_cast<int16_t>(first));
    // 99 steps of 10 bins lie between the first and the last position, which puts the last one at
    // 491.
    EXPECT_EQ(positions.back(), positions.front() + 990);
    // Image 50 sits at -499 + 50 * 10 = 1, so its gate opens just after the pulse and takes in
    // nearly the whole 1.0 ns decay.
    std::vector<double> peak(counts.begin() + 50 * kPixels, counts.begin() + 51 * kPixels);
    // The exponents are the 10 ns gate and the 20 ns period over the 1.0 ns lifetime. The
    // denominator accounts for light left over from earlier pulses. The total is about 1040 + 10.4
    // = 1050 counts.
    const double expectedPeak = kFrames * 10.4e-6 * (1e6 * (1 - std::exp(-10.0)) / (1 - std::exp(-20.0)) + 2e4 * 0.5);
    EXPECT_NEAR(medianOver(peak, kShort) / expectedPeak, 1, 0.03);

    OrvaneLifetimeOptions options = defaults();
    // Even summed over all 100 positions, the ambient light gives only about 1040 counts, so dark
    // pixels stay below the threshold.
    options.minCounts = 2000;  // more than the background's 10 per position
    Maps maps(kPixels);
    // No fit window is set in the options, so the checks below read from `out` which window the
    // call used.
    ASSERT_EQ(OrvaneSnapLifetimeFit(h(), &options, &maps.out), STATUS_OK);
    EXPECT_GE(positions[maps.out.firstStep], 0);  // a gate opened past the pulse at shift 0,
    EXPECT_LE(positions[maps.out.firstStep], 11); // the first or the second
    EXPECT_EQ(maps.out.lastStep, 99u);             // 491 + 500 closes before the next pulse
    struct Truth {
        const char *name;
        Region region;
        double lifetimeNs;
    };
    for (const Truth &t : {Truth{"1.0 ns", kShort, 1.0}, Truth{"2.5 ns", kMiddle, 2.5}, Truth{"4.0 ns", kLong, 4.0}}) {
        EXPECT_NEAR(medianOver(maps.lifetime, t.region) / t.lifetimeNs, 1, 0.03) << t.name;
        EXPECT_LT(medianOver(maps.error, t.region) / t.lifetimeNs, 0.1) << t.name;
        // The background is compared per position: 100 frames x 10.4 us x 2e4/s x 50 % is 10.4
        // counts.
        EXPECT_NEAR(medianOver(maps.background, t.region), kFrames * 10.4e-6 * 2e4 * 0.5, 5) << t.name;
    }
    // The dim background holds too few counts: NaN and the flag, never a lifetime.
    EXPECT_EQ(maps.flags[0], static_cast<uint32_t>(ORVANE_LIFETIME_FEW_COUNTS));
    EXPECT_TRUE(std::isnan(maps.lifetime[0]) && std::isnan(maps.rapid[0]));

    // The snap's exports are the stack's exports on the snap's stack, and
    // the same for any thread count.
    Maps fromStack(kPixels), threaded(kPixels);
    ASSERT_EQ(OrvaneLifetimeFit(&stack, &options, &fromStack.out), STATUS_OK);
    // The dark pixels hold NaN in both results, so this relies on the bitwise comparison in Maps.
    EXPECT_TRUE(maps == fromStack);
    options.threads = 4;
    ASSERT_EQ(OrvaneSnapLifetimeFit(h(), &options, &threaded.out), STATUS_OK);
    EXPECT_TRUE(maps == threaded);

    // Phasors calibrated on the 2.5 ns region: the single lifetimes on the
    // semicircle at their own points, the mixture inside, halfway on the
    // line between its components.
    OrvanePhasorCalibration calibration{};
    calibration.structBytes = sizeof(OrvanePhasorCalibration);
    // Only the region of known lifetime may enter the calibration. Pixels of other lifetimes would
    // shift the reference away from 2.5 ns.
    const std::vector<uint8_t> reference = maskOf(kMiddle);
    ASSERT_EQ(OrvaneSnapPhasorCalibrate(h(), 2.5, reference.data(), &calibration), STATUS_OK);
    EXPECT_EQ(calibration.gateWidthBins, 500);
    Phasors phasors(kPixels);
    ASSERT_EQ(OrvaneSnapPhasor(h(), &options, &calibration, &phasors.out), STATUS_OK);
    // The 2.5 ns region is left out because it served as the reference. The other two are
    // independent of the calibration.
    for (const Truth &t : {Truth{"1.0 ns", kShort, 1.0}, Truth{"4.0 ns", kLong, 4.0}}) {
        const auto [g, s] = semicirclePoint(t.lifetimeNs);
        EXPECT_NEAR(medianOver(phasors.g, t.region), g, 0.01) << t.name;
        EXPECT_NEAR(medianOver(phasors.s, t.region), s, 0.01) << t.name;
    }
    const double g = medianOver(phasors.g, kMixed), s = medianOver(phasors.s, kMixed);
    // The semicircle has its centre at (0.5, 0) and a squared radius of 0.25. The midpoint between
    // the 1.0 and 4.0 ns points is near (0.649, 0.387), which gives about 0.17 against the limit
    // of 0.225.
    EXPECT_LT((g - 0.5) * (g - 0.5) + s * s, 0.25 * 0.9);  // well inside the semicircle
    const auto [g1, s1] = semicirclePoint(1.0);
    const auto [g4, s4] = semicirclePoint(4.0);
    const double length = std::hypot(g4 - g1, s4 - s1);
    // Projects the mixture onto the line from the 1.0 ns point (0) to the 4.0 ns point (1). `off`
    // is the signed distance from that line in phasor units. The line is about 0.56 long, so 0.05
    // along it is about 0.028.
    const double along = ((g - g1) * (g4 - g1) + (s - s1) * (s4 - s1)) / (length * length);
    const double off = ((g - g1) * (s4 - s1) - (s - s1) * (g4 - g1)) / length;
    EXPECT_NEAR(along, 0.5, 0.05);
    EXPECT_NEAR(off, 0, 0.01);
    EXPECT_TRUE(std::isnan(phasors.g[0]) && phasors.flags[0] == ORVANE_LIFETIME_FEW_COUNTS);

    // Binned 3 x 3: 21 x 10 pixels, 9 times the counts.
    options.binning = 3;
    // Only whole blocks count: 64 / 3 gives 21 rows and 32 / 3 gives 10 columns, leaving out the
    // last row and the last two columns.
    Maps binned(21 * 10);
    ASSERT_EQ(OrvaneSnapLifetimeFit(h(), &options, &binned.out), STATUS_OK);
    EXPECT_EQ(binned.out.rows, 21u);
    EXPECT_EQ(binned.out.columns, 10u);
    EXPECT_NEAR(binned.lifetime[3 * 10 + 7] / 2.5, 1, 0.03);  // rows 9..11, columns 21..23: the 2.5 ns region
}

// Walks one camera through three states in a fixed order: no snap, a snap without FLIM, and a FLIM
// scan of half the period. The first check has to run before anything is acquired.
TEST_F(LifetimeSceneTest, SnapsThatAreNoFullFlimScanAreRefused) {
    OrvaneLifetimeOptions options = defaults();
    Maps maps(kPixels);
    Phasors phasors(kPixels);
    OrvanePhasorCalibration calibration{};
    calibration.structBytes = sizeof(OrvanePhasorCalibration);
    // Keeps the expected error messages out of the test output and hands back the text with the
    // status, so that a caller can check the wording too. The text is read before the capture
    // ends.
    const auto quietly = [](const std::function<int32_t()> &call) {
        StdoutCapture capture;
        const int32_t status = call();
        return std::make_pair(status, capture.text());
    };
    EXPECT_EQ(quietly([&] { return OrvaneSnapLifetimeFit(h(), &options, &maps.out); }).first,
              ERR_INVALID_OPERATION);  // no snap yet
    EXPECT_EQ(quietly([&] { return OrvaneSnapLifetimeFit(nullptr, &options, &maps.out); }).first, ERR_NULL_POINTER);
    ASSERT_EQ(OrvaneSetCameraPar(h(), 1040, 10, 1, 1, 0, 0, 0), STATUS_OK);
    ASSERT_EQ(OrvaneApplySettings(h()), STATUS_OK);
    ASSERT_EQ(OrvaneSnapPrepare(h()), STATUS_OK);
    ASSERT_EQ(OrvaneSnapAcquire(h()), STATUS_OK);
    EXPECT_EQ(quietly([&] { return OrvaneSnapLifetimeFit(h(), &options, &maps.out); }).first,
              ERR_INVALID_OPERATION);  // not FLIM
    EXPECT_EQ(quietly([&] { return OrvaneSnapLifetimeRapid(h(), &options, &maps.out); }).first,
              ERR_INVALID_OPERATION);
    // Half the period, from the pulse on: lifetimes, but no phasor.
    snapScan(50, 10, 0);
    // A marker no fit would give as a lifetime, so that a write to this map by the rapid preview
    // shows up.
    std::fill(maps.lifetime.begin(), maps.lifetime.end(), -1.0);
    // With 10 bins to a step, step 12 lies 120 bins or 2.4 ns after the first position.
    options.lastStep = 12;  // a window of about two lifetimes: the preview ignores the background
    EXPECT_EQ(OrvaneSnapLifetimeRapid(h(), &options, &maps.out), STATUS_OK);
    EXPECT_NEAR(medianOver(maps.rapid, kShort), 1.0, 0.1);
    // This pixel is row 21, column 10, inside the 1.0 ns region. It has plenty of signal, so the
    // marker does not survive merely for lack of counts.
    EXPECT_EQ(maps.lifetime[kPixels / 3], -1.0);  // the rapid preview touches no other map
    const auto refused = quietly([&] { return OrvaneSnapPhasor(h(), &options, nullptr, &phasors.out); });
    EXPECT_EQ(refused.first, ERR_PERIOD_NOT_COVERED);
    // rfind with start 0 can match only at the very beginning, so this tests for a prefix.
    EXPECT_EQ(refused.second.rfind("(ERROR) OrvaneSnapPhasor: The gate scan does not cover", 0), 0u) << refused.second;
    EXPECT_EQ(quietly([&] { return OrvaneSnapPhasorCalibrate(h(), 2.5, nullptr, &calibration); }).first,
              ERR_PERIOD_NOT_COVERED);
}

// A valid 2 x 3 stack of 20 positions over the whole period.
struct SmallStack {
    std::vector<double> counts = std::vector<double>(20 * 6, 5.0);
    std::vector<double> positions;
    OrvaneLifetimeStack stack{};
    SmallStack() {
        // Positions run from -500 to 450 in steps of 50, and 20 x 50 bins make up the period of
        // 1000.
        for (int k = 0; k < 20; ++k) positions.push_back(-500 + 50.0 * k);
        // The stack points at this object's own vectors, so a case can edit counts or positions in
        // place and the call sees the change. No saturation mask is given.
        stack = {sizeof(OrvaneLifetimeStack), 20, 2, 3, counts.data(), positions.data(), 200, nullptr};
    }
};

TEST(LifetimeExports, RefuseArgumentsOutsideTheirRangeWithTheirCodes) {
    // Each case changes one thing in otherwise valid arguments and names the status expected from
    // the fit and from the phasor. The two differ where only one of them uses the argument: the
    // fit window and the capacity of the lifetime maps do not concern the phasor, while only the
    // phasor needs the whole period.
    struct Case {
        const char *name;
        std::function<void(SmallStack &, OrvaneLifetimeOptions &, OrvaneLifetimeMaps &)> change;
        int32_t fit, phasor;
    };
    // Some numbers behind the cases: position 7 is normally -150, so -1000 falls below its
    // neighbour at -200. Binning 3 is a valid factor but leaves no block in 2 rows. A first step
    // of 18 leaves just positions 18 and 19. Ten steps of 50 bins cover 500 of the 1000 bins.
    const Case cases[] = {
        {"valid", [](auto &, auto &, auto &) {}, STATUS_OK, STATUS_OK},
        {"no counts", [](auto &s, auto &, auto &) { s.stack.counts = nullptr; }, ERR_NULL_POINTER, ERR_NULL_POINTER},
        {"old stack layout", [](auto &s, auto &, auto &) { s.stack.structBytes = 8; }, ERR_OUT_OF_RANGE, ERR_OUT_OF_RANGE},
        {"the layout before the saturated mask",
         [](auto &s, auto &, auto &) {
             s.stack.structBytes = offsetof(OrvaneLifetimeStack, saturated);
             s.stack.saturated = reinterpret_cast<uint8_t *>(1);  // not read: not part of that layout
         },
         STATUS_OK, STATUS_OK},
        {"one position", [](auto &s, auto &, auto &) { s.stack.steps = 1; }, ERR_OUT_OF_RANGE, ERR_OUT_OF_RANGE},
        {"no rows", [](auto &s, auto &, auto &) { s.stack.rows = 0; }, ERR_OUT_OF_RANGE, ERR_OUT_OF_RANGE},
        {"gate wider than the period", [](auto &s, auto &, auto &) { s.stack.gateWidthBins = 1001; }, ERR_OUT_OF_RANGE,
         ERR_OUT_OF_RANGE},
        {"positions falling", [](auto &s, auto &, auto &) { s.positions[7] = -1000; }, ERR_OUT_OF_RANGE, ERR_OUT_OF_RANGE},
        {"a NaN count", [](auto &s, auto &, auto &) { s.counts[11] = NAN; }, ERR_OUT_OF_RANGE, ERR_OUT_OF_RANGE},
        {"a negative count", [](auto &s, auto &, auto &) { s.counts[3] = -1; }, ERR_OUT_OF_RANGE, ERR_OUT_OF_RANGE},
        {"binning 4", [](auto &, auto &o, auto &) { o.binning = 4; }, ERR_OUT_OF_RANGE, ERR_OUT_OF_RANGE},
        {"binning past the image", [](auto &, auto &o, auto &) { o.binning = 3; }, ERR_OUT_OF_RANGE, ERR_OUT_OF_RANGE},
        {"65 threads", [](auto &, auto &o, auto &) { o.threads = 65; }, ERR_OUT_OF_RANGE, ERR_OUT_OF_RANGE},
        {"negative threshold", [](auto &, auto &o, auto &) { o.minCounts = -1; }, ERR_OUT_OF_RANGE, ERR_OUT_OF_RANGE},
        {"window past the scan", [](auto &, auto &o, auto &) { o.firstStep = 18; }, ERR_OUT_OF_RANGE, STATUS_OK},
        {"window of three with background", [](auto &, auto &o, auto &) { o.firstStep = 0, o.lastStep = 2; },
         ERR_OUT_OF_RANGE, STATUS_OK},
        {"maps too small", [](auto &, auto &, auto &m) { m.capacity = 5; }, ERR_OUT_OF_RANGE, STATUS_OK},
        {"half the period", [](auto &s, auto &, auto &) { s.stack.steps = 10; }, STATUS_OK, ERR_PERIOD_NOT_COVERED},
    };
    for (const Case &c : cases) {
        // Built anew for each case, so that no change carries over into the next.
        SmallStack s;
        OrvaneLifetimeOptions options = defaults();
        options.firstStep = 0;
        std::vector<double> lifetime(6);
        std::vector<uint32_t> flags(6);
        // Only the lifetime and flag maps are supplied. The other map pointers stay null, and the
        // valid case shows that the fit accepts this.
        OrvaneLifetimeMaps maps{};
        maps.structBytes = sizeof(OrvaneLifetimeMaps);
        maps.capacity = 6;
        maps.lifetimeNs = lifetime.data();
        maps.flags = flags.data();
        c.change(s, options, maps);
        Phasors phasors(6);
        StdoutCapture capture;
        EXPECT_EQ(OrvaneLifetimeFit(&s.stack, &options, &maps), c.fit) << c.name;
        EXPECT_EQ(OrvanePhasor(&s.stack, &options, nullptr, &phasors.out), c.phasor) << c.name;
        // One capture spans both calls: nothing may be printed when both succeed, and something
        // must be when either refuses.
        EXPECT_EQ(capture.text().empty(), c.fit == STATUS_OK && c.phasor == STATUS_OK) << c.name;
    }
    SmallStack s;
    OrvaneLifetimeOptions options = defaults();
    EXPECT_EQ(OrvaneLifetimeFit(&s.stack, &options, nullptr), ERR_NULL_POINTER);
    OrvanePhasorCalibration calibration{};
    calibration.structBytes = sizeof(OrvanePhasorCalibration);
    StdoutCapture capture;
    // A reference lifetime of 0 is refused, while a null mask is accepted, as the next call shows.
    EXPECT_EQ(OrvanePhasorCalibrate(&s.stack, 0, nullptr, &calibration), ERR_OUT_OF_RANGE);
    ASSERT_EQ(OrvanePhasorCalibrate(&s.stack, 2.5, nullptr, &calibration), STATUS_OK);
    // A calibration holds for the gate width it was measured with.
    s.stack.gateWidthBins = 300;
    Phasors phasors(6);
    EXPECT_EQ(OrvanePhasor(&s.stack, &options, &calibration, &phasors.out), ERR_INVALID_OPERATION);
    EXPECT_EQ(OrvaneLifetimeDefaults(nullptr), ERR_NULL_POINTER);
}

// An 8-bit counter stops at 255: the pattern scene's 8-bit counts hit it in
// about one image in 256 at each pixel. Those pixels get NaN and the flag,
// from the snap as from its stack with the mask the stack export writes.
TEST(LifetimeExports, PixelsWhoseCountsClippedAreFlaggedNotFitted) {
    InProcessCamera vcam;
    ASSERT_TRUE(vcam.setScene("pattern", 7));
    ConstructedCamera camera;
    ASSERT_EQ(camera.status(), STATUS_OK);
    CameraHandle *h = camera.handle();
    // 40 positions of 25 bins cover the full period of 1000, which the phasor needs further down.
    constexpr uint16_t kSteps = 40;
    constexpr uint32_t kScanFrames = 6;
    ASSERT_EQ(OrvaneSetCameraPar(h, 1040, kScanFrames, 1, 1, 0, 0, 0), STATUS_OK);
    ASSERT_EQ(OrvaneSetFlimState(h, 1), STATUS_OK);
    uint32_t frameLength = 0;
    ASSERT_EQ(OrvaneSetFlimPar(h, kSteps, 25, -500, 50, &frameLength), STATUS_OK);
    ASSERT_EQ(OrvaneApplySettings(h), STATUS_OK);
    ASSERT_EQ(OrvaneSnapPrepare(h), STATUS_OK);
    ASSERT_EQ(OrvaneSnapAcquire(h), STATUS_OK);
    uint8_t *images = nullptr;
    uint32_t bits = 0;
    ASSERT_EQ(OrvaneSnapGetImageBuffer(h, &images, &bits), STATUS_OK);
    ASSERT_EQ(bits, 8u);
    // Rebuilds the mask independently from the raw images. The buffer holds one complete scan of
    // 40 x 2048 values after another, one for each frame. An entry is set as soon as any of the 6
    // frames reads 255 there.
    std::vector<uint8_t> expected(kSteps * kPixels, 0);
    for (uint32_t f = 0; f < kScanFrames; ++f)
        for (size_t i = 0; i < expected.size(); ++i) {
            if (images[f * expected.size() + i] == 255) expected[i] = 1;
        }

    std::vector<double> counts(kSteps * kPixels), positions(kSteps);
    // Filled with 9, which is neither 0 nor 1, so an entry the export failed to write would show
    // up in the comparison.
    std::vector<uint8_t> saturated(counts.size(), 9);
    OrvaneLifetimeStack stack{};
    stack.structBytes = sizeof stack;
    // The mask buffer has to be attached before the export is called, as that call fills it.
    stack.saturated = saturated.data();
    ASSERT_EQ(OrvaneSnapLifetimeStack(h, counts.data(), counts.size(), positions.data(), kSteps, &stack), STATUS_OK);
    EXPECT_EQ(saturated, expected);
    EXPECT_EQ(stack.saturated, saturated.data());

    OrvaneLifetimeOptions options = defaults();
    // A window narrower than the scan, so that pixels clipping only at positions 0 to 2 or 31 to
    // 39 must not be flagged by the fit.
    options.firstStep = 3;
    options.lastStep = 30;
    Maps fromSnap(kPixels), fromStack(kPixels);
    ASSERT_EQ(OrvaneSnapLifetimeFit(h, &options, &fromSnap.out), STATUS_OK);
    ASSERT_EQ(OrvaneLifetimeFit(&stack, &options, &fromStack.out), STATUS_OK);
    EXPECT_TRUE(fromSnap == fromStack);
    // Tells whether a pixel clipped at any position from first to last, both included.
    const auto clippedIn = [&](uint32_t pixel, uint32_t first, uint32_t last) {
        bool clipped = false;
        for (uint32_t k = first; k <= last; ++k) clipped = clipped || expected[k * kPixels + pixel] != 0;
        return clipped;
    };
    uint32_t flagged = 0;
    for (uint32_t p = 0; p < kPixels; ++p) {
        if (clippedIn(p, 3, 30)) {
            ++flagged;
            // Exact equality: a clipped pixel carries this flag and no other. In the other branch
            // only the saturation bit is tested, since other flags may be set there.
            EXPECT_EQ(fromSnap.flags[p], uint32_t{ORVANE_LIFETIME_SATURATED}) << p;
            EXPECT_TRUE(std::isnan(fromSnap.lifetime[p]) && std::isnan(fromSnap.rapid[p]) &&
                        std::isnan(fromSnap.amplitude[p]) && std::isnan(fromSnap.chi[p]))
                << p;
        } else {
            EXPECT_EQ(fromSnap.flags[p] & ORVANE_LIFETIME_SATURATED, 0u) << p;
        }
    }
    // 28 positions of 6 frames: about half the pixels reach 255 somewhere.
    EXPECT_GT(flagged, kPixels / 4);
    EXPECT_LT(flagged, 3 * kPixels / 4);

    // The stack's sums alone do not tell.
    stack.saturated = nullptr;
    Maps unmasked(kPixels);
    ASSERT_EQ(OrvaneLifetimeFit(&stack, &options, &unmasked.out), STATUS_OK);
    // A clipped 255 is added into a position's sum like any other count, so without the mask
    // nothing marks it.
    EXPECT_EQ(std::count_if(unmasked.flags.begin(), unmasked.flags.end(),
                            [](uint32_t f) { return (f & ORVANE_LIFETIME_SATURATED) != 0; }),
              0);

    // The phasor takes every position of the scan (40 x 25 bins: the period).
    stack.saturated = saturated.data();
    Phasors phasors(kPixels);
    ASSERT_EQ(OrvanePhasor(&stack, &options, nullptr, &phasors.out), STATUS_OK);
    for (uint32_t p = 0; p < kPixels; ++p) {
        // The whole scan is checked here although the options still hold the window 3 to 30,
        // because the phasor does not use that window.
        const bool clipped = clippedIn(p, 0, kSteps - 1);
        EXPECT_EQ(phasors.flags[p], clipped ? uint32_t{ORVANE_LIFETIME_SATURATED} : 0u) << p;
        EXPECT_EQ(std::isnan(phasors.g[p]), clipped) << p;
    }

    // Binned 2 x 2, a block saturates where one of its pixels does.
    options.binning = 2;
    Maps binned(kPixels / 4);
    ASSERT_EQ(OrvaneSnapLifetimeFit(h, &options, &binned.out), STATUS_OK);
    for (uint32_t r = 0; r < 32; ++r)
        for (uint32_t c = 0; c < 16; ++c) {
            // Top left pixel of the block; the others are one to the right, one row down (+32) and
            // both (+33). Block row 1, column 3 covers pixels 70, 71, 102 and 103.
            const uint32_t p = 2 * r * 32 + 2 * c;
            const bool clipped = clippedIn(p, 3, 30) || clippedIn(p + 1, 3, 30) || clippedIn(p + 32, 3, 30) ||
                                 clippedIn(p + 33, 3, 30);
            EXPECT_EQ((binned.flags[r * 16 + c] & ORVANE_LIFETIME_SATURATED) != 0, clipped) << r << ", " << c;
        }
}

}  // namespace
}  // namespace orvane
