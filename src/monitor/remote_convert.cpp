#include "monitor/remote_convert.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "monitor/conversion_plan.hpp"
#include "sftp/remote_ops.hpp"
#include "sftp/sftp_channel.hpp"
#include "ssh/connection_pool.hpp"
#include "ssh/posix_script.hpp"
#include "ssh/ssh_client.hpp"

namespace tessel::monitor {

std::string conversion_time_limit_text(std::chrono::seconds limit) {
    const auto n = limit.count();
    std::string amount;
    if (n % 60 == 0)
        amount = std::to_string(n / 60) + (n == 60 ? " minuto" : " minutos");
    else
        amount = std::to_string(n) + (n == 1 ? " segundo" : " segundos");
    return "La conversi\xC3\xB3n no termin\xC3\xB3 en " + amount;
}

std::string stale_result_text(const std::string& remote_result) {
    return "El archivo " + remote_result +
           " ya exist\xC3\xAD" "a en el servidor antes de la conversi\xC3\xB3n; no se toma como su resultado";
}

std::string unchecked_place_text(const std::string& path, const std::string& said) {
    std::string text = "No se pudo comprobar si " + path + " ya exist\xC3\xAD" "a en el servidor; la conversi\xC3\xB3n no se hizo";
    if (!said.empty()) text += ": " + said;
    return text;
}

namespace {

// Whether something sits at a place: a dangling link counts, since a converter would write
// through it. Only a plain "yes" or "no" after the start mark is an answer; a server that
// refuses commands, or a shell that garbled the look, gives neither, and that is a failure.
std::string place_check(const std::string& path) {
    const std::string quoted = ssh::shell_quoted(path);
    return ssh::marked_script("if test -e " + quoted + " || test -L " + quoted +
                              "; then echo present; else echo absent; fi");
}

Result<bool> read_place_check(const std::string& path, const std::string& answer) {
    const ssh::MarkedAnswer read = ssh::read_marked(answer);
    if (!read.started) return fail(unchecked_place_text(path, ssh::refusal_text(read.output)));
    if (read.output == "present\n") return true;
    if (read.output == "absent\n") return false;
    return fail(unchecked_place_text(path, ""));
}

}  // namespace

Result<std::string> remote_convert_file(ssh::ConnectionPool& pool, const ServerLogin& server,
                                        const std::string& local_path, const std::string& format,
                                        const ConvertOptions& options) {
    const ConversionPlan plan = plan_conversion(local_path, format);
    // The first channel is the look at the result's place: up to its opening a dead kept
    // connection is replaced.
    using Opened = std::pair<ssh::ConnectionPool::Lease, ssh::Channel>;
    TRY_ASSIGN(Opened opened, (pool.lease_and<ssh::Channel>(
                                  server, ssh::ConnectionPool::Use::Channel,
                                  [](ssh::ConnectionPool::Lease& lease) { return lease.client().open_channel(); })));
    ssh::SshClient& client = opened.first.client();
    std::optional<ssh::Channel> first_channel(std::move(opened.second));
    // Only a file that appears during the conversion is taken for its result: whatever sits at
    // a result's place already (an earlier run's, another user's) is not ours to bring home,
    // write over the local result with, or remove. Looked at before the upload, which may
    // itself be at that place (report.pdf to pdf).
    const auto existed = [&](const std::string& path) -> Result<bool> {
        const std::string check = place_check(path);
        std::optional<ssh::Channel> channel = std::exchange(first_channel, std::nullopt);
        TRY_ASSIGN(std::string seen, channel ? ssh::run_command_on(std::move(*channel), check) : client.run_command(check));
        return read_place_check(path, seen);
    };
    TRY_ASSIGN(const bool stale_result, existed(plan.remote_result));
    TRY(sftp::upload_file(client, local_path, plan.remote_input));
    // The user's document is not left in the server's shared /tmp, whatever ends the call; a
    // result is removed only by the clean-up after its download, so one that was there before
    // is never touched.
    struct RemoveUpload {
        ssh::SshClient& client;
        const std::string& remote_input;
        bool armed = true;
        ~RemoveUpload() {
            if (armed) (void)client.run_command("rm -f " + ssh::shell_quoted(remote_input));
        }
    } remove_upload{client, plan.remote_input};

    const auto command = conversion_command(plan, format);
    if (!command) return fail(kUnsupportedFormat);

    std::string fallback;
    if (converter_for(format) == ConverterKind::Image) {
        fallback = image_fallback_result(plan, format);
        if (!fallback.empty()) {
            TRY_ASSIGN(const bool stale_fallback, existed(fallback));
            if (stale_fallback) fallback.clear();
        }
    }

    // The converter's output is not looked at: a failed conversion shows as a missing result.
    auto ran = client.run_command_until(*command, ssh::Clock::now() + options.command_limit);
    if (!ran.ok())
        return fail(ran.error() == ssh::kCommandTimeLimit ? conversion_time_limit_text(options.command_limit)
                                                          : ran.error());

    // From here on, what appeared at a result's place is this conversion's own: a failure to
    // bring it home removes it with the upload, or the next conversion of the file would find
    // it there and refuse it as somebody else's. What was there before stays untouched.
    struct RemoveOwnResults {
        ssh::SshClient& client;
        std::vector<std::string> paths;
        bool armed = true;
        ~RemoveOwnResults() {
            if (!armed || paths.empty()) return;
            std::string rm = "rm -f";
            for (const auto& p : paths) rm += " " + ssh::shell_quoted(p);
            (void)client.run_command(rm);
        }
    } remove_results{client, {}};
    if (!stale_result) remove_results.paths.push_back(plan.remote_result);
    if (!fallback.empty()) remove_results.paths.push_back(fallback);

    std::string remote_result = plan.remote_result;
    Status downloaded = stale_result ? Status(fail(stale_result_text(plan.remote_result)))
                                     : sftp::download_file(client, remote_result, plan.local_result);
    if (!downloaded.ok() && !fallback.empty() && sftp::download_file(client, fallback, plan.local_result).ok()) {
        remote_result = fallback;
        downloaded = {};
    }
    TRY(std::move(downloaded));

    remove_results.armed = false;
    TRY(client.run_command(cleanup_command(plan.remote_input, remote_result)));
    remove_upload.armed = false;
    return plan.local_result;
}

}  // namespace tessel::monitor
