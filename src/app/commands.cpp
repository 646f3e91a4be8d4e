#include "app/commands.hpp"

#include "files/commands.hpp"
#include "sftp/commands.hpp"
#include "monitor/commands.hpp"
#include "ssh/commands.hpp"
#include "pty/commands.hpp"

namespace tessel {

bridge::CommandTable make_command_table() {
    bridge::CommandTable table;
    files::register_commands(table);
    ssh::register_commands(table);
    pty::register_commands(table);
    sftp::register_commands(table);
    monitor::register_commands(table);
    return table;
}

}  // namespace tessel
