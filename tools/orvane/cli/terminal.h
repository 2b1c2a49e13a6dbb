// What the tool's output goes to: colour only where it belongs, and the
// library's own lines kept off standard output.
#pragma once

namespace orvane::tool {

// --color: auto (the default), always or never.
enum class ColourChoice { automatic, always, never };

// Whether to print heat maps and colours to the descriptor: always or never
// as chosen; automatic only on a terminal, and not when NO_COLOR is set to a
// non-empty value or TERM is "dumb". `noColor` and `term` are the
// environment's values (null when unset).
bool colourWanted(ColourChoice choice, bool isTerminal, const char *noColor, const char *term);

// The same for standard output and the process environment.
bool colourWantedOnStdout(ColourChoice choice);

// The library's own lines (the seven of every open, the status line of a
// failing call, its warnings) never reach standard output, where results and
// JSON documents go. While a LibraryLines lives they go to standard error:
// the lines the library tags "(ERROR)" or "(WARNING)" as they come, the
// others (the open sequence, notes) as they come only when `verbose` (-v),
// else held and shown only when a failure is explained (showLibraryLines):
// "The device could not be opened" belongs to the failure it explains.
class LibraryLines {
  public:
    explicit LibraryLines(bool verbose);
    ~LibraryLines();
    LibraryLines(const LibraryLines &) = delete;
    LibraryLines &operator=(const LibraryLines &) = delete;
};

// Writes the held lines to standard error and forgets them.
void showLibraryLines();
// Forgets the held lines: what came before is no longer of use (a camera
// that opened well).
void forgetLibraryLines();

}  // namespace orvane::tool
