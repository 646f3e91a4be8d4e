#pragma once
// A TCP relay on loopback that can cut the line: after cut() nothing more passes either way on
// the connections it carries, which stay open (no end of stream, no reset reaches either
// side), and new connections are refused. What a pulled cable or a dead route looks like to
// a connection already open.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tessel::test {

class CutProxy {
public:
    // Listens on a free 127.0.0.1 port and relays each connection to target_port there.
    explicit CutProxy(std::uint16_t target_port);
    ~CutProxy();
    CutProxy(const CutProxy&) = delete;
    CutProxy& operator=(const CutProxy&) = delete;

    std::uint16_t port() const { return port_; }
    void cut();
    int connections() const { return connections_; }

private:
    void run();

    std::uint16_t target_port_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> cut_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    struct Pair {
        int client, server;
        bool client_ended = false, server_ended = false;  // that side sent its end of stream
    };
    std::vector<Pair> pairs_;  // touched by run() only
    std::thread thread_;
};

}  // namespace tessel::test
