#include "monitor/remote_convert.hpp"

#include "monitor/conversion_plan.hpp"
#include "sftp/remote_ops.hpp"
#include "sftp/sftp_channel.hpp"
#include "ssh/connection_pool.hpp"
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

Result<std::string> remote_convert_file(const bridge::ServerKeys& server, const std::string& local_path,
                                        const std::string& format, const ConvertOptions& options) {
    const ConversionPlan plan = plan_conversion(local_path, format);
    // The upload's session is the first channel: up to there a dead kept connection is replaced.
    using Opened = std::pair<ssh::ConnectionPool::Lease, std::unique_ptr<sftp::Session>>;
    TRY_ASSIGN(Opened opened, (ssh::ConnectionPool::shared().lease_and<std::unique_ptr<sftp::Session>>(
                                  ssh::ServerKey{server.host, server.port, server.user, server.pass},
                                  ssh::ConnectionPool::Use::Channel,
                                  [](ssh::ConnectionPool::Lease& lease) { return sftp::open_sftp(lease.client()); })));
    ssh::SshClient& client = opened.first.client();
    {
        const auto upload = std::move(opened.second);
        TRY(sftp::upload_file(*upload, local_path, plan.remote_input));
    }

    const auto command = conversion_command(plan, format);
    if (!command) return fail(kUnsupportedFormat);

    // The image fallback writes beside the input. Whatever sits there already is not ours: only a
    // file that appears during the conversion is taken for its result.
    std::string fallback;
    if (converter_for(format) == ConverterKind::Image) {
        fallback = image_fallback_result(plan, format);
        if (!fallback.empty()) {
            TRY_ASSIGN(std::string seen, client.run_command("test -e '" + shell_quoted(fallback) + "' && echo present"));
            if (seen.find("present") != std::string::npos) fallback.clear();
        }
    }

    // The converter's output is not looked at: a failed conversion shows as a missing result.
    auto ran = client.run_command_until(*command, ssh::Clock::now() + options.command_limit);
    if (!ran.ok())
        return fail(ran.error() == ssh::kCommandTimeLimit ? conversion_time_limit_text(options.command_limit)
                                                          : ran.error());

    std::string remote_result = plan.remote_result;
    auto downloaded = sftp::download_file(client, remote_result, plan.local_result);
    if (!downloaded.ok() && !fallback.empty() && sftp::download_file(client, fallback, plan.local_result).ok()) {
        remote_result = fallback;
        downloaded = {};
    }
    TRY(std::move(downloaded));

    TRY(client.run_command(cleanup_command(plan.remote_input, remote_result)));
    return plan.local_result;
}

}  // namespace tessel::monitor
