#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "child_transport.hpp"
#include "sftp/session.hpp"
#include "support/temp_dir.hpp"

namespace tessel::sftp::testing {

using test::TempDir;

inline std::string read_local(const std::string& path) { return test::read_bytes(path); }
inline void write_local(const std::string& path, const std::string& bytes) { test::write_bytes(path, bytes); }

// The temporary file a copy to `target` writes beside it until the copy is whole (its folder's
// one file named "." + the target's name + ".tessel-..."), or "" when there is none.
inline std::string temporary_beside(const std::string& target) {
    const std::filesystem::path t(target);
    const std::string prefix = "." + t.filename().string() + ".tessel-";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(t.parent_path(), ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) return e.path().string();
    return "";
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
