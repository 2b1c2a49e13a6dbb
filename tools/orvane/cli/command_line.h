// Command-line options of the orvane tool: a table per command, parsed into
// flags, values and positional arguments, with the usage text built from the
// same table so the two cannot drift apart.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tool {

struct OptionSpec {
    std::string_view name;       // without the leading "--"
    std::string_view valueName;  // empty for a flag
    std::string_view help;
};

struct CommandSpec {
    std::string_view name;        // "snap"
    std::string_view arguments;   // positional part of the synopsis, e.g. "FILE.orv"
    std::string_view summary;     // one line
    std::span<const OptionSpec> options;
    std::size_t positionalCount;  // positional arguments always given
    std::size_t optionalPositionals = 0;  // and how many more may follow
};

struct ParsedArguments {
    std::set<std::string, std::less<>> flags;
    std::map<std::string, std::string, std::less<>> values;  // the last given value wins
    std::map<std::string, std::vector<std::string>, std::less<>> allValues;  // every value given, in order
    std::vector<std::string> positionals;
    bool help = false;
    bool verbose = false;  // -v: the library's own lines as they come, on standard error

    bool has(std::string_view name) const;
    const std::string *value(std::string_view name) const;
    // Every value of an option that may be given more than once (--roi A --roi B).
    std::span<const std::string> valuesOf(std::string_view name) const;
};

// Either the parsed arguments or the reason they are not acceptable.
struct ParseOutcome {
    ParsedArguments arguments;
    std::string error;  // empty on success
};

// Accepts "--name value", "--name=value", flags, "-h"/"--help", "-v"/"--verbose" and "--" to end
// the options. Unknown options, a missing value, a value given to a flag and
// the wrong number of positional arguments are errors (unless help was asked).
ParseOutcome parseArguments(const CommandSpec &command, std::span<const std::string> arguments);

// The candidate closest to `given` by edit distance, when it is close enough
// to be what was meant (at most 2 edits, or a third of the name); empty otherwise.
std::string nearestName(std::string_view given, std::span<const std::string_view> candidates);

// "Usage: orvane snap [options]" followed by one aligned line per option.
std::string usageText(const CommandSpec &command);

// Whole number in [minimum, maximum], decimal digits only.
std::optional<uint64_t> parseWholeNumber(std::string_view text, uint64_t minimum, uint64_t maximum);
// Finite decimal number in [minimum, maximum] ("12", "0.5", "1e3").
std::optional<double> parseDecimal(std::string_view text, double minimum, double maximum);

}  // namespace orvane::tool
