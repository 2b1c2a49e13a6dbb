// orvane: the command-line tool of the Orvane SPAD camera.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/camera/camera_session.h"
#include "orvane/cli/command_line.h"
#include "orvane/cli/command_options.h"
#include "orvane/commands/commands.h"
#include "orvane/cli/interrupt.h"
#include "orvane/cli/terminal.h"
#include "orvane.h"

namespace {

using namespace orvane::tool;

// Options is deduced from both the parsed request and the run function, so pairing one command's
// parser with another's run function does not compile unless they share an options type. Only a
// request of kind run gets past the switch, so help and usage errors return before the interrupt
// guard or the message sink exists.
template <class Options>
int dispatch(const CommandSpec &command, const Request<Options> &request, int (*run)(const Options &)) {
    switch (request.kind) {
        case Request<Options>::Kind::help:
            std::fputs(usageText(command).c_str(), stdout);
            return exitSuccess;
        case Request<Options>::Kind::usageError: {
            // The name is printed by its length, so it needs no terminating null; printf takes
            // that length as an int.
            const int length = static_cast<int>(command.name.size());
            std::fprintf(stderr, "orvane %.*s: %s\nRun 'orvane %.*s --help' for its options.\n", length,
                         command.name.data(), request.error.c_str(), length, command.name.data());
            return exitUsage;
        }
        case Request<Options>::Kind::run:
            break;
    }
    // Ctrl-C asks the command to stop at its next step (the camera is then
    // closed properly) instead of killing the process.
    const InterruptGuard interrupt;
    // Both guards are locals and outlive the command: once run has returned its status, the
    // message sink is taken down first, then the interrupt guard.
    const LibraryLines libraryLines(request.verbose);
    return run(request.options);
}

}  // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // A call without arguments counts as a usage error: the text is the one --help prints, but on
    // standard error and with the usage status.
    if (arguments.empty()) {
        std::fputs(toolUsageText().c_str(), stderr);
        return exitUsage;
    }
    // A view into the first argument, valid because the vector is neither changed nor destroyed
    // before main returns.
    const std::string_view command = arguments.front();
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(toolUsageText().c_str(), stdout);
        return exitSuccess;
    }
    if (command == "--version") {
        std::printf("orvane %s\n", ORVANE_VERSION_STRING);
        return exitSuccess;
    }
    // The parser runs while dispatch's arguments are evaluated, so before either guard is set up,
    // and the request it returns lives until dispatch is done. A new command needs its line here,
    // with its own spec, parser and run function.
    if (command == "list") return dispatch(listCommand(), parseListRequest(rest), runList);
    if (command == "info") return dispatch(infoCommand(), parseInfoRequest(rest), runInfo);
    if (command == "snap") return dispatch(snapCommand(), parseSnapRequest(rest), runSnap);
    if (command == "live") return dispatch(liveCommand(), parseLiveRequest(rest), runLive);
    if (command == "show") return dispatch(showCommand(), parseShowRequest(rest), runShow);
    if (command == "stream") return dispatch(streamCommand(), parseStreamRequest(rest), runStream);
    if (command == "serve") return dispatch(serveCommand(), parseServeRequest(rest), runServe);
    if (command == "convert") return dispatch(convertCommand(), parseConvertRequest(rest), runConvert);
    if (command == "stats") return dispatch(statsCommand(), parseStatsRequest(rest), runStats);
    if (command == "flim") return dispatch(flimCommand(), parseFlimRequest(rest), runFlim);
    if (command == "correlate") return dispatch(correlateCommand(), parseCorrelateRequest(rest), runCorrelate);
    // An empty name means no suggestion, and the three %s then print nothing. With "snap" as the
    // nearest name the line ends in " (did you mean snap?)".
    const std::string nearest = nearestName(command, commandNames());
    std::fprintf(stderr, "orvane: unknown command '%.*s'%s%s%s\n\n%s", static_cast<int>(command.size()),
                 command.data(), nearest.empty() ? "" : " (did you mean ", nearest.c_str(), nearest.empty() ? "" : "?)",
                 toolUsageText().c_str());
    return exitUsage;
}
