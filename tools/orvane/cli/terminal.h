// What the tool's output goes to: colour only where it belongs, and the
// library's own lines routed away from standard output when that carries a
// JSON document.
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

// While it lives, every line the library prints goes to standard error.
class LibraryLinesToStderr {
  public:
    explicit LibraryLinesToStderr(bool active);
    ~LibraryLinesToStderr();
    LibraryLinesToStderr(const LibraryLinesToStderr &) = delete;
    LibraryLinesToStderr &operator=(const LibraryLinesToStderr &) = delete;

  private:
    bool active_;
};

}  // namespace orvane::tool
