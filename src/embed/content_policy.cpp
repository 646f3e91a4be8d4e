#include "embed/content_policy.hpp"

namespace tessel::embed {
namespace {
constexpr std::string_view kScriptSrc = "script-src 'self' 'unsafe-inline'";
}

std::string_view base_content_policy() {
    // connect-src: the pages talk to the core through the web view's message handler, not
    // a URL; "ipc:" is kept for the IPC scheme and local web sockets serve the dev server.
    return "default-src 'self'; "
           "script-src 'self' 'unsafe-inline'; "
           "style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: blob:; "
           "connect-src 'self' ipc: ws://localhost:* ws://127.0.0.1:*; "
           "media-src 'self' data: blob:;";
}

std::string page_content_policy(const EmbeddedTable& table, std::string_view page_key) {
    std::string hashes;
    for (std::string_view h : table.script_hashes) {
        hashes += ' ';
        hashes += h;
    }
    for (const auto& p : table.page_hashes) {
        if (p.key != page_key) continue;
        hashes += ' ';
        hashes += p.hash;
    }
    std::string policy(base_content_policy());
    const auto at = policy.find(kScriptSrc) + kScriptSrc.size();
    policy.insert(at, hashes);
    return policy;
}

}  // namespace tessel::embed
