#include "pty/commands.hpp"

#include "pty/local_pty.hpp"

namespace tessel::pty {

using bridge::ArgType;
using bridge::Args;
using bridge::CommandContext;
using bridge::RunMode;

void register_commands(bridge::CommandTable& table, PtySessions& sessions) {
    table.add({"start_local_pty", {{"sessionId", ArgType::Text}}, RunMode::Immediate,
               [&sessions](const Args& args, CommandContext& ctx) -> Result<Json> {
                   TRY(start_local_pty(sessions, ctx.events, args.text("sessionId")));
                   return Json(nullptr);
               }});
    table.add({"write_local_pty", {{"sessionId", ArgType::Text}, {"data", ArgType::RawText}}, RunMode::Immediate,
               [&sessions](const Args& args, CommandContext&) -> Result<Json> {
                   write_local_pty(sessions, args.text("sessionId"), args.text("data"));
                   return Json(nullptr);
               }});
    table.add({"close_local_pty", {{"sessionId", ArgType::Text}}, RunMode::Immediate,
               [&sessions](const Args& args, CommandContext&) -> Result<Json> {
                   close_local_pty(sessions, args.text("sessionId"));
                   return Json(nullptr);
               }});
}

}  // namespace tessel::pty
