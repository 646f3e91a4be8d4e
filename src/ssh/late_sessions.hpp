#pragma once
// A close_ssh that arrives while the connect_ssh of the same session is still connecting finds
// nothing to remove; left alone, the shell registered afterwards would run with no tab to close
// it. So a close cancels every connect of its session id that is under way: such a connect
// registers nothing when it finishes, and its shell and connection are released at once.
// Connects for one id that overlap without a close keep the usual rule: each replaces the one
// registered before it.

#include <cstdint>
#include <functional>
#include <string>

#include "ssh/ssh_session.hpp"

namespace tessel::ssh {

class PendingShells {
public:
    struct Ticket {
        std::string key;
        std::uint64_t epoch;
    };

    static PendingShells& instance();

    Ticket begin(const SshSessions& sessions, const std::string& session_id);
    // Runs register_session (under this registry's lock) unless a close for the id came after
    // begin; answers whether it ran.
    bool finish(const Ticket& ticket, const std::function<void()>& register_session);
    // The connect failed: nothing to register.
    void abandon(const Ticket& ticket);
    // Runs remove_session under the lock and cancels the connects under way for the id.
    void close(const SshSessions& sessions, const std::string& session_id, const std::function<void()>& remove_session);
};

}  // namespace tessel::ssh
