#pragma once
// The "tessel" URI scheme: serves the embedded UI files from memory, and the media viewer's
// files under their tokens (media_scheme.hpp).

#include <webkit2/webkit2.h>

#include "embed/embedded_files.hpp"
#include "files/media_registry.hpp"
#include "shell/answer_store.hpp"

namespace tessel::shell {

inline constexpr char kScheme[] = "tessel";
inline constexpr char kOrigin[] = "tessel://localhost";

// Whether a URI belongs to the program's own pages.
bool is_own_uri(const char* uri);

// All must outlive the context.
void register_ui_scheme(WebKitWebContext* context, const embed::FileIndex& files, files::MediaRegistry& media,
                        AnswerStore& answers);

}  // namespace tessel::shell
