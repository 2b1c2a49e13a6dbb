// SaveCorr: the exported multi-tau correlator's curve as the text file
// "out.txt" in the current folder, one line "lag-minus-bin-width G/w/norm"
// per lag, written as every saver writes (temporary name, renamed when
// complete; a name taken by a FIFO, a device or a folder is left alone).
#include <cstdio>
#include <string>

#include "files/output_file.h"
#include "orvane.h"
#include "processing/multi_tau_correlator.h"

namespace {

constexpr const char *kSaveCorrFile = "out.txt";

void appendLine(std::string &text, long long lag, double value) {
    const int length = std::snprintf(nullptr, 0, "%lld %f\n", lag, value);
    if (length <= 0) return;
    const size_t at = text.size();
    text.resize(at + static_cast<size_t>(length) + 1);
    std::snprintf(text.data() + at, static_cast<size_t>(length) + 1, "%lld %f\n", lag, value);
    text.pop_back();
}

}  // namespace

extern "C" void SaveCorr(CorrChannels *c, double norm) {
    using namespace orvane;
    if (c == nullptr) return;
    OutputFile file;
    if (!file.create(kSaveCorrFile)) return;
    std::string text;
    for (size_t i = 0; i < multiTauChannelCount(c->levelCount); ++i) {
        const MultiTauChannel channel = multiTauChannel(i);
        appendLine(text, channel.lagLessWidth, c->G[i] / static_cast<double>(channel.binWidth) / norm);
    }
    if (file.write(text.data(), text.size()) && file.finish()) file.commit();
}
