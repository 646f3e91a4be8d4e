/*
 * Registers the local file commands on a command table: each entry names its text arguments, runs
 * on the files lane, and passes them to the matching local_* operation, whose result becomes the
 * JSON answer. Only the read looks at the desktop drops, which the lambda holds by reference.
 */
#include "files/commands.hpp"

#include "files/local_files.hpp"

namespace tessel::files {
namespace {

using bridge::ArgType;
using bridge::Args;
using bridge::CommandContext;
using bridge::null_or_error;
using bridge::RunMode;

}  // namespace

void register_commands(bridge::CommandTable& table, const DesktopDrops& drops) {
    table.add({"local_list_dir", {{"path", ArgType::Text}}, RunMode::Files,
               [](const Args& args, CommandContext&) -> Result<Json> {
                   TRY_ASSIGN(auto entries, local_list_dir(args.text("path")));
                   // local_list_dir has already sorted the entries, and the array keeps that
                   // order.
                   return serialize_dir_entries(entries);
               }});
    table.add({"local_read_file", {{"path", ArgType::Text}}, RunMode::Files,
               [&drops](const Args& args, CommandContext&) -> Result<Json> {
                   const std::string& path = args.text("path");
                   // The drop set is matched on the exact path text, so a dropped file asked for
                   // under another spelling (a doubled slash, a relative path) is held to the 50
                   // MB editor limit. For example, a 60 MB dropped file requested by its dropped
                   // path is read whole.
                   TRY_ASSIGN(auto text, local_read_file(path, drops.contains(path) ? kNoReadLimit : kEditorReadLimit));
                   return Json(std::move(text));
               }});
    table.add({"local_write_file", {{"path", ArgType::Text}, {"content", ArgType::Text}}, RunMode::Files,
               [](const Args& args, CommandContext&) {
                   return null_or_error(local_write_file(args.text("path"), args.text("content")));
               }});
    table.add({"local_create_dir", {{"path", ArgType::Text}}, RunMode::Files,
               [](const Args& args, CommandContext&) {
                   return null_or_error(local_create_dir(args.text("path")));
               }});
    table.add({"local_rename_file", {{"oldPath", ArgType::Text}, {"newPath", ArgType::Text}},
               RunMode::Files, [](const Args& args, CommandContext&) {
                   return null_or_error(local_rename_file(args.text("oldPath"), args.text("newPath")));
               }});
    table.add({"local_delete_file", {{"path", ArgType::Text}}, RunMode::Files,
               [](const Args& args, CommandContext&) {
                   return null_or_error(local_delete_file(args.text("path")));
               }});
}

}  // namespace tessel::files
