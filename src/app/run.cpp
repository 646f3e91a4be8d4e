#include "app/run.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>

#include "app/commands.hpp"
#include "embed/embedded_files.hpp"
#include "shell/plugins.hpp"
#include "shell/private_dirs.hpp"

namespace tessel {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    _exit(101);
}

struct ContextJob {
    std::optional<Result<shell::AppContext>> result;
};

void* build_context(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->result.emplace(shell::build_app_context(embed::embedded_table()));
    } catch (const std::exception& e) {
        job->result.emplace(fail(e.what()));
    }
    return nullptr;
}

// The context is built once, off the main thread on a roomy stack, and the main thread waits.
shell::AppContext context_on_own_thread() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, build_context, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) die("unable to create thread with 8MiB stack");
    pthread_setname_np(thread, "tessel-context");
    pthread_join(thread, nullptr);
    if (!job.result || !job.result->ok())
        die("error while creating the application context: " +
            (job.result ? job.result->error() : std::string("no context")));
    return std::move(*job.result).value();
}

}  // namespace

void run(const shell::ShellOptions& options) {
    // Both live until the process ends; background tasks may still hold references at exit.
    static AppState state;
    static shell::PluginHost plugins;
    static const bridge::CommandTable commands = [] {
        bridge::CommandTable table = make_command_table(state);
        shell::register_plugin_commands(table, plugins);
        return table;
    }();
    static const shell::AppContext context = context_on_own_thread();

    // The desktop pairs the window with its entry, com.quarnel.tessel.desktop, by this name.
    g_set_prgname(context.identifier.c_str());
    g_set_application_name(context.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) die("error while running tessel application: cannot open display");
    // The profile (server list, password key, host keys) is the user's alone, before anything
    // is written to it.
    for (const std::string& dir : {shell::app_data_dir(context.identifier), shell::app_cache_dir(context.identifier)})
        if (auto made = shell::make_private_dir(dir); !made.ok())
            die("error while setting up tessel application: " + made.error());
    static shell::MainWindow window(context, commands, state.desktop_drops, options);
    plugins.window = &window;
    {
        // The web view starts its helper processes here, and they write the profile from then
        // on; the umask they start with stays theirs.
        shell::PrivateUmask private_files;
        if (auto created = window.create(); !created.ok())
            die("error while setting up tessel application: " + created.error());
    }

    gtk_main();
    // The window is gone: end at once, whatever sessions and tasks are still running. The kept
    // connections are closed first.
    state.pool.stop();
    std::fflush(nullptr);
    _exit(0);
}

int native_entry(const shell::ShellOptions& options) {
    try {
        run(options);
    } catch (const std::exception& e) {
        die(std::string("tessel panicked: ") + e.what());
    } catch (...) {
        die("tessel panicked");
    }
}

}  // namespace tessel
