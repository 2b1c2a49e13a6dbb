/*
 * Decides for each HTTP request whether it is taken, and bounds the time and bytes it may cost.
 * The connection loop waits for a first byte, gives the stream a deadline and a byte budget, and
 * lets the library read through it. Once the headers are in, the guard's verdict goes into a
 * per-connection record that a thread-local pointer makes reachable. The pre-routing and Expect
 * handlers turn a refusal found there into an answer and mark the connection for closing. Until
 * guard() has been called with the bound address, requests are answered with 503.
 */
#include "orvane/serve/http_guards.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstring>

namespace orvane::tool {

using Clock = std::chrono::steady_clock;

void sendJson(httplib::Response &response, int httpStatus, const nlohmann::json &document) {
    response.status = httpStatus;
    response.set_header("Cache-Control", "no-store");
    // Messages can quote what a client sent, such as its Host. With the replace handler, bytes
    // that are not valid UTF-8 become a replacement character; the default handler would throw out
    // of the route instead.
    response.set_content(document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void refuse(httplib::Response &response, int httpStatus, const std::string &message) {
    sendJson(response, httpStatus, {{"error", message}});
}

namespace {

std::string lowercase(std::string_view text) {
    std::string lower(text);
    // The cast to unsigned char matters where char is signed: tolower is undefined for negative
    // values other than EOF, and a header may hold bytes above 127.
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// "[::1]" for an IPv6 address, the address itself otherwise; an IPv4 client
// of an IPv6 socket is named by its IPv4 address.
std::string hostName(std::string address) {
    constexpr std::string_view mapped = "::ffff:";
    // The dot is required as well, so a mapped address written in hex groups keeps its prefix and
    // is put in brackets as IPv6.
    if (address.rfind(mapped, 0) == 0 && address.find('.') != std::string::npos) address.erase(0, mapped.size());
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

std::optional<uint64_t> decimal(std::string_view text) {
    // Eighteen digits reach at most 10^18 - 1, which fits in 64 bits, so the loop below needs no
    // overflow test. Leading zeros count towards the eighteen.
    if (text.empty() || text.size() > 18) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

bool takesBody(const std::string &method) {
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

}  // namespace

bool isJsonMediaType(std::string_view contentType) {
    // Without a semicolon, end is npos and substr takes the whole text.
    const std::size_t end = contentType.find(';');
    return lowercase(trimmed(contentType.substr(0, end))) == "application/json";
}

RequestGuard::RequestGuard(const std::string &boundAddress, int port, std::size_t bodyBytes)
    : portSuffix_(std::string(":").append(std::to_string(port))),
      anyAddress_(boundAddress == "0.0.0.0" || boundAddress == "::"),
      bodyBytes_(bodyBytes) {
    const std::array<std::string, 4> names{"127.0.0.1", "[::1]", "localhost", lowercase(hostName(boundAddress))};
    for (const std::string &name : names) {
        hosts_.push_back(name + portSuffix_);
        if (port == 80) hosts_.push_back(name);  // a browser leaves the default port out
    }
}

bool RequestGuard::knownHost(const std::string &host, const std::string &localAddress) const {
    // The fixed names come first. The address the client reached counts just for a server bound to
    // every address, since the wildcard in its list is not what a client on another machine would
    // type.
    if (std::find(hosts_.begin(), hosts_.end(), host) != hosts_.end()) return true;
    // An address literal cannot be rebound to another server the way a name can.
    const std::string reached = lowercase(hostName(localAddress));
    return anyAddress_ && (host == reached + portSuffix_ || (portSuffix_ == ":80" && host == reached));
}

std::optional<Refusal> RequestGuard::check(const httplib::Request &request) const {
    // None and several are both refused: get_header_value below reads one of them, and a second
    // Host could name another server than the one checked.
    if (request.get_header_value_count("Host") != 1) return Refusal{400, "the request names no single Host"};
    const std::string host = lowercase(request.get_header_value("Host"));
    if (!knownHost(host, request.local_addr)) {
        return Refusal{403, "Host '" + request.get_header_value("Host") +
                                "' is not this server: open it as 127.0.0.1, localhost or the address it listens on"};
    }
    // A request without an Origin passes, as command-line clients send none. One that is present
    // has to equal the scheme, name and port of this Host, so the opaque origin "null" is refused
    // too.
    if (request.has_header("Origin") && lowercase(request.get_header_value("Origin")) != "http://" + host) {
        return Refusal{403, "requests from the page of another site are not taken"};
    }
    // This comes before the length is looked at: a chunked body declares no total in advance, and
    // with no Content-Length it would pass below as a body of 0 bytes.
    if (request.has_header("Transfer-Encoding")) {
        return Refusal{411, "send a body with a Content-Length (chunked bodies are not taken)"};
    }
    const std::size_t lengths = request.get_header_value_count("Content-Length");
    // No header means an empty body. Two headers give no value even when they agree, so the
    // request gets a 400 and the end of its body is never a matter of which one is read.
    const std::optional<uint64_t> length =
        lengths == 0 ? std::optional<uint64_t>(0)
                     : lengths == 1 ? decimal(request.get_header_value("Content-Length")) : std::nullopt;
    if (!length) return Refusal{400, "the Content-Length is not one whole number"};
    if (*length > bodyBytes_) {
        return Refusal{413, "the body is " + std::to_string(*length) + " bytes: at most " + std::to_string(bodyBytes_) +
                                " are taken"};
    }
    if (*length > 0 && !takesBody(request.method)) return Refusal{400, "a " + request.method + " carries no body"};
    // A missing Content-Type passes here, since many requests have no body. A route that reads one
    // asks again through jsonBody, where a missing type is a 415.
    if (request.has_header("Content-Type") && !isJsonMediaType(request.get_header_value("Content-Type"))) {
        return Refusal{415, "the body is JSON: send it with Content-Type: application/json"};
    }
    return std::nullopt;
}

namespace {

// A connection's socket as the library reads and writes it. Reads wait no
// later than the deadline of the request under way and hand out no more
// than its byte budget; then they fail, and the library gives up the request.
class LimitedSocketStream final : public httplib::Stream {
  public:
    LimitedSocketStream(socket_t sock, std::chrono::milliseconds writeTime) : sock_(sock), writeTime_(writeTime) {}

    // Waits up to `idle` for the first byte of the next request.
    bool awaitRequest(std::chrono::milliseconds idle) {
        deadline_ = Clock::now() + idle;
        // One recv may have brought in the start of the next request along with the last one.
        // Those bytes are no longer in the socket, so poll alone would wait for them in vain.
        return begin_ < end_ || waitFor(POLLIN, deadline_);
    }
    void beginRequest(Clock::time_point deadline, std::size_t budget) {
        // The budget is charged as bytes are handed out, not as they arrive, so bytes already
        // buffered for this request count against it and not against the one before.
        deadline_ = deadline;
        budget_ = budget;
    }

    bool is_readable() const override { return begin_ < end_ || waitFor(POLLIN, deadline_); }
    bool is_writable() const override { return waitFor(POLLOUT, Clock::now() + writeTime_); }

    ssize_t read(char *ptr, size_t size) override {
        if (budget_ == 0) return -1;
        if (begin_ == end_) {
            if (!waitFor(POLLIN, deadline_)) return -1;
            ssize_t received = 0;
            do {
                received = recv(sock_, buffer_.data(), buffer_.size(), 0);
            } while (received < 0 && errno == EINTR);
            // Zero (the client closed its side) and errors go to the library unchanged, and the
            // buffer stays empty.
            if (received <= 0) return received;
            begin_ = 0;
            end_ = static_cast<std::size_t>(received);
        }
        // The smallest of three bounds: with 8192 bytes asked for, 4096 buffered and 1000 left in
        // the budget, 1000 are copied. The other 3096 stay buffered, and the next read fails on
        // the empty budget.
        const std::size_t taken = std::min({size, end_ - begin_, budget_});
        std::memcpy(ptr, buffer_.data() + begin_, taken);
        begin_ += taken;
        budget_ -= taken;
        return static_cast<ssize_t>(taken);
    }

    ssize_t write(const char *ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t sent = 0;
        do {
            // MSG_NOSIGNAL makes a send to a client that has gone return an error; otherwise
            // SIGPIPE could end the whole process. Fewer bytes than asked may be sent, and that
            // count is returned.
            sent = send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { name(getpeername, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { name(getsockname, ip, port); }
    socket_t socket() const override { return sock_; }

  private:
    bool waitFor(short events, Clock::time_point deadline) const {
        for (;;) {
            // Rounding up keeps a rest of 0.4 ms as 1 ms. Cut down to 0 it would count as expired
            // before the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd entry{sock_, events, 0};
            // Waiting at most a second per turn keeps the value within poll's int. The loop then
            // works out the remaining time again, also after a signal.
            const int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
            // A hangup or a socket error ends the wait as well; the recv or send that follows
            // reports it.
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
        }
    }

    void name(int (*get)(int, sockaddr *, socklen_t *), std::string &ip, int &port) const {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        std::array<char, NI_MAXHOST> text{};
        std::array<char, NI_MAXSERV> service{};
        if (get(sock_, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
            getnameinfo(reinterpret_cast<sockaddr *>(&address), length, text.data(), text.size(), service.data(),
                        service.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
            // On failure ip and port keep what the caller had in them.
            return;
        }
        ip = text.data();
        const std::string_view digits(service.data());
        std::from_chars(digits.data(), digits.data() + digits.size(), port);
    }

    socket_t sock_;
    std::chrono::milliseconds writeTime_;
    Clock::time_point deadline_ = Clock::now();
    std::size_t budget_ = 0;
    std::array<char, 4096> buffer_{};
    std::size_t begin_ = 0, end_ = 0;
};

// What the guard found for the request under way on this thread's connection.
struct Connection {
    std::optional<Refusal> refusal;
    bool closeAfterAnswer = false;
};
// The handlers are registered once for the whole server and are not told which connection they
// serve. As one thread serves a connection from start to end, this pointer leads them to its
// record.
thread_local Connection *currentConnection = nullptr;

// Answers a refused request, whose connection then closes.
bool answerRefusal(httplib::Response &response) {
    if (currentConnection == nullptr || !currentConnection->refusal) return false;
    refuse(response, currentConnection->refusal->status, currentConnection->refusal->reason);
    response.set_header("Connection", "close");
    currentConnection->closeAfterAnswer = true;
    return true;
}

// Closes the socket once the answer is out. The client may still be sending
// a body that was refused: reading a little of it first keeps the close
// from resetting the connection before the client has read the answer.
void closeSocket(socket_t sock, bool unreadInput) {
    // Ending the sending side first lets the client see the end of the answer while its own bytes
    // are still being read.
    shutdown(sock, SHUT_WR);
    if (unreadInput) {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(200);
        std::array<char, 16384> sink{};
        // Reading stops at 1 MiB, after 200 ms, or once 50 ms pass without data, so a client that
        // keeps sending cannot hold the thread for long.
        for (std::size_t drained = 0; drained < 1024 * 1024 && Clock::now() < end;) {
            pollfd entry{sock, POLLIN, 0};
            if (poll(&entry, 1, 50) <= 0) break;
            const ssize_t received = recv(sock, sink.data(), sink.size(), 0);
            if (received <= 0) break;
            drained += static_cast<std::size_t>(received);
        }
    }
    close(sock);
}

}  // namespace

GuardedServer::GuardedServer(HttpLimits limits) : limits_(limits) {
    set_payload_max_length(limits_.bodyBytes);
    set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
        // The refusal is looked at before the admitted hook, so a refused request does not reach
        // it and cannot renew a controller's lease.
        if (answerRefusal(response)) return HandlerResponse::Handled;
        return admitted_ ? admitted_(request, response) : HandlerResponse::Unhandled;
    });
    // A client that waits for "100 Continue" before its body learns of a refusal instead.
    set_expect_100_continue_handler([](const httplib::Request &, httplib::Response &response) {
        return answerRefusal(response) ? response.status : 100;
    });
}

void GuardedServer::guard(const std::string &boundAddress, int port) {
    guard_.emplace(boundAddress, port, limits_.bodyBytes);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    LimitedSocketStream stream(sock, std::chrono::seconds(write_timeout_sec_));
    // This record lives on the stack and serves all requests of the connection; the thread-local
    // pointer to it is cleared before the function returns, as the thread goes on to other
    // connections.
    Connection connection;
    currentConnection = &connection;
    const auto prepare = [&](httplib::Request &request) {
        // A request with neither length nor chunks has no body: the library
        // would otherwise read one until the connection closes.
        if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
            request.set_header("Content-Length", "0");
        }
        connection.refusal = guard_ ? guard_->check(request) : Refusal{503, "the server is starting"};
    };
    bool served = false;
    // The library is told when the last permitted request is under way (left is 1), so that its
    // answer can announce the close.
    for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
        if (!stream.awaitRequest(limits_.idleTime)) break;
        // The clock starts after the first byte is there, so idle time is not charged to the
        // request. With the default limits the budget is 16 KiB + 64 KiB = 81920 bytes.
        stream.beginRequest(Clock::now() + limits_.requestTime, limits_.headerBytes + limits_.bodyBytes);
        bool closed = false;
        served = process_request(stream, left == 1, closed, prepare);
        if (!served || closed || connection.closeAfterAnswer) break;
    }
    currentConnection = nullptr;
    // Input is drained just after a refusal, the case in which a body may have been left unread.
    closeSocket(sock, connection.closeAfterAnswer);
    return served;
}

}  // namespace orvane::tool
