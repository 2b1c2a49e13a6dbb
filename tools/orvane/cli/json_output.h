// The one JSON document a command prints with --json.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace orvane::tool {

// Prints the document on standard output, indented, followed by a newline.
// Bytes that are not UTF-8 (a board's texts, file names) become U+FFFD.
void printJson(const nlohmann::json &document);

// "1.05A": a version as the camera and the library show it.
std::string versionText(double version, char revision);

}  // namespace orvane::tool
