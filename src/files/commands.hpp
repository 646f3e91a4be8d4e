#pragma once
#include "bridge/command.hpp"

namespace tessel::files {

// local_list_dir, local_read_file, local_write_file, local_create_dir, local_rename_file,
// local_delete_file: all immediate.
void register_commands(bridge::CommandTable& table);

}  // namespace tessel::files
