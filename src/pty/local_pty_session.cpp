#include "pty/local_pty_session.hpp"

namespace tessel::pty {

OpenLocalPty::~OpenLocalPty() {
    writer_.close();
    console_.close();
    end_and_reap(std::move(child_));
}

void OpenLocalPty::write(std::string_view data) { writer_.send(std::string(data)); }

}  // namespace tessel::pty
