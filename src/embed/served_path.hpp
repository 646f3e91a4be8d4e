#pragma once
// How a web-view request path finds its embedded file: single-page routes without a file of
// their own fall back to the single-page shell, "shell.html". "index.html" is the start page
// (the lobby, drawn at build time), so a route served with it would show the lobby's markup
// before its own.

#include <functional>
#include <string>
#include <string_view>

namespace tessel::embed {

// Percent-decodes a path; the result is read as UTF-8 with invalid sequences replaced.
std::string percent_decode(std::string_view path);

inline constexpr std::string_view kStartPage = "/index.html";
inline constexpr std::string_view kShellPage = "/shell.html";

// The table key ("/index.html", "/_app/version.json") served for a request path.
// `exists` tells whether a key is in the table; kStartPage and kShellPage always are.
std::string resolve_served_path(std::string_view request_path,
                                const std::function<bool(std::string_view)>& exists);

// Content type by the served file's extension.
std::string_view content_type_for(std::string_view key);

bool is_page(std::string_view key);

}  // namespace tessel::embed
