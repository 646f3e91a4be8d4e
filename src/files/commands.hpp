#pragma once
#include "bridge/command.hpp"
#include "files/desktop_drops.hpp"

namespace tessel::files {

// local_list_dir, local_read_file, local_write_file, local_create_dir, local_rename_file,
// local_delete_file: all on the table's files lane. local_read_file reads the files of the last desktop drop
// whole; drops must outlive the table.
void register_commands(bridge::CommandTable& table, const DesktopDrops& drops);

}  // namespace tessel::files
