// The orvane tool's option parsing on any command line: every command's
// parser, the suggestions for misspelt names and the usage texts. A request
// is a run with no error, a help with none, or a usage error with a reason;
// a snap that runs takes frames first..last within its frames.
//
// Input: the command (first byte, modulo the six commands), then the
// arguments, separated by NUL bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvane/cli/command_options.h"

namespace {

[[noreturn]] void fault(const char *what) {
    std::fprintf(stderr, "options fuzz: %s\n", what);
    std::abort();
}

template <class Options>
void checkRequest(const orvane::tool::Request<Options> &request) {
    using Kind = typename orvane::tool::Request<Options>::Kind;
    if ((request.kind == Kind::usageError) == request.error.empty()) fault("a usage error without a reason, or a reason without one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace orvane::tool;
    if (size == 0) return 0;
    std::vector<std::string> arguments;
    std::string current;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 1) arguments.push_back(current);

    switch (data[0] % 6) {
        case 0:
            checkRequest(parseInfoRequest(arguments));
            break;
        case 1: {
            const auto request = parseSnapRequest(arguments);
            checkRequest(request);
            if (request.kind == Request<SnapOptions>::Kind::run) {
                const SnapOptions &o = request.options;
                if (o.firstFrame < 1 || o.firstFrame > o.lastFrame || o.lastFrame > o.frame.frames)
                    fault("a snap that runs saves frames outside it");
            }
            break;
        }
        case 2:
            checkRequest(parseLiveRequest(arguments));
            break;
        case 3:
            checkRequest(parseShowRequest(arguments));
            break;
        case 4:
            checkRequest(parseListRequest(arguments));
            break;
        default:
            checkRequest(parseCorrelateRequest(arguments));
            break;
    }
    if (!arguments.empty()) (void)nearestName(arguments.front(), commandNames());
    return 0;
}
