#pragma once
// A folder for one test inside the test server's scratch folder, owned by the test user so
// the server (running as that user) can work in it; removed with everything in it. The
// server is on this machine, so the test looks at results directly on disk.

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/test_sshd.hpp"

namespace tessel::sftp::testing {

class RemoteScratch {
public:
    explicit RemoteScratch(const test::SshdInfo& server) : user_(server.user) {
        std::string templ = server.scratch + "/t-XXXXXX";
        if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp in " + server.scratch);
        path_ = templ;
        give(path_);
    }
    ~RemoteScratch() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    RemoteScratch(const RemoteScratch&) = delete;
    RemoteScratch& operator=(const RemoteScratch&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Hands a file or folder made by the test over to the test user.
    void give(const std::string& path) const {
        const passwd* pw = ::getpwnam(user_.c_str());
        if (!pw || ::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            throw std::runtime_error("chown " + path);
    }

private:
    std::string user_;
    std::string path_;
};

}  // namespace tessel::sftp::testing
