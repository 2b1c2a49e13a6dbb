/*
 * Turns an argument list into flags, values and positional arguments by looking options up in the
 * command's table. parseArguments walks the list once and stops at the first option it cannot
 * accept; the number of positional arguments is checked after the walk. Values stay text here:
 * parseWholeNumber and parseDecimal convert them later and return nothing for malformed or
 * out-of-range input. nearestName supplies the suggestion for a mistyped name. Nothing is kept
 * between calls.
 */
#include "orvane/cli/command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orvane::tool {

// Looks at flags and at options with a value alike, so it answers whether the option was given at
// all.
bool ParsedArguments::has(std::string_view name) const {
    return flags.find(name) != flags.end() || values.find(name) != values.end();
}

// Null means the option was not given; a given but empty value is a pointer to an empty string.
// The pointer leads into this object and lives no longer than it.
const std::string *ParsedArguments::value(std::string_view name) const {
    const auto found = values.find(name);
    return found == values.end() ? nullptr : &found->second;
}

std::span<const std::string> ParsedArguments::valuesOf(std::string_view name) const {
    const auto found = allValues.find(name);
    return found == allValues.end() ? std::span<const std::string>() : std::span<const std::string>(found->second);
}

namespace {

const OptionSpec *findOption(const CommandSpec &command, std::string_view name) {
    for (const OptionSpec &option : command.options) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

// Levenshtein distance: insertions, deletions and substitutions.
std::size_t editDistance(std::string_view a, std::string_view b) {
    // One row of the distance table is enough: row[j] is the distance from the first i characters
    // of a to the first j of b. diagonal saves the previous row's entry at j - 1 before it is
    // overwritten. "snpa" to "snap" gives 2.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string unknownOption(const CommandSpec &command, std::string_view name) {
    // The parser handles these two itself, so they are in no command's table and are added here to
    // be suggested too.
    std::vector<std::string_view> names{"help", "verbose"};
    for (const OptionSpec &option : command.options) names.push_back(option.name);
    const std::string nearest = nearestName(name, names);
    std::string message = "unknown option '--" + std::string(name) + "'";
    if (!nearest.empty()) message += " (did you mean --" + nearest + "?)";
    return message;
}

std::string plural(std::size_t count, std::string_view word) {
    return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

}  // namespace

ParseOutcome parseArguments(const CommandSpec &command, std::span<const std::string> arguments) {
    ParseOutcome outcome;
    ParsedArguments &parsed = outcome.arguments;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        // A lone "-" and an empty argument are positional, as is whatever follows "--".
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            parsed.positionals.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "-h" || argument == "--help") {
            parsed.help = true;
            continue;
        }
        if (argument == "-v" || argument == "--verbose") {
            parsed.verbose = true;
            continue;
        }
        // What is left with a single dash is refused: short options other than -h and -v do not
        // exist and cannot be bundled.
        if (argument.rfind("--", 0) != 0) {
            outcome.error = "unknown option '" + argument + "'";
            return outcome;
        }
        const std::string_view body = std::string_view(argument).substr(2);
        const std::size_t equals = body.find('=');
        // Without '=' the position is npos and the name is the whole body. The cut is at the first
        // '=', so a value may contain more of them.
        const std::string_view name = body.substr(0, equals);
        const OptionSpec *option = findOption(command, name);
        if (option == nullptr) {
            outcome.error = unknownOption(command, name);
            return outcome;
        }
        if (option->valueName.empty()) {
            if (equals != std::string_view::npos) {
                outcome.error = "--" + std::string(name) + " takes no value";
                return outcome;
            }
            parsed.flags.emplace(name);
            continue;
        }
        std::string given;
        if (equals != std::string_view::npos) {
            given = std::string(body.substr(equals + 1));
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken as it stands, leading dash included, so that
            // "--gate-start -500" works.
            given = arguments[++i];
        } else {
            outcome.error = "--" + std::string(name) + " needs a value (" + std::string(option->valueName) + ")";
            return outcome;
        }
        // The copy into values has to come before the move into allValues, which leaves the string
        // unspecified.
        parsed.values[std::string(name)] = given;
        parsed.allValues[std::string(name)].push_back(std::move(given));
    }
    const std::size_t given = parsed.positionals.size();
    const std::size_t most = command.positionalCount + command.optionalPositionals;
    if (!parsed.help && (given < command.positionalCount || given > most)) {
        // For a command without required arguments the first surplus one is named, at index most;
        // otherwise the expected and given counts are told.
        if (given > most && command.positionalCount == 0) {
            outcome.error = "unexpected argument '" + parsed.positionals[most] + "'";
        } else {
            outcome.error = "expected " + plural(command.positionalCount, "argument") +
                            (command.arguments.empty() ? "" : " (" + std::string(command.arguments) + ")") +
                            ", got " + std::to_string(parsed.positionals.size());
        }
    }
    return outcome;
}

std::string nearestName(std::string_view given, std::span<const std::string_view> candidates) {
    std::string_view best;
    std::size_t bestDistance = std::string_view::npos;
    for (const std::string_view candidate : candidates) {
        const std::size_t distance = editDistance(given, candidate);
        // The strict comparison lets the earlier candidate win a tie.
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    const std::size_t allowed = std::max<std::size_t>(2, best.size() / 3);
    // The limit grows with the name: 2 edits for "frames", 3 for "correlate". The distance must
    // also stay below the length of what was typed, or a two-letter word would match names it
    // shares no letter with. Without candidates the distance stays at npos and the answer is
    // empty.
    return bestDistance <= allowed && bestDistance < given.size() ? std::string(best) : std::string();
}

std::string usageText(const CommandSpec &command) {
    std::string text = "Usage: orvane ";
    text += command.name;
    text += " [options]";
    if (!command.arguments.empty()) {
        text += ' ';
        text += command.arguments;
    }
    text += '\n';
    text += command.summary;
    text += "\n\nOptions:\n";
    std::size_t width = std::string_view("-v, --verbose").size();
    for (const OptionSpec &option : command.options) {
        // Counts the "--" and the space before the value name. It must agree with how the left
        // column is put together below, or the padding's unsigned subtraction would wrap.
        const std::size_t length = 2 + option.name.size() + (option.valueName.empty() ? 0 : 1 + option.valueName.size());
        width = std::max(width, length);
    }
    const auto line = [&](const std::string &left, std::string_view help) {
        text += "  " + left + std::string(width - left.size() + 2, ' ') + std::string(help) + "\n";
    };
    for (const OptionSpec &option : command.options) {
        std::string left = "--";
        left += option.name;
        if (!option.valueName.empty()) {
            left += ' ';
            left += option.valueName;
        }
        line(left, option.help);
    }
    line("-v, --verbose", "also show the library's own lines (the open sequence, status lines) on standard error");
    line("-h, --help", "show this help and exit");
    return text;
}

std::optional<uint64_t> parseWholeNumber(std::string_view text, uint64_t minimum, uint64_t maximum) {
    // Signs, spaces and trailing letters fail here; leading zeros pass, so "007" is 7. A number
    // too large for 64 bits is caught by the error of from_chars.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < minimum || value > maximum) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseDecimal(std::string_view text, double minimum, double maximum) {
    if (text.empty() || text.front() == '+') return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan". A NaN compares false with both limits and would pass
    // the range test, so finiteness is tested on its own.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < minimum ||
        value > maximum) {
        return std::nullopt;
    }
    return value;
}

}  // namespace orvane::tool
