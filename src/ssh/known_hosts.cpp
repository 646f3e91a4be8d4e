#include "ssh/known_hosts.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace tessel::ssh {
namespace {

std::mutex store_mutex;

std::string home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string host_label(const std::string& host, std::uint16_t port) {
    return host + ":" + std::to_string(port);
}

}  // namespace

std::string known_hosts_path() {
    std::filesystem::path base;
    // The XDG rules ignore a relative value.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        base = xdg;
    else
        base = std::filesystem::path(home_dir()) / ".local" / "share";
    return (base / "com.quarnel.tessel" / "known_hosts").string();
}

Status check_server_key(ssh_session session, const std::string& host, std::uint16_t port) {
    const std::string path = known_hosts_path();
    std::lock_guard lock(store_mutex);
    switch (ssh_session_is_known_server(session)) {
        case SSH_KNOWN_HOSTS_OK:
            return {};
        case SSH_KNOWN_HOSTS_CHANGED:
        case SSH_KNOWN_HOSTS_OTHER:
            return fail("Host key verification failed: the host key of " + host_label(host, port) +
                        " has changed since it was recorded in " + path +
                        ". Refusing to connect; if the server was reinstalled, remove its line from that file.");
        case SSH_KNOWN_HOSTS_NOT_FOUND:
        case SSH_KNOWN_HOSTS_UNKNOWN:
            break;
        case SSH_KNOWN_HOSTS_ERROR:
        default:
            return fail("Could not check the host key of " + host_label(host, port) + " against " + path +
                        ": " + ssh_get_error(session));
    }
    std::error_code ec;
    const auto dir = std::filesystem::path(path).parent_path();
    if (std::filesystem::create_directories(dir, ec))
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    // A host that cannot be recorded would be unprotected next time: refuse rather than trust it.
    if (ec || ssh_session_update_known_hosts(session) != SSH_OK)
        return fail("Could not record the host key of " + host_label(host, port) + " in " + path + ": " +
                    (ec ? ec.message() : std::string(ssh_get_error(session))));
    return {};
}

}  // namespace tessel::ssh
