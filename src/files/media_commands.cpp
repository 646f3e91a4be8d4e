#include "files/media_commands.hpp"

namespace tessel::files {

void register_media_commands(bridge::CommandTable& table, MediaRegistry& media) {
    using bridge::ArgType;
    table.add({"local_media_open", {{"path", ArgType::Text}}, bridge::RunMode::Files,
               [&media](const bridge::Args& args, bridge::CommandContext&) -> Result<Json> {
                   TRY_ASSIGN(auto source, open_local_media(args.text("path")));
                   return Json(media.add(std::move(source)));
               }});
    // Given the address media_open answered; closing one twice, or one of an earlier page, is
    // no failure: what the tab wanted, nothing held, is so.
    table.add({"media_close", {{"url", ArgType::Text}}, bridge::RunMode::Files,
               [&media](const bridge::Args& args, bridge::CommandContext&) -> Result<Json> {
                   std::string_view url = args.text("url");
                   if (url.substr(0, kMediaPathPrefix.size()) == kMediaPathPrefix) {
                       url.remove_prefix(kMediaPathPrefix.size());
                       media.remove(url);
                   }
                   return Json(nullptr);
               }});
}

}  // namespace tessel::files
