#pragma once
// The media viewer's files on the program's own scheme: a request for "/media/<token>" is
// answered from the file the token was given for (files/media_registry.hpp), the part its Range
// header asks for, through a stream that reads the file a piece at a time as the engine takes
// it in. Reads run on GLib's worker threads, never on the window's: a remote piece is a network
// wait.

#include <webkit2/webkit2.h>

#include "files/media_registry.hpp"

namespace tessel::shell {

// Whether the request's path is a media address (then serve_media answers it).
bool is_media_path(const char* path);
void serve_media(WebKitURISchemeRequest* request, files::MediaRegistry& media);

}  // namespace tessel::shell
