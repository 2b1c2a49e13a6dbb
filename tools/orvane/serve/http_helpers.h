// What the routes of `orvane serve` share: reading a request's query
// parameters and JSON body (refusing anything else with a 400 or 415), and
// the answer for a library call that failed.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::tool {

bool isLoopback(const std::string &address);

// The query parameters a request may carry; any other is refused.
bool onlyParameters(const httplib::Request &request, httplib::Response &response,
                    const std::vector<std::string> &known);

std::optional<uint32_t> wholeParameter(const httplib::Request &request, httplib::Response &response,
                                       const char *name, uint32_t low, uint32_t high, bool required = true);

// The query parameter "pixel": a pixel index of the full array.
std::optional<uint32_t> pixelParameter(const httplib::Request &request, httplib::Response &response);
// False, with a 400, for a pixel outside an image of `pixels` pixels.
bool pixelInside(httplib::Response &response, uint32_t pixel, uint32_t pixels);

// Numbers as JSON, null where one is not finite (a value the data do not give).
nlohmann::json numbersOrNull(std::span<const double> values);

// The body as a JSON value, or a 415 or 400 for anything else.
std::optional<nlohmann::json> jsonBody(const httplib::Request &request, httplib::Response &response);

// A library status as clients see it: the code's name and text, what was
// being done, and the line the library printed (its newlines cut off).
nlohmann::json failureDocument(int32_t status, const std::string &doing, std::string line);

// A refusal of the library (HTTP 400) or another failure (500).
void libraryFailure(httplib::Response &response, int32_t status, const std::string &doing, const std::string &line);

}  // namespace orvane::tool
