/*
 * Settles whether output is coloured, and sorts the library's messages into those shown at once
 * and those held back. LibraryLines installs takeLine as the library's sink; the lines it holds
 * live in one process-wide state under a mutex, until they are shown, forgotten or pushed out by
 * newer ones. As that state is shared, a second LibraryLines would reset the first one's lines and
 * take over its sink.
 */
#include "orvane/cli/terminal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "orvane.h"

namespace orvane::tool {

bool colourWanted(ColourChoice choice, bool isTerminal, const char *noColor, const char *term) {
    switch (choice) {
        case ColourChoice::always: return true;
        case ColourChoice::never: return false;
        case ColourChoice::automatic: break;
    }
    if (noColor != nullptr && noColor[0] != '\0') return false;
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
    return isTerminal;
}

bool colourWantedOnStdout(ColourChoice choice) {
    return colourWanted(choice, isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"), std::getenv("TERM"));
}

namespace {

// Lines held since the last ones shown or forgotten; a command that fails
// late needs only the last of them.
constexpr std::size_t heldBytesLimit = 64 * 1024;

struct HeldLines {
    std::mutex mutex;
    bool verbose = false;
    std::deque<std::string> lines;
    std::size_t bytes = 0;

    void clear() {
        lines.clear();
        bytes = 0;
    }
};

// Created at the first call, so it exists whenever a line arrives.
HeldLines &held() {
    static HeldLines state;
    return state;
}

// The lock is needed because runWithProgress runs its work on another thread than the one that
// shows or forgets the lines.
void takeLine(const char *line, void *) {
    HeldLines &state = held();
    const std::lock_guard lock(state.mutex);
    // The library tags the lines of failures and warnings; they are shown at once.
    const std::string_view text(line);
    if (state.verbose || text.starts_with("(ERROR)") || text.starts_with("(WARNING)")) {
        std::fputs(line, stderr);
        return;
    }
    state.lines.emplace_back(line);
    state.bytes += state.lines.back().size();
    // The oldest lines go first. A single line above the limit is dropped too: the queue is then
    // empty and bytes is 0, which ends the loop.
    while (state.bytes > heldBytesLimit) {
        state.bytes -= state.lines.front().size();
        state.lines.pop_front();
    }
}

}  // namespace

// The state is reset before the sink is installed, so the first line already meets the right
// verbose setting. The inner block gives the lock back before the library is called, as takeLine
// needs the same lock.
LibraryLines::LibraryLines(bool verbose) {
    {
        const std::lock_guard lock(held().mutex);
        held().verbose = verbose;
        held().clear();
    }
    OrvaneSetMessageSink(takeLine, nullptr);
}

LibraryLines::~LibraryLines() {
    // The sink is detached first; a line arriving after the clearing would otherwise stay held.
    OrvaneSetMessageSink(nullptr, nullptr);
    forgetLibraryLines();
}

void showLibraryLines() {
    // Results printed earlier are flushed first, so they appear ahead of these lines when both
    // streams go to one terminal.
    std::fflush(stdout);
    HeldLines &state = held();
    const std::lock_guard lock(state.mutex);
    for (const std::string &line : state.lines) std::fputs(line.c_str(), stderr);
    state.clear();
}

void forgetLibraryLines() {
    HeldLines &state = held();
    const std::lock_guard lock(state.mutex);
    state.clear();
}

}  // namespace orvane::tool
