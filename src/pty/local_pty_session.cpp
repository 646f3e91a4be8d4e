#include "pty/local_pty_session.hpp"

#include <sys/ioctl.h>

namespace tessel::pty {

void PseudoConsole::resize(TerminalSize size) {
    if (!master_) return;
    winsize ws{};
    ws.ws_col = size.cols;
    ws.ws_row = size.rows;
    // Never blocks; a hung-up terminal refuses it and has nobody left to tell.
    (void)::ioctl(master_.get(), TIOCSWINSZ, &ws);
}

OpenLocalPty::~OpenLocalPty() {
    writer_.close();
    console_.close();
    end_and_reap(std::move(child_));
}

void OpenLocalPty::write(std::string_view data) { writer_.send(std::string(data)); }

}  // namespace tessel::pty
