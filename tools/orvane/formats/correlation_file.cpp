/*
 * Reads, checks, writes and summarises files of correlation curves, one curve per pixel followed
 * by a shared table of lag times. The file has no field for how many lags the run reached, so
 * reading infers it from the values, while markUnreachedLags computes it from a frame count. That
 * number then limits the averages, the pixel search, the JSON document and the printed table.
 * Reader and writer share one layout, little-endian with the curves before the lag times, and have
 * to change together.
 */
#include "orvane/formats/correlation_file.h"

#include "orvane.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

#include "orvane/cli/output_check.h"

namespace orvane::tool {

namespace {

// The caller makes sure that four bytes are there. Widening each byte to uint32_t before the shift
// keeps a high top byte from overflowing a signed int.
uint32_t u32At(std::span<const uint8_t> bytes, std::size_t at) {
    return bytes[at] | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 | uint32_t{bytes[at + 3]} << 24;
}

// The added 1 stands for the lag times, which take as much room as one more curve. With 1024
// pixels and 100 lags that is 8 x 1025 x 100 = 820000 bytes after the header.
uint64_t expectedSize(uint32_t lags, uint32_t pixels) {
    return correlationHeaderSize + 8 * (uint64_t{pixels} + 1) * lags;
}

void decodeDoubles(const std::vector<uint8_t> &bytes, std::vector<double> &out) {
    out.resize(bytes.size() / 8);
    for (std::size_t i = 0; i < out.size(); ++i) {
        uint64_t word = 0;
        for (int b = 7; b >= 0; --b) word = word << 8 | bytes[8 * i + static_cast<std::size_t>(b)];
        std::memcpy(&out[i], &word, sizeof word);
    }
}

// Finite at every lag reached; what lies past them is no value.
bool finiteCurve(std::span<const double> curve, uint32_t reachedLags) {
    // The cap matters because taking more elements than the span holds is undefined.
    for (double g : curve.first(std::min<std::size_t>(reachedLags, curve.size()))) {
        if (!std::isfinite(g)) return false;
    }
    return true;
}

}  // namespace

uint32_t multiTauLagsReached(uint32_t lagCount, uint64_t frames) {
    // Without this, lagCount - 1 would wrap around and ask for the largest layout.
    if (lagCount == 0) return 0;
    // The library's layout of the fewest levels (8 x levels + 8 lags) that
    // holds the curve; it has no lags past 32 levels.
    const auto levels = static_cast<int32_t>(std::clamp<uint32_t>((lagCount - 1) / 8, 1, 32));
    // Two cases: 104 lags give 103 / 8 = 12 levels and 104 entries, an exact fit; 105 lags give 13
    // levels and 112 entries.
    std::vector<uint8_t> reached(8 * static_cast<std::size_t>(levels) + 8);
    if (OrvaneMultiTauLagsReached(levels, frames, reached.data(), static_cast<int32_t>(reached.size())) != STATUS_OK) {
        return 0;  // not for a layout of 1..32 levels
    }
    // The lags a run reaches come first: each needs more frames than the one before.
    const auto known = static_cast<uint32_t>(std::min<std::size_t>(lagCount, reached.size()));
    // A curve longer than the largest layout, 264 lags, has its remaining lags counted as not
    // reached.
    uint32_t count = 0;
    while (count < known && reached[count] == 1) ++count;
    return count;
}

// Searches backwards for the last lag at which some pixel has a finite value other than 0, so
// trailing zeros and trailing NaN both count as not reached. If the longest curve reads 1.2, 1.1,
// 0, 0 the answer is 2. A zero in front of a later value does not shorten the count.
uint32_t lagsHoldingValues(const CorrelationCurves &curves) {
    for (uint32_t lag = curves.lagCount; lag > 0; --lag) {
        for (uint32_t p = 0; p < curves.pixelCount; ++p) {
            const double g = curves.curve(p)[lag - 1];
            if (std::isfinite(g) && g != 0) return lag;
        }
    }
    return 0;
}

// Replaces whatever lies past the reached lags with 0, which lagsHoldingValues skips; a file
// written afterwards thus gives no reached lags beyond this limit when read back.
void zeroUnreachedLags(CorrelationCurves &curves) {
    for (uint32_t p = 0; p < curves.pixelCount; ++p) {
        for (uint32_t lag = curves.reachedLags; lag < curves.lagCount; ++lag) {
            curves.curves[std::size_t{p} * curves.lagCount + lag] = 0;
        }
    }
}

bool looksLikeCorrelationFile(std::span<const uint8_t> start, uint64_t fileSize) {
    if (start.size() < correlationHeaderSize) return false;
    const uint32_t lags = u32At(start, 0), pixels = u32At(start, 4), mode = u32At(start, 8);
    // The header has no signature to test, so plausible ranges and an exact match with the file
    // size decide. The ranges come first and keep the size calculation to bounded inputs.
    return lags >= 1 && lags < 0x80000000u && pixels >= 1 && pixels <= ORVANE_FULL_ARRAY_PIXELS && mode <= 1 &&
           expectedSize(lags, pixels) == fileSize;
}

std::optional<CorrelationCurves> readCorrelationFile(const std::string &path, std::string &error) {
    // Opened at the end so that tellg gives the file size; the seek below returns to the header.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    const auto size = static_cast<uint64_t>(file.tellg());
    file.seekg(0);
    std::vector<uint8_t> header(correlationHeaderSize);
    file.read(reinterpret_cast<char *>(header.data()), static_cast<std::streamsize>(header.size()));
    // The counts must agree with the real size before they set the size of the buffers below, so a
    // false header cannot ask for more memory than the file's length explains.
    if (!file || !looksLikeCorrelationFile(header, size)) {
        error = path + " is not a correlation file of this camera";
        return std::nullopt;
    }
    CorrelationCurves curves;
    curves.lagCount = u32At(header, 0);
    curves.pixelCount = u32At(header, 4);
    curves.mode = u32At(header, 8);
    std::vector<uint8_t> bytes(8 * std::size_t{curves.pixelCount} * curves.lagCount);
    file.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::vector<uint8_t> tauBytes(8 * std::size_t{curves.lagCount});
    file.read(reinterpret_cast<char *>(tauBytes.data()), static_cast<std::streamsize>(tauBytes.size()));
    // One test covers both reads, because a stream that has failed stays failed.
    if (!file) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    decodeDoubles(bytes, curves.curves);
    decodeDoubles(tauBytes, curves.tau);
    curves.reachedLags = lagsHoldingValues(curves);
    return curves;
}

void markUnreachedLags(CorrelationCurves &curves, uint64_t frames) {
    // The frame count is turned into lags by the multi-tau layout, which does not apply to FFT
    // curves; those keep their values and their reachedLags.
    if (curves.mode != 1) return;
    curves.reachedLags = multiTauLagsReached(curves.lagCount, frames);
    for (uint32_t pixel = 0; pixel < curves.pixelCount; ++pixel) {
        for (uint32_t lag = curves.reachedLags; lag < curves.lagCount; ++lag) {
            // Curves lie one after another, lagCount values each, so pixel 2 of 100-lag curves
            // starts at index 200. NaN keeps these lags apart from a measured 0.
            curves.curves[std::size_t{pixel} * curves.lagCount + lag] = std::numeric_limits<double>::quiet_NaN();
        }
    }
}

uint32_t mostCorrelatedPixel(const CorrelationCurves &curves, uint32_t columns) {
    // Each pixel's excess of g over 1, averaged over the first 16 lags after
    // lag 0 (FFT curves start at lag 0, multi-tau curves at lag 1): photon
    // noise averages out there, a correlated pixel's excess does not. A dim
    // pixel's noise can still stand out alone, so the excess is averaged
    // again over the pixels within 2 of each (rows of `columns`): the region that
    // correlates wins, and its most correlated pixel is the answer.
    const uint32_t first = curves.mode == 0 ? 1 : 0;
    // The end is exclusive: lags 1 to 16 for FFT curves, entries 0 to 15 for multi-tau, fewer if
    // the run was short. If none is left, each excess stays 0 and pixel 0 is returned.
    const uint32_t last = std::min({curves.lagCount, curves.reachedLags, first + 16});
    std::vector<double> excess(curves.pixelCount, 0.0);
    for (uint32_t p = 0; p < curves.pixelCount && first < last; ++p) {
        const std::span<const double> curve = curves.curve(p);
        // A skipped pixel keeps an excess of 0, as if it were uncorrelated, and still counts in
        // its neighbours' averages.
        if (!finiteCurve(curve, curves.reachedLags)) continue;
        double sum = 0;
        for (uint32_t j = first; j < last; ++j) sum += curve[j];
        excess[p] = sum / (last - first) - 1;
    }
    // Compares rows and columns rather than indices: with 32 columns, pixels 31 and 32 follow each
    // other in memory but sit at opposite edges. The signed casts allow negative differences.
    const auto near = [columns](uint32_t a, uint32_t b) {
        const int dr = static_cast<int>(a / columns) - static_cast<int>(b / columns);
        const int dc = static_cast<int>(a % columns) - static_cast<int>(b % columns);
        return dr * dr + dc * dc <= 4;
    };
    const uint32_t reach = 2 * columns + 2;  // the farthest index a pixel within 2 can have
    uint32_t centre = 0;
    double best = -std::numeric_limits<double>::infinity();
    for (uint32_t c = 0; c < curves.pixelCount; ++c) {
        double sum = 0;
        uint32_t count = 0;
        // Limits the search to indices that can be near. The lower end is tested first because c -
        // reach would wrap around for the first pixels.
        for (uint32_t p = c >= reach ? c - reach : 0; p < curves.pixelCount && p <= c + reach; ++p) {
            if (near(c, p)) sum += excess[p], ++count;
        }
        // Dividing by the pixel's own count keeps edges comparable: a corner has 6 pixels within
        // reach, itself included, an inner pixel 13. On a tie the lower index stays.
        if (sum / count > best) best = sum / count, centre = c;
    }
    uint32_t pixel = centre;
    for (uint32_t p = centre >= reach ? centre - reach : 0; p < curves.pixelCount && p <= centre + reach; ++p) {
        // The centre has the best surroundings but need not be the strongest pixel itself, so the
        // highest single excess around it is taken; on a tie the centre stays.
        if (near(centre, p) && excess[p] > excess[pixel]) pixel = p;
    }
    return pixel;
}

bool writeCorrelationFile(const std::string &path, const CorrelationCurves &curves, bool overwrite,
                          std::string &error) {
    // Checked before the data is put together, so a refused path costs nothing and leaves the file
    // untouched.
    if (const std::string problem = checkOutputFiles({path}, overwrite); !problem.empty()) {
        error = problem;
        return false;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(correlationHeaderSize + 8 * (curves.curves.size() + curves.tau.size()));
    // Emits the low byte first on any host, the order that u32At and decodeDoubles expect.
    const auto put = [&bytes](uint64_t word, int size) {
        for (int b = 0; b < size; ++b) bytes.push_back(static_cast<uint8_t>(word >> (8 * b)));
    };
    put(curves.lagCount, 4);
    put(curves.pixelCount, 4);
    put(curves.mode, 4);
    // Values go out bit for bit, so NaN set by markUnreachedLags ends up in the file unless
    // zeroUnreachedLags ran before.
    for (const std::vector<double> *values : {&curves.curves, &curves.tau}) {
        for (const double value : *values) put(std::bit_cast<uint64_t>(value), 8);
    }
    return writeWholeFile(
        path,
        [&bytes](FILE *file, std::string &failure) {
            if (std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()) return true;
            failure = "the write failed";
            return false;
        },
        error);
}

// Averages g over the pixels at each lag. A curve with a single non-finite value among the reached
// lags is left out whole, so every reached lag is averaged over the same pixels: with three
// curves, one of them holding a NaN, each sum is divided by 2.
CurveSummary summariseCurves(const CorrelationCurves &curves) {
    const uint32_t reached = std::min(curves.reachedLags, curves.lagCount);
    CurveSummary summary;
    summary.mean.assign(curves.lagCount, 0.0);
    for (uint32_t p = 0; p < curves.pixelCount; ++p) {
        const std::span<const double> curve = curves.curve(p);
        if (!finiteCurve(curve, reached)) continue;
        ++summary.finiteCurves;
        for (uint32_t j = 0; j < reached; ++j) summary.mean[j] += curve[j];
    }
    for (uint32_t j = 0; j < curves.lagCount; ++j) {
        double &g = summary.mean[j];
        // NaN stands for no value, both past the reached lags and when no curve was finite, where
        // the division would be by zero.
        g = summary.finiteCurves > 0 && j < reached ? g / summary.finiteCurves : NAN;
    }
    return summary;
}

// Needs a pixel below pixelCount and a nonzero number of columns; pixel 70 with 32 columns is row
// 2, column 6.
nlohmann::json correlationDocument(const CorrelationCurves &curves, uint32_t pixel, uint32_t columns) {
    const uint32_t reached = std::min(curves.reachedLags, curves.lagCount);
    const CurveSummary summary = summariseCurves(curves);
    const auto values = [reached](std::span<const double> g) {
        nlohmann::json list = nlohmann::json::array();
        for (std::size_t j = 0; j < g.size(); ++j) {
            // JSON has no NaN, so a missing value becomes null. It is kept in the list so that g
            // and gMean stay aligned with tau.
            list.push_back(j < reached && std::isfinite(g[j]) ? nlohmann::json(g[j]) : nlohmann::json(nullptr));
        }
        return list;
    };
    return {
        {"mode", curves.mode == 1 ? "multitau" : "fft"},
        {"lagCount", curves.lagCount},
        {"pixelCount", curves.pixelCount},
        {"reachedLags", reached},
        {"finiteCurves", summary.finiteCurves},
        {"pixel", {{"pixel", pixel}, {"row", pixel / columns}, {"column", pixel % columns}}},
        {"tau", curves.tau},
        {"g", values(curves.curve(pixel))},
        {"gMean", values(summary.mean)},
    };
}

// Expects at least one lag, since the first line takes the front and back of tau, and a pixel
// below pixelCount.
std::string describeCorrelation(const CorrelationCurves &curves, uint32_t pixel, uint32_t maxRows) {
    const uint32_t reached = std::min(curves.reachedLags, curves.lagCount);
    const CurveSummary summary = summariseCurves(curves);
    const uint32_t finite = summary.finiteCurves;
    const std::vector<double> &mean = summary.mean;
    char line[160];
    std::string text;
    std::snprintf(line, sizeof line, "Correlation:   %s, %u curves of %u lags, tau %.4g s to %.4g s\n",
                  curves.mode == 1 ? "multi-tau" : "FFT", curves.pixelCount, curves.lagCount, curves.tau.front(),
                  curves.tau.back());
    text += line;
    if (reached < curves.lagCount) {
        std::snprintf(line, sizeof line, "Lags reached:  %u (no pair of frames reaches the last %u: no g there, \"-\")\n",
                      reached, curves.lagCount - reached);
        text += line;
    }
    std::snprintf(line, sizeof line, "Finite curves: %u (the others belong to pixels that never counted)\n", finite);
    text += line;
    const std::string pixelColumn = "g(pixel " + std::to_string(pixel) + ")";
    std::snprintf(line, sizeof line, "\n%14s %16s %14s\n", "tau (s)", pixelColumn.c_str(), "g(mean)");
    text += line;
    const uint32_t rows = std::min(curves.lagCount, maxRows);
    for (uint32_t j = 0; j < rows; ++j) {
        // Tests the lag instead of the value, so a file that holds zeros past the reached lags
        // prints the same dashes as curves marked with NaN.
        if (j < reached) {
            std::snprintf(line, sizeof line, "%14.6g %16.6f %14.6f\n", curves.tau[j], curves.curve(pixel)[j], mean[j]);
        } else {
            std::snprintf(line, sizeof line, "%14.6g %16s %14s\n", curves.tau[j], "-", "-");
        }
        text += line;
    }
    if (rows < curves.lagCount) {
        std::snprintf(line, sizeof line, "(%u more lags)\n", curves.lagCount - rows);
        text += line;
    }
    return text;
}

}  // namespace orvane::tool
