#pragma once
// The two clients the benchmark compares: tessel's commands, called through the program's own
// command table and dispatcher just as the page calls them, and OpenSSH's ssh and sftp, given
// the password through SSH_ASKPASS (kept in the child's environment, never in a file).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "bridge/command.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tessel::bench {

struct Timed {
    double seconds = 0;
    Json answer;  // tessel: the command's answer; OpenSSH: its standard output as text
};

class TesselClient {
public:
    TesselClient();
    // Runs one command to its answer; the error text on failure.
    Result<Timed> run(const std::string& command, Json args);
    // The connections its commands keep.
    ssh::ConnectionPool& pool() { return state_.pool; }

private:
    AppState state_;
    bridge::CommandTable table_;
};

struct Server {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::string user, password;

    Json args(Json extra = Json::object()) const;  // the server keys plus extra
};

// A path as one word of an sftp batch line or an ssh -o option: both of OpenSSH's parsers split
// on spaces outside double quotes, and the build folder's path may hold spaces.
std::string openssh_word(const std::string& path);

class OpenSshClient {
public:
    // work: a private folder for its known_hosts, batch files and captured output.
    OpenSshClient(std::filesystem::path work, Server server) : work_(std::move(work)), server_(std::move(server)) {}

    // ssh user@host <remote_args...>; ssh_options go before the destination.
    Result<Timed> ssh(const std::vector<std::string>& remote_args, const std::vector<std::string>& ssh_options = {},
                      std::uint16_t port = 0);
    // sftp -b with the given batch lines; port 0 is the server's own.
    Result<Timed> sftp(const std::vector<std::string>& batch, std::uint16_t port = 0);

private:
    Result<Timed> spawn_timed(std::vector<std::string> args, bool keep_output);
    std::vector<std::string> common_options(std::uint16_t port, const char* port_flag) const;

    std::filesystem::path work_;
    Server server_;
};

// Runs a local program with its output to a file; seconds taken, or why it failed.
Result<double> run_local(const std::vector<std::string>& args, const std::filesystem::path& output);

}  // namespace tessel::bench
