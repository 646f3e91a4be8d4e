#include "shell/app_context.hpp"

#include <glib.h>

#include "embed/served_path.hpp"

namespace tessel::shell {

Result<AppContext> build_app_context(const embed::EmbeddedTable& table) {
    AppContext context;
    context.files = std::make_shared<const embed::FileIndex>(table);
    for (std::string_view page : {embed::kStartPage, embed::kShellPage})
        if (!context.files->find(page)) return fail("the embedded UI has no " + std::string(page));
    return context;
}

std::string app_data_dir(const std::string& identifier) {
    return std::string(g_get_user_data_dir()) + "/" + identifier;
}

std::string app_cache_dir(const std::string& identifier) {
    return std::string(g_get_user_cache_dir()) + "/" + identifier;
}

}  // namespace tessel::shell
