#pragma once
// How a web-view request path finds its embedded file: single-page routes without a file of
// their own fall back to "index.html".

#include <functional>
#include <string>
#include <string_view>

namespace tessel::embed {

// Percent-decodes a path; the result is read as UTF-8 with invalid sequences replaced.
std::string percent_decode(std::string_view path);

// The table key ("/index.html", "/_app/version.json") served for a request path.
// `exists` tells whether a key is in the table; "/index.html" always is.
std::string resolve_served_path(std::string_view request_path,
                                const std::function<bool(std::string_view)>& exists);

// Content type by the served file's extension.
std::string_view content_type_for(std::string_view key);

bool is_page(std::string_view key);

}  // namespace tessel::embed
