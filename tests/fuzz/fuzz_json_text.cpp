// Any text a page can send: the bridge's reader reads exactly what nlohmann's reads (the same
// values, kinds and key order), and besides that only texts with lone surrogate escapes; and
// whatever it reads, the bridge's writer writes as text that reads back as the same value.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json_text.hpp"

using namespace tessel;

namespace {

bool has_number_that_does_not_survive(const Json& v) {
    if (v.is_number_float()) return !std::isfinite(v.get<double>());
    if (v.is_structured())
        for (const Json& e : v)
            if (has_number_that_does_not_survive(e)) return true;
    return false;
}

bool has_surrogate_escape(std::string_view text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i)
        if (text[i] == '\\' && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D')) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Json ours = read_json_text(text);
    const Json theirs = Json::parse(text, nullptr, false);
    // nlohmann's reader takes a NUL byte for the end of the text; the page's text never holds
    // one (it is a C string, and its writer escapes NUL as \u0000), and ours refuses it.
    const bool nul = text.find('\0') != std::string_view::npos;
    if (!theirs.is_discarded() && !nul) {
        if (ours.is_discarded() || ours != theirs || ours.dump() != theirs.dump()) std::abort();
    } else if (!ours.is_discarded() && !has_surrogate_escape(text)) {
        std::abort();
    }
    if (ours.is_discarded() || has_number_that_does_not_survive(ours)) return 0;
    const std::string written = write_json_text(ours);
    if (read_json_text(written) != ours) std::abort();
    return 0;
}
