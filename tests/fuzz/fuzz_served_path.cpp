// Any request path finds a key of the table or the shell page, never anything else.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "embed/served_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::set<std::string, std::less<>> keys = {"/index.html", "/terminos.html", "/favicon.png",
                                                            "/_app/version.json", "/images/a_b.png"};
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const std::string key =
        tessel::embed::resolve_served_path(path, [](std::string_view k) { return keys.count(k) > 0; });
    if (!keys.count(key)) std::abort();
    return 0;
}
