#pragma once
// The built-in application context: identity, the main window, the embedded UI files. Built
// once at start-up, read-only afterwards. The program reads no file, option or variable of
// its own to make it.

#include <memory>
#include <string>

#include "core/result.hpp"
#include "embed/embedded_files.hpp"

namespace tessel::shell {

struct WindowConfig {
    std::string label = "main";
    std::string title = "tessel";
    std::string start_page = "index.html";
    int width = 800;
    int height = 600;
};

struct AppContext {
    std::string product_name = "tessel";
    std::string version = "0.1.0";
    std::string identifier = "com.quarnel.tessel";
    WindowConfig window;
    std::shared_ptr<const embed::FileIndex> files;
};

Result<AppContext> build_app_context(const embed::EmbeddedTable& table);

// Where this application keeps its per-user data ($XDG_DATA_HOME/<identifier>).
std::string app_data_dir(const std::string& identifier);
std::string app_cache_dir(const std::string& identifier);

}  // namespace tessel::shell
