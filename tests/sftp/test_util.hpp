#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "child_transport.hpp"
#include "sftp/session.hpp"

namespace tessel::sftp::testing {

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tessel-sftp-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string read_local(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_local(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

inline Result<std::unique_ptr<Session>> start_child(const std::vector<std::string>& argv,
                                                    const std::string& cwd = {},
                                                    SessionOptions options = {}) {
    auto transport = ChildTransport::spawn(argv, cwd);
    if (!transport) return fail("could not start " + argv[0]);
    return Session::start(std::move(transport), options);
}

// OpenSSH's own sftp-server working in dir, so relative paths land there.
inline Result<std::unique_ptr<Session>> start_openssh(const std::string& dir, SessionOptions options = {}) {
    return start_child({OPENSSH_SFTP_SERVER}, dir, options);
}

inline Result<std::unique_ptr<Session>> start_fake(const std::string& scenario, SessionOptions options = {}) {
    return start_child({FAKE_SFTP_SERVER, scenario}, {}, options);
}

}  // namespace tessel::sftp::testing
