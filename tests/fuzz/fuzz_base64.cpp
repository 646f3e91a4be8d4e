// The strict decoder takes only canonical Base64, so whatever it accepts must encode back to
// exactly the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "files/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = tessel::files::base64_decode(text);
    if (decoded.ok() && tessel::files::base64_encode(*decoded) != text) std::abort();
    if (tessel::files::base64_decode(tessel::files::base64_encode(text)).value() != text) std::abort();
    return 0;
}
