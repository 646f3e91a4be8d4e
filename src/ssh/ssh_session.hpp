#pragma once
// One live interactive SSH shell, as kept in the shells' registry (SshSessions): the sending end of its
// input queue and the client of its connection. The channel itself belongs to the shell's pump.
// Releasing a session closes the queue first (the pump then ends and lets the channel go) and
// lets the client go second; neither waits on the network.

#include <memory>
#include <string>
#include <utility>

#include "core/input_queue.hpp"
#include "core/session_map.hpp"
#include "core/terminal_size.hpp"
#include "ssh/ssh_client.hpp"

namespace tessel::ssh {

class SshSession {
public:
    SshSession(InputSender input, std::shared_ptr<SizeMailbox> sizes, SshClient client)
        : input_(std::move(input)), sizes_(std::move(sizes)), client_(std::move(client)) {}
    ~SshSession() { input_.close(); }  // before client_, which goes with the members
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    // Queues keystrokes for the pump; silently dropped once the pump has ended.
    void send_input(std::string data) { input_.send(std::move(data)); }
    // Hands the tab's new size to the pump, which tells the server; the latest one wins.
    void resize(TerminalSize size) { sizes_->post(size); }

private:
    InputSender input_;
    std::shared_ptr<SizeMailbox> sizes_;
    SshClient client_;
};

// The live shells by session id, handed to the shell commands when they are registered.
using SshSessions = SessionMap<SshSession>;

}  // namespace tessel::ssh
