/*
 * Builds the one command table by letting each subsystem register its commands, handing each only
 * the parts of the shared state its commands use; the pool and the media registry are shared by
 * several subsystems.
 */
#include "app/commands.hpp"

#include "files/commands.hpp"
#include "files/media_commands.hpp"
#include "sftp/remote_media.hpp"
#include "sftp/commands.hpp"
#include "monitor/commands.hpp"
#include "ssh/commands.hpp"
#include "pty/commands.hpp"

namespace tessel {

bridge::CommandTable make_command_table(AppState& state) {
    bridge::CommandTable table;
    // Order matters only if two subsystems use the same name: CommandTable::add replaces an
    // existing entry, so the later registration wins.
    files::register_commands(table, state.desktop_drops);
    ssh::register_commands(table, state.ssh_sessions, state.pool);
    pty::register_commands(table, state.pty_writers);
    sftp::register_commands(table, state.pool);
    files::register_media_commands(table, state.media);
    sftp::register_media_commands(table, state.pool, state.media);
    monitor::register_commands(table, state.pool);
    return table;
}

}  // namespace tessel
