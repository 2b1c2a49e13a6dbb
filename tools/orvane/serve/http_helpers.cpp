/*
 * Turns request input into checked values and library results into JSON for the routes. The
 * readers share one convention: an empty or false result usually means that the refusal is already
 * written to the response, so the caller has just to return. The exception is an optional query
 * parameter that is absent, which leaves the response untouched.
 */
#include "orvane/serve/http_helpers.h"

#include <algorithm>
#include <cmath>

#include "orvane.h"
#include "orvane/cli/command_line.h"
#include "orvane/serve/http_guards.h"

namespace orvane::tool {

using nlohmann::json;

bool isLoopback(const std::string &address) {
    // The prefixes cover the whole 127 block, and the last one an IPv4 client that reached an IPv6
    // socket.
    return address == "::1" || address == "localhost" || address.rfind("127.", 0) == 0 ||
           address.rfind("::ffff:127.", 0) == 0;
}

bool onlyParameters(const httplib::Request &request, httplib::Response &response,
                    const std::vector<std::string> &known) {
    for (const auto &[name, value] : request.params) {
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            refuse(response, 400, "unknown query parameter '" + name + "'");
            return false;
        }
    }
    return true;
}

std::optional<uint32_t> wholeParameter(const httplib::Request &request, httplib::Response &response,
                                       const char *name, uint32_t low, uint32_t high, bool required) {
    // With required false, an absent parameter gives an empty result and no answer, so the caller
    // has to supply its own default.
    if (!request.has_param(name)) {
        if (required) refuse(response, 400, std::string("the query parameter '") + name + "' is required");
        return std::nullopt;
    }
    const std::optional<uint64_t> value = parseWholeNumber(request.get_param_value(name), low, high);
    if (!value) {
        refuse(response, 400, std::string("'") + name + "' is a whole number from " + std::to_string(low) + " to " +
                                  std::to_string(high));
    }
    // The narrowing loses nothing, as the value is at most high, itself a uint32_t.
    return value ? std::optional<uint32_t>(static_cast<uint32_t>(*value)) : std::nullopt;
}

std::optional<uint32_t> pixelParameter(const httplib::Request &request, httplib::Response &response) {
    // This bounds the index by the full array. A smaller image needs pixelInside afterwards, once
    // its size is known.
    return wholeParameter(request, response, "pixel", 0, ORVANE_FULL_ARRAY_PIXELS - 1);
}

bool pixelInside(httplib::Response &response, uint32_t pixel, uint32_t pixels) {
    if (pixel < pixels) return true;
    refuse(response, 400, "the pixel is outside the image");
    return false;
}

json numbersOrNull(std::span<const double> values) {
    json list = json::array();
    // JSON has no NaN or infinity. A null keeps its place in the list, so entry p still belongs to
    // pixel p.
    for (const double v : values) list.push_back(std::isfinite(v) ? json(v) : json(nullptr));
    return list;
}

std::optional<json> jsonBody(const httplib::Request &request, httplib::Response &response) {
    // Only JSON: a form body would also reach the query parameters.
    if (!isJsonMediaType(request.get_header_value("Content-Type"))) {
        refuse(response, 415, "the body is JSON: send it with Content-Type: application/json");
        return std::nullopt;
    }
    // The false turns exceptions off: malformed text comes back as a discarded value, which the
    // next test catches.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) {
        refuse(response, 400, "the body is not well-formed JSON");
        return std::nullopt;
    }
    return body;
}

json failureDocument(int32_t status, const std::string &doing, std::string line) {
    while (!line.empty() && line.back() == '\n') line.pop_back();
    // A code without a name is reported by its number, for example "status 57".
    const char *name = OrvaneStatusName(status);
    return {{"error", name != nullptr ? std::string(name) : "status " + std::to_string(status)},
            {"status", status},
            {"text", OrvaneStatusText(status)},
            {"while", doing},
            {"line", line}};
}

void libraryFailure(httplib::Response &response, int32_t status, const std::string &doing, const std::string &line) {
    // These four statuses are put down to what the client asked for (400). Any other failure is
    // reported as the server's (500).
    const bool refusal = status == ERR_OUT_OF_RANGE || status == ERR_INVALID_OPERATION ||
                         status == ERR_TOO_FEW_IMAGES || status == ERR_NULL_POINTER;
    sendJson(response, refusal ? 400 : 500, failureDocument(status, doing, line));
}

}  // namespace orvane::tool
