/*
 * Registers the four terminal commands, all immediate, each reading the tab's arguments and
 * calling the matching local_pty operation on sessions, which the lambdas capture by reference.
 * Each answers JSON null; only start_local_pty passes a failure on, through TRY.
 */
#include "pty/commands.hpp"

#include "pty/local_pty.hpp"

namespace tessel::pty {

using bridge::ArgType;
using bridge::Args;
using bridge::CommandContext;
using bridge::RunMode;

namespace {

// The tab's size when it gives one; a tab that does not starts at the classic 80x24.
TerminalSize terminal_size(const Args& args) {
    TerminalSize size;
    // Start declares cols and rows optional, so either may be absent and keep TerminalSize's
    // default; resize declares both without that flag.
    if (args.has("cols")) size.cols = args.size("cols");
    if (args.has("rows")) size.rows = args.size("rows");
    return size;
}

}  // namespace

void register_commands(bridge::CommandTable& table, PtySessions& sessions) {
    table.add({"start_local_pty",
               {{"sessionId", ArgType::Text}, {"cols", ArgType::Size, false}, {"rows", ArgType::Size, false}},
               RunMode::Immediate,
               [&sessions](const Args& args, CommandContext& ctx) -> Result<Json> {
                   // A shell that cannot be started fails the command; an id closed before its
                   // start returns success with nothing started.
                   TRY(start_local_pty(sessions, ctx.events, args.text("sessionId"), terminal_size(args)));
                   return Json(nullptr);
               }});
    table.add({"write_local_pty", {{"sessionId", ArgType::Text}, {"data", ArgType::RawText}}, RunMode::Immediate,
               [&sessions](const Args& args, CommandContext&) -> Result<Json> {
                   write_local_pty(sessions, args.text("sessionId"), args.text("data"));
                   return Json(nullptr);
               }});
    table.add({"resize_local_pty", {{"sessionId", ArgType::Text}, {"cols", ArgType::Size}, {"rows", ArgType::Size}},
               RunMode::Immediate,
               [&sessions](const Args& args, CommandContext&) -> Result<Json> {
                   resize_local_pty(sessions, args.text("sessionId"), terminal_size(args));
                   return Json(nullptr);
               }});
    table.add({"close_local_pty", {{"sessionId", ArgType::Text}}, RunMode::Immediate,
               [&sessions](const Args& args, CommandContext&) -> Result<Json> {
                   close_local_pty(sessions, args.text("sessionId"));
                   return Json(nullptr);
               }});
}

}  // namespace tessel::pty
