#include "orvane/cli/terminal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
void toStderr(const char *line, void *) { std::fputs(line, stderr); }
}  // namespace

LibraryLinesToStderr::LibraryLinesToStderr(bool active) : active_(active) {
    if (active_) OrvaneSetMessageSink(toStderr, nullptr);
}

LibraryLinesToStderr::~LibraryLinesToStderr() {
    if (active_) OrvaneSetMessageSink(nullptr, nullptr);
}

}  // namespace orvane::tool
