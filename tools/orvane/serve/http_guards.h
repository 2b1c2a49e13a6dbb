// The guards of orvane serve's HTTP server (cpp-httplib). A request is
// answered only if
//   - its Host names this server: 127.0.0.1, [::1], localhost or the address
//     it listens on, with its port (a page that made its own name resolve to
//     loopback cannot reach it);
//   - an Origin it carries is this server's own (a page of another site
//     cannot use it, even without reading the answer);
//   - a body it carries is JSON (application/json, parameters allowed) of at
//     most HttpLimits::bodyBytes with a Content-Length (chunked bodies are
//     refused before any of them is read; a body too long is refused at
//     once, without waiting for it);
//   - it arrives whole, headers and body, within HttpLimits::requestTime of
//     its first byte (a client that trickles its bytes holds a thread no
//     longer than that).
// A refused request is answered with {"error": reason} and its connection
// closed, so that an unread body is never taken for the next request.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::tool {

struct HttpLimits {
    std::size_t bodyBytes = 64 * 1024;
    std::size_t headerBytes = 16 * 1024;  // request line and headers together
    std::chrono::milliseconds requestTime{2000};  // first byte to last byte of a request
    std::chrono::milliseconds idleTime{2000};     // waiting for a request, before the first and between them
};

// The JSON answers of the server, never cached.
void sendJson(httplib::Response &response, int httpStatus, const nlohmann::json &document);
void refuse(httplib::Response &response, int httpStatus, const std::string &message);

// True for application/json with or without parameters (application/json;
// charset=utf-8), in any letter case; false for application/jsonfoo.
bool isJsonMediaType(std::string_view contentType);

// Why a request is not taken: the HTTP status and a sentence for the client.
struct Refusal {
    int status = 400;
    std::string reason;
};

// The rules above that look at a request's line and headers.
class RequestGuard {
  public:
    // Host names for a server listening on `boundAddress` at `port`.
    RequestGuard(const std::string &boundAddress, int port, std::size_t bodyBytes);
    std::optional<Refusal> check(const httplib::Request &request) const;

  private:
    bool knownHost(const std::string &host, const std::string &localAddress) const;

    std::vector<std::string> hosts_;  // "name:port", lowercase
    std::string portSuffix_;          // ":port"
    bool anyAddress_ = false;         // listening on every address: the one a client reached counts too
    std::size_t bodyBytes_;
};

// An httplib::Server whose connections obey the limits and the guard. Each
// connection is served on one thread of the pool, request after request, as
// the library does, but through a stream that ends a request which takes
// longer than HttpLimits::requestTime or more bytes than its limits.
class GuardedServer : public httplib::Server {
  public:
    explicit GuardedServer(HttpLimits limits);
    // The guard's host names, known once the port is bound.
    void guard(const std::string &boundAddress, int port);
    // Runs before routing for every request the guard admits (the library's
    // pre-routing hook is taken by the guard).
    void onAdmitted(HandlerWithResponse handler) { admitted_ = std::move(handler); }

  private:
    bool process_and_close_socket(socket_t sock) override;

    HttpLimits limits_;
    std::optional<RequestGuard> guard_;
    HandlerWithResponse admitted_;
};

}  // namespace orvane::tool
