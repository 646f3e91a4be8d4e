#include "bridge/reply.hpp"

namespace tessel::bridge {

std::string internal_error_text(const std::string& command) {
    return "internal error in " + (command.empty() ? std::string("the command bridge") : command);
}

Reply::~Reply() {
    if (answered_.load()) return;
    // A destructor must not throw: an answer that cannot even be built is lost, as it would
    // have been without this.
    try {
        answer(false, Json(internal_error_text(command_)));
    } catch (...) {
    }
}

}  // namespace tessel::bridge
