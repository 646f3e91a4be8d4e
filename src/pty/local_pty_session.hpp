#pragma once

namespace tessel::pty {

// One open local terminal (filled in with the local terminals).
class LocalPtySession {
public:
    virtual ~LocalPtySession() = default;
};

}  // namespace tessel::pty
