// A scripted SFTP server for what a real one won't do: run with one scenario name, on
// stdin/stdout, either as a child over pipes or as the sftp subsystem of a test sshd.
//
// Files it serves: a path "pattern:N" opens an N-byte file whose byte i is pattern_byte(i);
// written files are kept in memory by path for the life of the process. A STAT of the path
// "open-handles" answers the count of handles it holds open (files and directories) as the size.
// The scenario "many:N" lists N entries n0000001 ... in batches of 100, as OpenSSH's server does;
// "many:N:L" pads each name with "x" to L bytes.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pattern.hpp"
#include "sftp/packet.hpp"
#include "sftp/protocol.hpp"

using namespace tessel::sftp;

namespace {

std::string scenario;

// Fills buf with exactly n bytes from stdin, retrying reads that are cut short or interrupted by a
// signal. It returns false on end of input or a read error, which callers take as the client
// having gone. An n of zero returns true at once.
bool read_exact(void* buf, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(buf);
    while (n > 0) {
        ssize_t r = ::read(0, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Unlike read_exact, a failed or zero-byte write ends the process with status 1, since no later
// answer could reach the client.
void write_exact(const void* buf, std::size_t n) {
    auto* p = static_cast<const std::uint8_t*>(buf);
    while (n > 0) {
        ssize_t r = ::write(1, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) _exit(1);
        p += r;
        n -= static_cast<std::size_t>(r);
    }
}

void send(PacketWriter& w) {
    const Bytes& b = w.finish();
    write_exact(b.data(), b.size());
}

// Reads one framed packet: a 4-byte big-endian body length, then that many bytes of body (type
// byte, id, fields). For example, the prefix 00 00 00 09 reads a 9-byte body. It returns nullopt
// on end of input or on a body over 1 MiB, and either one ends main's loop.
std::optional<Bytes> read_packet() {
    std::uint8_t len[4];
    if (!read_exact(len, 4)) return std::nullopt;
    std::uint32_t n = (std::uint32_t{len[0]} << 24) | (std::uint32_t{len[1]} << 16) |
                      (std::uint32_t{len[2]} << 8) | len[3];
    if (n > 1024 * 1024) return std::nullopt;
    Bytes body(n);
    if (!read_exact(body.data(), n)) return std::nullopt;
    return body;
}

// Polls stdin with a zero timeout, so it answers at once whether at least one more byte is already
// waiting. The "reorder" scenario uses it to gather the READs a client has sent ahead.
bool more_input_waiting() {
    pollfd p{0, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// The fields go in the order id, code, message, then the language tag "en".
void reply_status(std::uint32_t id, std::uint32_t code, const std::string& message) {
    PacketWriter w(fxp::status);
    w.u32(id).u32(code).string(message).string("en");
    send(w);
}

void handle(std::uint32_t id, const std::string& h) {
    PacketWriter w(fxp::handle);
    w.u32(id).string(h);
    send(w);
}

// A permission or size left empty is sent without its attribute flag, so the client sees that
// attribute as absent rather than as zero.
struct Entry {
    std::string name;
    std::optional<std::uint32_t> permissions;
    std::optional<std::uint64_t> size;
};

// Each entry gets a made-up long listing line ending in its name, then a flags word followed only
// by the attributes that are set: size first, then permissions.
void name_reply(std::uint32_t id, const std::vector<Entry>& entries) {
    PacketWriter w(fxp::name);
    w.u32(id).u32(static_cast<std::uint32_t>(entries.size()));
    for (const auto& e : entries) {
        w.string(e.name).string("-rw-r--r-- 1 fake fake " + e.name);
        // For example, "c-no-size" has permissions only, so its flags hold just the permissions
        // bit and only the 32-bit mode follows.
        std::uint32_t flags = (e.size ? attr_flag::size : 0) | (e.permissions ? attr_flag::permissions : 0);
        w.u32(flags);
        if (e.size) w.u64(*e.size);
        if (e.permissions) w.u32(*e.permissions);
    }
    send(w);
}

// The three batches a listing of any directory gets, in the order they are sent.
const std::vector<std::vector<Entry>> kBatches = {
    {{".", 040755, 4096}, {"a-dir", 040755, 4096}, {"a-file", 0100644, 10}},
    {{"b-link-to-dir", 0120777, 7}, {"..", 040755, 4096}, {"b-no-permissions", std::nullopt, 5}},
    {{"c-no-size", 0100600, std::nullopt}, {"c-\xff-bad-utf8", 0100644, 1}},
};

// What an OPEN handle refers to: a path in files, or, for a "pattern:N" path, generated bytes that
// are never stored.
struct OpenFile {
    std::string path;
    bool pattern = false;
    std::uint64_t pattern_size = 0;
};

std::map<std::string, std::string> files;  // written files, by path
// File handles ("fileN") and directory handles ("dirN") draw on one counter, so handle names never
// repeat within a run. CLOSE erases a name from both containers.
std::map<std::string, OpenFile> handles;
std::set<std::string> open_dirs;
int next_handle = 0;
// Counts every WRITE, refused ones included, so "write-refused" fails exactly the third.
int writes_seen = 0;
// Position in the current listing, shared by all directory handles. Reaching EOF resets it to 0 so
// that the next listing starts again.
int batches_sent = 0;
int transfer_requests = 0;
// Once set, every later request goes unanswered.
bool stalled = false;
// "silent", "stall": a file made when it first leaves a request unanswered, so that a test can
// time the client's answer from the server's silence rather than from its own start.
std::string stall_marker;
// Creates the marker file at most once, at the first request left unanswered. It does nothing when
// no marker path was given, and a failed fopen is ignored.
void mark_silence() {
    static bool marked = false;
    if (marked || stall_marker.empty()) return;
    marked = true;
    if (std::FILE* f = std::fopen(stall_marker.c_str(), "w")) std::fclose(f);
}
// Zero means no limit, so READs and WRITEs of any length are served until a "limits" query sets
// these.
std::uint64_t limit_read = 0, limit_write = 0;

struct PendingRead {
    std::uint32_t id;
    std::string handle;
    std::uint64_t offset;
    std::uint32_t length;
};

// A read is cut to what remains of the file. For example, length 100 at offset 8 of a 10-byte file
// returns 2 bytes. An offset at or past the end gets EOF rather than empty data.
void answer_read(const PendingRead& r) {
    auto it = handles.find(r.handle);
    if (it == handles.end()) return reply_status(r.id, status::failure, "bad handle");
    // A read over the announced maximum is refused outright rather than shortened.
    if (limit_read && r.length > limit_read) return reply_status(r.id, status::bad_message, "read too long");
    const OpenFile& f = it->second;
    std::uint64_t size = f.pattern ? f.pattern_size : files[f.path].size();
    if (r.offset >= size) return reply_status(r.id, status::eof, "End of file");
    std::uint64_t n = std::min<std::uint64_t>(r.length, size - r.offset);
    // Caps each answer at 1000 plus the offset modulo 777, so the sizes vary with the offset:
    // offset 0 gets at most 1000 bytes, offset 1000 at most 1223.
    if (scenario == "short-reads") n = std::min<std::uint64_t>(n, 1000 + r.offset % 777);
    std::string data(n, '\0');
    for (std::uint64_t i = 0; i < n; ++i)
        data[i] = static_cast<char>(f.pattern ? pattern_byte(r.offset + i) : files[f.path][r.offset + i]);
    PacketWriter w(fxp::data);
    w.u32(r.id).string(data);
    send(w);
}

// The scenario checks run before the type switch, so a misbehaving scenario overrides requests of
// every type.
void serve(const Bytes& packet) {
    PacketReader r(packet);
    std::uint8_t type = r.u8();
    std::uint32_t id = r.u32();

    // Nothing is answered, the request that set stalled included.
    if (scenario == "silent" || stalled) return mark_silence();
    // Serves the first READs or WRITEs of a transfer, then never answers again.
    if (scenario == "stall" && (type == fxp::read || type == fxp::write) && ++transfer_requests > 20) {
        stalled = true;
        return mark_silence();
    }
    // Sends a length prefix of the largest 32-bit value followed by only a type byte. The request
    // itself gets no answer.
    if (scenario == "huge-packet") {
        const std::uint8_t huge[] = {0xff, 0xff, 0xff, 0xff, fxp::status};
        write_exact(huge, sizeof huge);
        return;
    }
    // Announces a 100-byte body, sends four bytes of it, then exits so the stream ends mid-packet.
    if (scenario == "truncated") {
        const std::uint8_t cut[] = {0, 0, 0, 100, fxp::status, 0, 0, 0};
        write_exact(cut, sizeof cut);
        _exit(0);
    }
    // Answers OK to an id the client never sent, leaving the real request unanswered.
    if (scenario == "unknown-id") return reply_status(id + 1000, status::ok, "");

    switch (type) {
        case fxp::opendir: {
            // The path is read but not used: every directory lists the same entries.
            std::string path(r.string());
            if (scenario == "lying-name") return handle(id, "lying");
            const std::string h = "dir" + std::to_string(next_handle++);
            open_dirs.insert(h);
            return handle(id, h);
        }
        case fxp::readdir: {
            std::string h(r.string());
            if (h == "lying") {
                // A NAME claiming a billion entries in a few bytes.
                PacketWriter w(fxp::name);
                // The count promises far more entries than the packet holds: one name string
                // follows, then nothing.
                w.u32(id).u32(1'000'000'000).string("x");
                return send(w);
            }
            // The first READDIR gets every hostile name in one batch. The next gets EOF, and the
            // counter is reset for another listing.
            if (scenario == "hostile-names" && batches_sent++ == 0)
                return name_reply(id, {{"../../escaped", 0100644, 1},
                                       {"/etc/passwd", 0100644, 2},
                                       {"sub/inner", 0100644, 3},
                                       {"dir/", 040755, 4},
                                       {"", 0100644, 5},
                                       {std::string("nul\0cut", 7), 0100644, 6},
                                       {"..", 040755, 7},
                                       {"...", 0100644, 8},
                                       {"back\\slash", 0100644, 9}});
            if (scenario == "hostile-names") {
                batches_sent = 0;
                return reply_status(id, status::eof, "End of directory");
            }
            // Each READDIR gets the next batch of at most 100 names, and name i+1 carries size i.
            // For "many:250" the batches hold 100, 100 and 50 names, and the fourth READDIR gets
            // EOF, which resets the count.
            if (scenario.rfind("many:", 0) == 0) {
                const std::string counts = scenario.substr(5);
                const std::size_t colon = counts.find(':');
                const long total = std::stol(counts.substr(0, colon));
                // Without a second colon the names keep their 8 bytes. A pad shorter than that
                // changes nothing.
                const std::size_t pad = colon == std::string::npos ? 0 : std::stoul(counts.substr(colon + 1));
                std::vector<Entry> batch;
                char name[32];
                for (long i = batches_sent * 100L; i < total && batch.size() < 100; ++i) {
                    std::snprintf(name, sizeof name, "n%07ld", i + 1);
                    std::string padded = name;
                    if (padded.size() < pad) padded.resize(pad, 'x');
                    batch.push_back({padded, 0100644, static_cast<std::uint64_t>(i)});
                }
                if (batch.empty()) {
                    batches_sent = 0;
                    return reply_status(id, status::eof, "End of directory");
                }
                ++batches_sent;
                return name_reply(id, batch);
            }
            // One batch, then READDIRs that are never answered (other requests still are).
            if (scenario == "stuck-dir") {
                // The counter is never reset in this scenario, so only the run's first READDIR
                // gets a batch.
                if (batches_sent++ == 0) return name_reply(id, kBatches[0]);
                return;
            }
            // Never at the end: every READDIR gets ten thousand names more, f000000000 on, each
            // as short as the protocol allows (no long listing line, no attributes).
            if (scenario == "endless-dir") {
                PacketWriter w(fxp::name);
                w.u32(id).u32(10'000);
                char name[32];
                for (int i = 0; i < 10'000; ++i) {
                    // Numbering goes on across READDIRs, so the second batch starts at f000010000.
                    // Each entry is its name, an empty long name and a zero flags word.
                    std::snprintf(name, sizeof name, "f%09d", batches_sent * 10'000 + i);
                    w.string(name).string("").u32(0);
                }
                ++batches_sent;
                return send(w);
            }
            // By default the 8 entries ("." and ".." among them) come in three batches, and the
            // fourth READDIR gets EOF.
            if (batches_sent < static_cast<int>(kBatches.size())) return name_reply(id, kBatches[batches_sent++]);
            batches_sent = 0;
            return reply_status(id, status::eof, "End of directory");
        }
        // The checks run in order. A "pattern:" path ignores the flags. TRUNC empties or creates
        // the file even with EXCL set. EXCL refuses only an existing path, CREAT makes an empty
        // file, and a plain open of an unknown path fails.
        case fxp::open: {
            std::string path(r.string());
            std::uint32_t flags = r.u32();
            std::string h = "file" + std::to_string(next_handle++);
            OpenFile f{path};
            if (path.rfind("pattern:", 0) == 0) {
                f.pattern = true;
                // For example, "pattern:2000000" serves two million pattern bytes.
                f.pattern_size = std::stoull(path.substr(8));
            } else if (flags & open_flag::trunc) {
                files[path].clear();
            } else if ((flags & open_flag::excl) && files.count(path)) {
                return reply_status(id, status::failure, "Failure");
            } else if (flags & open_flag::creat) {
                files[path];
            } else if (!files.count(path)) {
                return reply_status(id, status::no_such_file, "No such file");
            }
            // The handle is recorded only after every refusal, so a refused open adds nothing to
            // the "open-handles" count.
            handles[h] = f;
            return handle(id, h);
        }
        case fxp::stat: {
            if (r.string() != "open-handles") return reply_status(id, status::no_such_file, "No such file");
            PacketWriter w(fxp::attrs);
            // For example, two files and one directory open give size 3.
            w.u32(id).u32(attr_flag::size).u64(handles.size() + open_dirs.size());
            return send(w);
        }
        case fxp::close: {
            // CLOSE answers Success even for a handle that is not open.
            const std::string h(r.string());
            handles.erase(h);
            open_dirs.erase(h);
            return reply_status(id, status::ok, "Success");
        }
        case fxp::read: {
            // A braced initializer evaluates its members left to right, so handle, offset and
            // length are read in wire order.
            PendingRead first{id, std::string(r.string()), r.u64(), r.u32()};
            if (scenario != "reorder") return answer_read(first);
            // Answer every READ that is already waiting, the newest first.
            std::vector<PendingRead> batch{first};
            while (more_input_waiting()) {
                auto next = read_packet();
                if (!next) break;
                PacketReader nr(*next);
                std::uint8_t t = nr.u8();
                std::uint32_t nid = nr.u32();
                if (t != fxp::read) {
                    for (auto it = batch.rbegin(); it != batch.rend(); ++it) answer_read(*it);
                    return serve(*next);
                }
                PendingRead pr{nid, std::string(nr.string()), nr.u64(), nr.u32()};
                batch.push_back(pr);
            }
            for (auto it = batch.rbegin(); it != batch.rend(); ++it) answer_read(*it);
            return;
        }
        case fxp::write: {
            std::string h(r.string());
            std::uint64_t offset = r.u64();
            std::string_view data = r.string();
            ++writes_seen;
            if (limit_write && data.size() > limit_write) return reply_status(id, status::bad_message, "write too long");
            if (scenario == "write-refused" && writes_seen == 3) return reply_status(id, status::failure, "disk full");
            // A write past the end grows the file with zero bytes. For example, 4 bytes at offset
            // 10 of an empty file leave 14 bytes, the first 10 of them zero.
            std::string& content = files[handles[h].path];
            if (content.size() < offset + data.size()) content.resize(offset + data.size());
            content.replace(offset, data.size(), data);
            return reply_status(id, status::ok, "Success");
        }
        // As OpenSSH's plain RENAME: an existing new path is kept, and the rename refused.
        case fxp::rename: {
            const std::string from(r.string());
            const std::string to(r.string());
            // Refused when the source is missing or the target already exists.
            if (!files.count(from) || files.count(to)) return reply_status(id, status::failure, "Failure");
            files[to] = std::move(files[from]);
            files.erase(from);
            return reply_status(id, status::ok, "Success");
        }
        case fxp::extended: {
            // fsync only reports success. Any other extension is unsupported.
            if (r.string() == "fsync@openssh.com") return reply_status(id, status::ok, "Success");
            return reply_status(id, status::op_unsupported, "Operation unsupported");
        }
        // Two different refusals, so a test can tell whose text was answered.
        case fxp::remove: return reply_status(id, status::failure, "remove refused");
        case fxp::rmdir: return reply_status(id, status::permission_denied, "rmdir refused");
        default:
            return reply_status(id, status::op_unsupported, "Operation unsupported");
    }
}

}  // namespace

// Reads the client's INIT, answers it with VERSION 3 and its extension pairs (or with the
// scenario's answer), then serves requests until input ends. argv[2], when given, is the path of
// the silence marker.
int main(int argc, char** argv) {
    scenario = argc > 1 ? argv[1] : "";
    if (argc > 2) stall_marker = argv[2];
    auto init = read_packet();
    // Input that ends before INIT ends the run quietly.
    if (!init) return 0;
    // Drains input, never answering anything, until the client closes.
    if (scenario == "silent-init") {
        while (read_packet()) {
        }
        return 0;
    }
    if (scenario == "not-version") {
        // Answers INIT with a STATUS where a VERSION is due.
        reply_status(0, status::ok, "hello");
    } else {
        PacketWriter version(fxp::version);
        version.u32(3);
        if (scenario == "limits" || scenario == "limits-unset") {
            version.string("limits@openssh.com").string("1");
        }
        // Known names with versions we don't speak must not count.
        version.string("statvfs@openssh.com").string("1").string("hardlink@openssh.com").string("2");
        version.string("fsync@openssh.com").string("1");
        send(version);
    }
    while (auto packet = read_packet()) {
        PacketReader r(*packet);
        std::uint8_t type = r.u8();
        std::uint32_t id = r.u32();
        const bool limits_query = type == fxp::extended && PacketReader(r).string() == "limits@openssh.com";
        if (limits_query && scenario == "limits") {
            // From here on, READs and WRITEs over 1000 bytes are refused.
            limit_read = limit_write = 1000;
            PacketWriter w(fxp::extended_reply);
            // The fields in order are the maximum packet length (4096), the maximum read length,
            // the maximum write length, and a maximum of one open handle.
            w.u32(id).u64(4096).u64(limit_read).u64(limit_write).u64(1);
            send(w);
            continue;
        }
        if (limits_query && scenario == "limits-unset") {
            // OpenSSH's definition: zero means the server sets no such limit.
            PacketWriter w(fxp::extended_reply);
            w.u32(id).u64(0).u64(0).u64(0).u64(0);
            send(w);
            continue;
        }
        serve(*packet);
    }
    return 0;
}
