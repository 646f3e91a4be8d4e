#pragma once
// local_media_open (path) -> the address the media viewer shows the file at;
// media_close (token address) -> null, the file let go. The remote opener is sftp's.

#include "bridge/command.hpp"
#include "files/media_registry.hpp"

namespace tessel::files {

void register_media_commands(bridge::CommandTable& table, MediaRegistry& media);

}  // namespace tessel::files
