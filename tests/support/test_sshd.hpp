#pragma once
// The real OpenSSH server the tests talk to.
//
// In tests/<area>/CMakeLists.txt:
//     tessel_add_test(ssh_test SOURCES ... LIBS tessel_ssh tessel_test_sshd FIXTURES sshd)
// CTest then runs tests/fixtures/sshd/start.sh before the first such test (a private sshd on a
// free 127.0.0.1 port, user "tesseltest" with a password, LogLevel VERBOSE) and stop.sh after
// the last one. In a test:
//
//     #include "support/test_sshd.hpp"
//     using namespace tessel::test;
//     ScopedDataHome data_home;               // private XDG_DATA_HOME, so a private known_hosts
//     const SshdInfo& s = test_sshd();        // s.host, s.port, s.user, s.password, s.log() ...
//     ExtraSshd pk({"PasswordAuthentication no"});             // a server of the test's own:
//     ExtraSshd fake({"Subsystem sftp /path/to/fake-server"}); // each line replaces the default
//                                                              // line(s) of its keyword
//     wait_until([&] { return pk.info().connection_pids().empty(); });
//
// test_sshd() throws when no fixture server is running (a test binary started by hand, or a
// test declared without `FIXTURES sshd`), so such a test fails and says why. To run a binary
// by hand:  tests/fixtures/sshd/start.sh /tmp/s && TESSEL_SSHD_ENV=/tmp/s/sshd.env ./ssh_test
// and afterwards tests/fixtures/sshd/stop.sh /tmp/s (`ctest -N -V -R sshd_peers` shows the
// command that copies the programs the test user runs, for a test that needs them).
//
// All servers share one host key unless ExtraSshd::Options::fresh_host_key is set, so a port
// reused by a later run never looks like a changed host to anyone's known_hosts.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

#ifndef TESSEL_SSHD_ENV_FILE
#error "link the test with tessel_test_sshd (tests/fixtures/CMakeLists.txt)"
#endif

namespace tessel::test {

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    return out + "'";
}

// A path as one word of an sshd_config line: the build folder's path may hold spaces.
inline std::string sshd_config_word(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// The copy of a program of the build that the fixture made for the test user (see
// tests/fixtures/sshd/peers.sh and tests/fixtures/CMakeLists.txt). Whatever a test sshd runs as
// that user, a Subsystem line's program among it, is named by its copy: the build folder may be
// closed to that user, and a Subsystem line cannot hold a path with a space.
// Throws, before any server is asked to run it, when the copy is not there.
inline std::string peer_program(const std::string& name) {
    const std::string path = std::string(TESSEL_TEST_PEERS_DIR) + "/" + name;
    if (::access(path.c_str(), X_OK) != 0)
        throw std::runtime_error("no " + path + ": the `sshd` fixture's sshd_peers step copies it there (run the "
                                 "test through ctest, or run the command `ctest -N -V -R sshd_peers` shows)");
    return path;
}

inline std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a shell command prints on its standard output ("" when it cannot be run).
inline std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Polls pred until it holds or the timeout passes; returns the last answer.
inline bool wait_until(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Live processes whose parent is ppid (zombies left out).
inline std::vector<pid_t> child_pids(pid_t ppid) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_text_file(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ppid && state != 'Z') out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
}

struct SshdInfo {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    pid_t pid = 0;
    std::string log_path;
    std::string config_path;
    std::string state_dir;
    std::string host_key_path;  // the server's public host key, OpenSSH one-line format
    std::string home;           // the test user's home folder
    std::string scratch;        // a folder owned by the test user, private to this server

    // Everything the server has logged so far (LogLevel VERBOSE).
    std::string log() const { return read_text_file(log_path); }

    // One per client connection the server is serving (its per-connection processes).
    std::vector<pid_t> connection_pids() const { return child_pids(pid); }

    bool running() const {
        if (pid <= 0 || ::kill(pid, 0) != 0) return false;
        return read_text_file("/proc/" + std::to_string(pid) + "/cmdline").find(config_path) !=
               std::string::npos;
    }
};

// Every process serving the server's connections: the privileged monitors, the users' sessions
// holding the sockets, and what those run (sftp-server, shells).
inline std::vector<pid_t> serving_pids(const SshdInfo& s) {
    std::vector<pid_t> serving = s.connection_pids();
    for (std::size_t i = 0; i < serving.size(); ++i)
        for (pid_t child : child_pids(serving[i])) serving.push_back(child);
    return serving;
}

// True once pid has exited: a killed process closes its sockets as it exits, before it is reaped.
inline bool exited(pid_t pid) {
    const std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0;
}

// Reads an env file written by start.sh; throws when it is missing or its server is not running.
inline SshdInfo load_sshd_env(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error(
            "the test sshd is not running (no " + path +
            "): run this test through ctest, which starts the `sshd` fixture, or start one with "
            "tests/fixtures/sshd/start.sh and point TESSEL_SSHD_ENV at its env file");
    std::map<std::string, std::string> kv;
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    auto get = [&](const char* key) {
        auto it = kv.find(key);
        if (it == kv.end()) throw std::runtime_error(path + " lacks " + key);
        return it->second;
    };
    SshdInfo s;
    s.host = get("TESSEL_SSHD_HOST");
    s.port = static_cast<std::uint16_t>(std::stoi(get("TESSEL_SSHD_PORT")));
    s.user = get("TESSEL_SSHD_USER");
    s.password = get("TESSEL_SSHD_PASSWORD");
    s.pid = static_cast<pid_t>(std::stoi(get("TESSEL_SSHD_PID")));
    s.log_path = get("TESSEL_SSHD_LOG");
    s.config_path = get("TESSEL_SSHD_CONFIG");
    s.state_dir = get("TESSEL_SSHD_STATE");
    s.host_key_path = get("TESSEL_SSHD_HOST_KEY");
    s.home = get("TESSEL_SSHD_HOME");
    s.scratch = get("TESSEL_SSHD_SCRATCH");
    if (!s.running())
        throw std::runtime_error("the test sshd of " + path + " (pid " + std::to_string(s.pid) +
                                 ") is not running any more");
    return s;
}

// The server of the CTest fixture `sshd`.
inline const SshdInfo& test_sshd() {
    static const SshdInfo info = [] {
        const char* env = std::getenv("TESSEL_SSHD_ENV");
        return load_sshd_env(env && *env ? env : TESSEL_SSHD_ENV_FILE);
    }();
    return info;
}

// A folder under the build tree that is removed with this object.
class ScopedTempDir : public TempDir {
public:
    explicit ScopedTempDir(const std::string& prefix = "tmp") : TempDir(prefix, TESSEL_TEST_TMP_DIR) {}
};

// Points XDG_DATA_HOME at a fresh folder for the object's life, so the program's data (the
// known_hosts store among it) starts empty and is private to the test. Set it before starting
// threads that read the environment.
class ScopedDataHome {
public:
    ScopedDataHome() : dir_("data-home") {
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
        ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    }
    ~ScopedDataHome() {
        if (old_)
            ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    ScopedDataHome(const ScopedDataHome&) = delete;
    ScopedDataHome& operator=(const ScopedDataHome&) = delete;
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    ScopedTempDir dir_;
    std::optional<std::string> old_;
};

// An sshd of the test's own, started with the fixture's config where each given line replaces
// the default line(s) of its keyword ("Subsystem" is keyed by subsystem name). Stopped (with
// the connections it still serves) when the object goes.
class ExtraSshd {
public:
    struct Options {
        std::uint16_t port = 0;       // 0: a free port
        bool fresh_host_key = false;  // a host key of its own instead of the shared one
    };

    explicit ExtraSshd(const std::vector<std::string>& config_lines = {}) : ExtraSshd(config_lines, Options{}) {}
    ExtraSshd(const std::vector<std::string>& config_lines, Options options) : dir_("extra-sshd") {
        const auto extra = dir_.path() / "extra.conf";
        {
            std::ofstream out(extra);
            for (const auto& line : config_lines) out << line << "\n";
        }
        const auto state = dir_.path() / "state";
        const auto env_file = dir_.path() / "sshd.env";
        const auto output = dir_.path() / "start.out";
        std::string cmd = "TESSEL_SSHD_EXTRA_CONFIG=" + shell_quote(extra.string());
        if (options.port) cmd += " TESSEL_SSHD_PORT=" + std::to_string(options.port);
        if (options.fresh_host_key) cmd += " TESSEL_SSHD_FRESH_KEY=1";
        cmd += " " + shell_quote(std::string(TESSEL_SSHD_SCRIPTS_DIR) + "/start.sh") + " " +
               shell_quote(state.string()) + " " + shell_quote(env_file.string()) + " >" +
               shell_quote(output.string()) + " 2>&1";
        state_ = state.string();
        if (std::system(cmd.c_str()) != 0)
            throw std::runtime_error("extra sshd did not start: " + read_text_file(output));
        started_ = true;
        info_ = load_sshd_env(env_file.string());
    }
    ~ExtraSshd() { stop(); }
    ExtraSshd(const ExtraSshd&) = delete;
    ExtraSshd& operator=(const ExtraSshd&) = delete;

    const SshdInfo& info() const { return info_; }

    // Stops the server and every connection it serves; waits until its listener has gone.
    void stop() {
        if (!started_) return;
        started_ = false;
        const std::string cmd = shell_quote(std::string(TESSEL_SSHD_SCRIPTS_DIR) + "/stop.sh") +
                                " " + shell_quote(state_) + " >/dev/null 2>&1";
        (void)std::system(cmd.c_str());
    }

private:
    ScopedTempDir dir_;
    std::string state_;
    bool started_ = false;
    SshdInfo info_;
};

}  // namespace tessel::test
