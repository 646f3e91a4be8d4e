#pragma once
// A TCP relay on loopback between a test's client and a server.
//
// With a round trip, it holds every chunk for half of it in each direction before passing it
// on, so both directions together add the round trip. It does not cap bandwidth: chunks are
// read as they come and queued, so only the delay is added. Stands in for netem, which this
// kernel lacks.
//
// cut() cuts the line: from then on nothing more passes either way on the connections it
// carries, which stay open (no end of stream, no reset reaches either side) until the relay
// goes, and new connections are refused. What a pulled cable or a dead route looks like to a
// connection already open.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessel::test {

class TcpRelay {
public:
    // Listens on 127.0.0.1 (a free port) and relays each connection to target_port there.
    explicit TcpRelay(std::uint16_t target_port, std::chrono::milliseconds round_trip = {});
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    std::uint16_t port() const { return port_; }
    void cut();
    // How many connections it has relayed to the target.
    int connections() const { return connections_; }

private:
    void accept_loop();
    void serve(int client);

    std::uint16_t target_port_;
    std::chrono::microseconds one_way_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};      // written to stop or cut: wakes the acceptor
    int cut_wake_[2] = {-1, -1};  // written once on cut and never drained: wakes every reader
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<int> sockets_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> cut_{false};
    std::atomic<int> connections_{0};
};

}  // namespace tessel::test
