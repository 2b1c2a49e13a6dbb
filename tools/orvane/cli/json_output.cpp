/*
 * Turns a JSON document or a version number into text: two-space indentation for the one, two
 * decimals and the revision letter for the other.
 */
#include "orvane/cli/json_output.h"

#include <cstdio>

namespace orvane::tool {

void printJson(const nlohmann::json &document) {
    const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
}

std::string versionText(double version, char revision) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%c", version, revision);
    return text;
}

}  // namespace orvane::tool
