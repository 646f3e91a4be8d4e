#pragma once
// A TCP proxy on loopback that holds every chunk for half the round-trip time in each
// direction before passing it on, so both directions together add the round trip. It does
// not cap bandwidth: chunks are read as they come and queued, so only the delay is added.
// Stands in for netem, which this kernel lacks.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessel::bench {

class DelayProxy {
public:
    // Listens on 127.0.0.1 (a free port) and forwards to target_port there.
    DelayProxy(std::uint16_t target_port, std::chrono::milliseconds round_trip);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    std::uint16_t port() const { return port_; }

private:
    void accept_loop();
    void serve(int client);

    std::uint16_t target_port_;
    std::chrono::microseconds one_way_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::vector<int> sockets_;
    std::atomic<bool> stopping_{false};
};

}  // namespace tessel::bench
