/*
 * Maps a web-view request path to a key in the embedded table. One trailing slash is trimmed, the
 * path is percent-decoded into UTF-8, split on either kind of slash and rebuilt as a rooted key.
 * That key is then tried as a file, as an .html page and as a folder index before falling back to
 * the main page. Also picks a content type from a key's extension.
 */
#include "embed/served_path.hpp"

#include "core/utf8.hpp"

namespace tessel::embed {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string percent_decode(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // A '%' needs two characters after it; a '%' too near the end, or one followed by non-hex
        // characters, is kept as it is. For example, "%41" becomes "A".
        if (path[i] == '%' && i + 2 < path.size()) {
            const int hi = hex_value(path[i + 1]);
            const int lo = hex_value(path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(path[i]);
    }
    // Decoded bytes that are not valid UTF-8, such as a lone %FF, become U+FFFD.
    return utf8_lossy(bytes);
}

std::string resolve_served_path(std::string_view request_path,
                                const std::function<bool(std::string_view)>& exists) {
    std::string_view trimmed = request_path;
    if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    std::string path = percent_decode(trimmed);
    // An empty request or "/" ends up as the key "/index.html" once the loop below adds the
    // leading slash.
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }

    // "/" and "\" both separate components; empty components (doubled separators) vanish.
    std::string key;
    std::size_t start = 0;
    // The <= makes sure the last component, which ends at size, is taken; for example, "a//b\c"
    // gives the key "/a/b/c".
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            key += '/';
            key.append(path, start, end - start);
        }
        start = end + 1;
    }

    // For "/docs", this tries "/docs", then "/docs.html", then "/docs/index.html".
    for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
        if (exists(candidate)) return candidate;
    }
    return "/index.html";
}

std::string_view content_type_for(std::string_view key) {
    struct Kind {
        std::string_view ext, type;
    };
    static constexpr Kind kinds[] = {
        {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},    {".json", "application/json"},
        {".png", "image/png"},                  {".svg", "image/svg+xml"},
        {".ttf", "font/ttf"},                   {".woff2", "font/woff2"},
        {".woff", "font/woff"},                 {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},               {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    };
    // Matching is by suffix and is case-sensitive, so "A.PNG" gets application/octet-stream.
    for (const auto& k : kinds)
        if (ends_with(key, k.ext)) return k.type;
    return "application/octet-stream";
}

bool is_page(std::string_view key) { return ends_with(key, ".html"); }

}  // namespace tessel::embed
