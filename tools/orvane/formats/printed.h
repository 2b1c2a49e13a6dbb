// printf into a string, for the tool's lines of text.
#pragma once

#include <cstdio>
#include <string>

namespace orvane::tool {

std::string printed(const char *format, auto... values) {
    const int length = std::snprintf(nullptr, 0, format, values...);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, values...);
    return text;
}

}  // namespace orvane::tool
