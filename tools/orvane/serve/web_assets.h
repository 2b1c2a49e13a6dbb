// The page of `orvane serve` (tools/orvane/serve/web/), built into the tool so it
// needs no files at run time: its URL path, content type and bytes.
#pragma once

#include <span>
#include <string_view>

namespace orvane::tool {

struct WebAsset {
    std::string_view path;  // "/" for the page itself, "/app.js", ...
    std::string_view contentType;
    std::span<const unsigned char> bytes;
};

std::span<const WebAsset> webAssets();

}  // namespace orvane::tool
