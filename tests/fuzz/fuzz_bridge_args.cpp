// Any JSON a page can send as a command's arguments: extraction answers a value of the row's
// types or the invalid-args text, and never anything else.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/dispatcher.hpp"
#include "core/json_text.hpp"

using namespace tessel;
using namespace tessel::bridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Read as the bridge reads the page's text.
    const Json args = read_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (args.is_discarded()) return 0;
    static const Command command{"sftp_to_local",
                                 server_keys({{"remotePath", ArgType::Text}, {"localPath", ArgType::Text}}),
                                 RunMode::Background, nullptr};
    auto extracted = extract_args(command, args);
    if (extracted.ok()) {
        const ServerLogin server = extracted->server();
        if (!args.is_object() || args["host"] != server.host || args["port"] != server.port ||
            args["remotePath"] != extracted->text("remotePath"))
            std::abort();
    } else if (extracted.error().rfind("invalid args `", 0) != 0) {
        std::abort();
    }
    return 0;
}
