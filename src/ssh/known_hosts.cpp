/*
 * Checks a server's presented host key against the per-user known_hosts store, records it the
 * first time a host is seen, and orders the host-key algorithms so the server shows a type the
 * store already holds. check_server_key takes the key from the session, then reads the whole
 * store, looks up the host's name line by line and appends a line when nothing matched, all under
 * store_mutex. host_key_algorithms reads the same store under the same lock only to rank key
 * types. Both build the name with store_name, so a lookup and a record always use the same text.
 */
#include "ssh/known_hosts.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "ssh/tcp_connect.hpp"

namespace tessel::ssh {
namespace {

// Held across the read, lookup and append in check_server_key, so two connections meeting a new
// host at once cannot both miss and both append: the second sees the first one's line.
std::mutex store_mutex;

std::string home_dir() {
    // An empty HOME counts as unset and falls back to the password database; with neither, the
    // root directory is used.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// Only for messages; unlike store_name it always shows the port, as in host:22.
std::string host_label(const std::string& host, std::uint16_t port) {
    return host + ":" + std::to_string(port);
}

// How OpenSSH names a host in known_hosts: the bare host for port 22, "[host]:port" otherwise.
std::string store_name(const std::string& host, std::uint16_t port) {
    // Port 2222 gives "[h]:2222" for host h, while port 22 gives plain "h".
    return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

struct PresentedKey {
    std::string type;
    std::string base64;
};

// Fails when the session has no server key or the key cannot be exported. The unique_ptr frees the
// libssh key on every return, and the base64 text is copied into a std::string before its buffer
// is freed.
Result<PresentedKey> presented_key(ssh_session session) {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK || !raw) {
        const char* err = ssh_get_error(session);
        return fail(std::string("Could not read the server's host key: ") + (err ? err : ""));
    }
    std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> key(raw, &ssh_key_free);
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &b64) != SSH_OK || !b64)
        return fail("Could not read the server's host key");
    PresentedKey out{ssh_key_type_to_char(ssh_key_type(key.get())), b64};
    ssh_string_free_char(b64);
    return out;
}

// The whole store; a store that does not exist yet is empty. Anything else that keeps it from
// being read is an error: a store taken as empty would accept a changed key as new.
Result<std::string> read_store(const std::string& path) {
    // Not blocking: a named pipe in its place must not hold the connection.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // A missing store is taken as empty, so the first host gets recorded; any other failure to
    // open, such as a denied permission, is an error.
    if (!fd) {
        if (errno == ENOENT) return std::string();
        return fail(os_error_text(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
    // Checked on the opened descriptor, so the file tested is the one that is read; a directory or
    // a pipe in its place fails.
    if (!S_ISREG(st.st_mode)) return fail("it is not a regular file");
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        // An interrupted read is tried again; only end of file (a read of 0) ends the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error_text(errno));
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

enum class Lookup { NotFound, Same, Changed };

// A line is skipped unless it has three fields and its host field does not start with '#'. The
// host field is split on commas and each name is compared whole, so hashed or wildcard entries
// never match. An exact type and base64 match returns Same at once. Any other key for the name
// leaves Changed, which only a later Same line overrides.
Lookup look_up(const std::string& store, const std::string& name, const PresentedKey& key) {
    Lookup found = Lookup::NotFound;
    std::istringstream lines(store);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string hosts, type, base64;
        if (!(fields >> hosts >> type >> base64) || hosts.front() == '#') continue;
        bool listed = false;
        std::istringstream names(hosts);
        for (std::string one; std::getline(names, one, ',');) listed = listed || one == name;
        if (!listed) continue;
        if (type == key.type && base64 == key.base64) return Lookup::Same;
        found = Lookup::Changed;  // another key, or a key of another type
    }
    return found;
}

// Makes the store's directory when it is missing and limits a new one to its owner; an error from
// either call fails the append. A new file is created with mode 0600. When the store read earlier
// did not end in a newline, one is written first, so the entry starts its own line.
Status append_entry(const std::string& path, const std::string& store, const std::string& line) {
    std::error_code ec;
    const auto dir = std::filesystem::path(path).parent_path();
    if (std::filesystem::create_directories(dir, ec))
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    if (ec) return fail(ec.message());
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return fail(os_error_text(errno));
    const std::string text = (!store.empty() && store.back() != '\n' ? "\n" : "") + line + "\n";
    std::size_t done = 0;
    // write may take only part of the text; the loop goes on from the first unwritten byte and
    // tries again on EINTR.
    while (done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error_text(errno));
        done += static_cast<std::size_t>(n);
    }
    // A failure reported at close fails the record as well.
    if (fd.close() != 0) return fail(os_error_text(errno));
    return {};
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

// With a recorded ssh-rsa line followed by an ssh-ed25519 line for the name, the result starts
// rsa-sha2-512,rsa-sha2-256,ssh-ed25519 and then lists the remaining defaults in their own order;
// add drops repeats and names outside the defaults.
std::string host_key_algorithms(const std::string& host, std::uint16_t port) {
    std::vector<std::string> defaults;
    {
        std::istringstream names(kDefaultHostKeyAlgorithms);
        for (std::string one; std::getline(names, one, ',');) defaults.push_back(one);
    }
    std::vector<std::string> order;
    const auto add = [&](const std::string& name) {
        if (std::find(defaults.begin(), defaults.end(), name) != defaults.end() &&
            std::find(order.begin(), order.end(), name) == order.end())
            order.push_back(name);
    };
    std::string store;
    {
        std::lock_guard lock(store_mutex);
        // A read failure is ignored here: the store stays empty and only the defaults are offered.
        if (auto read = read_store(known_hosts_path()); read.ok()) store = std::move(*read);
    }
    const std::string name = store_name(host, port);
    std::istringstream lines(store);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string hosts, type;
        // Two fields are enough here, unlike in look_up, because the key itself is not compared.
        if (!(fields >> hosts >> type) || hosts.front() == '#') continue;
        bool listed = false;
        std::istringstream names(hosts);
        for (std::string one; std::getline(names, one, ',');) listed = listed || one == name;
        if (!listed) continue;
        if (type == "ssh-rsa") {
            add("rsa-sha2-512");
            add("rsa-sha2-256");
        } else {
            add(type);
        }
    }
    for (const auto& one : defaults) add(one);
    std::string out;
    for (const auto& one : order) out += (out.empty() ? "" : ",") + one;
    return out;
}

// The key is taken before the lock; the read, the lookup and the append then run under one hold of
// store_mutex, so the decision rests on the store as it is when written.
Status check_server_key(ssh_session session, const std::string& host, std::uint16_t port) {
    const std::string path = known_hosts_path();
    TRY_ASSIGN(const PresentedKey key, presented_key(session));
    const std::string name = store_name(host, port);
    std::lock_guard lock(store_mutex);
    auto store = read_store(path);
    if (!store.ok())
        return fail("Could not check the host key of " + host_label(host, port) + " against " + path + ": " +
                    store.error());
    switch (look_up(*store, name, key)) {
        case Lookup::Same: return {};
        case Lookup::Changed:
            return fail("Host key verification failed: the host key of " + host_label(host, port) +
                        " has changed since it was recorded in " + path +
                        ". Refusing to connect; if the server was reinstalled, remove its line from that file.");
        case Lookup::NotFound: break;
    }
    // A host that cannot be recorded would be unprotected next time: refuse rather than trust it.
    if (auto added = append_entry(path, *store, name + " " + key.type + " " + key.base64); !added.ok())
        return fail("Could not record the host key of " + host_label(host, port) + " in " + path + ": " +
                    added.error());
    // Reached both for a key already recorded and for a host recorded just now.
    return {};
}

}  // namespace tessel::ssh
