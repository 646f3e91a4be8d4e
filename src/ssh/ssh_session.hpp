#pragma once

namespace tessel::ssh {

// One live interactive SSH shell (filled in with the shell sessions).
class SshSession {
public:
    virtual ~SshSession() = default;
};

}  // namespace tessel::ssh
