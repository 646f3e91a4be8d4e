/*
 * Builds the application context around the embedded file index, failing when it has no
 * /index.html. Also derives per-user directories from GLib's XDG base paths.
 */
#include "shell/app_context.hpp"

#include <glib.h>

namespace tessel::shell {

Result<AppContext> build_app_context(const embed::EmbeddedTable& table) {
    AppContext context;
    context.files = std::make_shared<const embed::FileIndex>(table);
    if (!context.files->find("/index.html")) return fail("the embedded UI has no /index.html");
    return context;
}

std::string app_data_dir(const std::string& identifier) {
    return std::string(g_get_user_data_dir()) + "/" + identifier;
}

std::string app_cache_dir(const std::string& identifier) {
    return std::string(g_get_user_cache_dir()) + "/" + identifier;
}

}  // namespace tessel::shell
