// orvane serve: the camera behind a small JSON API and one page, over HTTP
// (cpp-httplib). One client controls acquisition at a time; every other
// client may watch. The camera itself is driven by one thread (CameraThread).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "orvane/camera/camera_session.h"
#include "orvane/cli/interrupt.h"
#include "orvane/commands/commands.h"
#include "orvane/serve/http_guards.h"
#include "orvane/serve/http_helpers.h"
#include "orvane/serve/server.h"

namespace orvane::tool {

namespace {

constexpr auto livePeriod = std::chrono::milliseconds(20);
constexpr std::size_t serverThreads = 128;

}  // namespace

int runServe(const ServeOptions &options) {
    if (!isLoopback(options.bind)) {
        std::fprintf(stderr,
                     "orvane serve: WARNING: listening on %s: anyone who can reach this computer on that network "
                     "can watch and control the camera\n",
                     options.bind.c_str());
    }
    std::error_code folderError;
    if (!std::filesystem::is_directory(options.outFolder, folderError)) {
        std::fprintf(stderr, "orvane serve: --out-dir %s is not a folder\n", options.outFolder.c_str());
        return exitUsage;
    }
    std::optional<CameraThread> camera;
    camera.emplace(options.camera, livePeriod);
    if (camera->openStatus() != STATUS_OK) return exitFailure;  // explained by the open
    Server server(options, *camera);
    if (server.start() != STATUS_OK) return exitFailure;

    GuardedServer http{HttpLimits{}};
    // A reply goes out at once: with Nagle's algorithm its last segment
    // waits for the client's delayed acknowledgement of the one before,
    // which holds live frames to about 30 per second.
    http.set_tcp_nodelay(true);
    // Each connection holds a thread of the pool, a slow one until its
    // request time runs out: room for a few pages and their polling beside
    // dozens of clients that trickle their requests. cpp-httplib takes
    // ownership of the raw pointer.
    http.new_task_queue = [] { return new httplib::ThreadPool(serverThreads); };
    server.routes(http);
    const int wanted = static_cast<int>(options.port);  // 0..65535
    const int port = wanted == 0 ? http.bind_to_any_port(options.bind)
                                 : (http.bind_to_port(options.bind, wanted) ? wanted : -1);
    if (port < 0) {
        std::fprintf(stderr, "orvane serve: cannot listen on %s port %u (in use, or not an address of this computer)\n",
                     options.bind.c_str(), options.port);
        return exitFailure;
    }
    http.guard(options.bind, port);
    const bool ipv6 = options.bind.find(':') != std::string::npos;
    std::printf("Serving the camera on http://%s%s%s:%d/ (Ctrl-C or POST /api/shutdown stops)\n", ipv6 ? "[" : "",
                options.bind.c_str(), ipv6 ? "]" : "", port);
    std::fflush(stdout);

    std::atomic<bool> serving = true;
    std::thread watcher([&] {
        while (serving && !interrupted() && !server.shutdownRequested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        http.stop();
    });
    http.listen_after_bind();
    serving = false;
    watcher.join();
    const bool wasInterrupted = interrupted();
    std::printf("orvane serve: %s; closing the camera\n", wasInterrupted ? "interrupted" : "shutdown requested");
    std::fflush(stdout);
    server.stopSnap();  // a long burst would otherwise hold the close back until it ends
    server.stopStream("the server closed");
    camera.reset();
    std::printf("orvane serve: the camera is closed\n");
    return wasInterrupted ? exitInterrupted : exitSuccess;
}

}  // namespace orvane::tool
