#pragma once
// A remote file shown by the media viewer, read piece by piece where the web view asks (see
// files/media_registry.hpp). It holds an SFTP session and handle of its own on a kept
// connection while it is open. A connection that ended meanwhile (the server went away, or the
// inactivity rule closed it while a video stood paused) is opened again for the next read:
// reads are at an offset, so trying one again changes nothing.

#include <memory>
#include <string>

#include "bridge/command.hpp"
#include "core/result.hpp"
#include "core/server_login.hpp"
#include "files/media_registry.hpp"
#include "ssh/connection_pool.hpp"

namespace tessel::sftp {

// Opens `path` on `server` for reading, with its size; the error text when it cannot.
Result<std::shared_ptr<files::MediaSource>> open_remote_media(ssh::ConnectionPool& pool, const ServerLogin& server,
                                                              const std::string& path);

// sftp_media_open (connection fields, path) -> the address the viewer shows the file at.
void register_media_commands(bridge::CommandTable& table, ssh::ConnectionPool& pool, files::MediaRegistry& media);

}  // namespace tessel::sftp
