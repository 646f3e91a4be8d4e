/*
 * Builds the remote file names and the shell command texts of one server-side conversion from the
 * local path and the format alone. windows_file_name takes the last Windows path component, and
 * plan_conversion derives every /tmp name from it. conversion_command, image_fallback_result and
 * cleanup_command then quote those names for sh. converter_for picks the command and, for
 * documents, also where the result lands.
 */
#include "monitor/conversion_plan.hpp"

#include <vector>

#include "core/utf8.hpp"
#include "ssh/posix_script.hpp"

namespace tessel::monitor {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// How many leading bytes form the path's prefix: "C:", "\\server\share", "\\?\C:", "\\.\device".
std::size_t prefix_length(std::string_view path) {
    // A drive prefix is just the letter and colon, so "C:foo" gives 2 and leaves "foo" as a name.
    if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') return 2;
    // Anything not opening with two separators has no prefix, e.g. "\dir\a" gives 0.
    if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1])) return 0;
    std::size_t pos = 2;
    auto component_end = [&](std::size_t from) {
        while (from < path.size() && !is_separator(path[from])) ++from;
        return from;
    };
    // "\\?\" and "\\.\" mark verbatim and device paths, whose next component is a drive, a device
    // or "UNC".
    const bool verbatim = pos + 1 < path.size() && (path[pos] == '?' || path[pos] == '.') && is_separator(path[pos + 1]);
    if (verbatim) {
        pos += 2;
        if (pos + 1 < path.size() && is_drive_letter(path[pos]) && path[pos + 1] == ':') return pos + 2;
        const std::size_t first = component_end(pos);
        // After "\\?\UNC\", the server and share follow just as in "\\server\share", so pos skips
        // past "UNC" and its separator.
        if (path.substr(pos, first - pos) != "UNC") return first;  // a device or volume name
        pos = first + 1;
    }
    // server and share
    const std::size_t server_end = component_end(pos);
    // A server with no share ("\\srv") makes the whole path prefix, leaving no name.
    if (server_end >= path.size()) return server_end;
    // For "\\srv\share\a.txt", server_end is 5 and the share ends at 11, leaving "\a.txt".
    return component_end(server_end + 1);
}

}  // namespace

std::string windows_file_name(std::string_view path) {
    std::string_view rest = path.substr(prefix_length(path));
    std::string_view last;
    // Empty and "." components do not replace the last name, so "C:\dir\a.txt\" and "dir\.\a.txt"
    // both give "a.txt".
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end < rest.size() && !is_separator(rest[end])) ++end;
        const std::string_view component = rest.substr(0, end);
        if (!component.empty() && component != ".") last = component;
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
    }
    // A path ending in ".." names no file, so "dir\.." gives empty rather than "dir".
    if (last == "..") return {};
    return utf8_lossy(last);
}

std::string file_stem(std::string_view name) {
    const auto dot = name.rfind('.');
    // A leading dot is not an extension: ".bashrc" stays whole, while "a.tar.gz" gives "a.tar".
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

std::optional<ConverterKind> converter_for(std::string_view format) {
    static constexpr std::string_view images[] = {"png", "jpg", "gif", "svg", "webp"};
    static constexpr std::string_view media[] = {"mp4", "mp3", "wav"};
    static constexpr std::string_view documents[] = {"pdf", "odt", "ods", "docx"};
    for (auto f : images)
        if (format == f) return ConverterKind::Image;
    for (auto f : media)
        if (format == f) return ConverterKind::AudioVideo;
    for (auto f : documents)
        if (format == f) return ConverterKind::Document;
    if (format == "zip") return ConverterKind::Archive;
    return std::nullopt;
}

ConversionPlan plan_conversion(const std::string& local_path, const std::string& format) {
    ConversionPlan plan;
    plan.file_name = windows_file_name(local_path);
    plan.file_stem = file_stem(plan.file_name);
    plan.remote_input = "/tmp/" + plan.file_name;
    plan.remote_output = "/tmp/converted_" + plan.file_name + "." + format;
    // libreoffice writes <stem>.<format> into /tmp. For "report.pdf" to "pdf" this is
    // /tmp/report.pdf, the upload's own place.
    plan.remote_result = converter_for(format) == ConverterKind::Document ? "/tmp/" + plan.file_stem + "." + format
                                                                           : plan.remote_output;
    // The whole local path keeps its extension, so "C:\r\a.png" to "jpg" lands at
    // "C:\r\a.png.jpg".
    plan.local_result = local_path + "." + format;
    return plan;
}

std::optional<std::string> conversion_command(const ConversionPlan& plan, const std::string& format) {
    const auto kind = converter_for(format);
    if (!kind) return std::nullopt;
    using ssh::shell_quoted;
    const std::string in = shell_quoted(plan.remote_input);
    const std::string out = shell_quoted(plan.remote_output);
    switch (*kind) {
        // When convert fails, mogrify writes beside the input under its own name (see
        // image_fallback_result).
        case ConverterKind::Image: return "convert " + in + " " + out + " || mogrify -format " + format + " " + in;
        case ConverterKind::AudioVideo: return "ffmpeg -y -i " + in + " " + out;
        case ConverterKind::Document:
            // format is unquoted here, but by now it equals one of the listed words.
            return "libreoffice --headless --convert-to " + format + " " + in + " --outdir /tmp/";
        case ConverterKind::Archive: {
            // zip would read a leading "-" as options; "./" keeps it a name (zip stores it without).
            const std::string name = plan.file_name.starts_with('-') ? "./" + plan.file_name : plan.file_name;
            // Running from /tmp makes zip store the bare name rather than the /tmp path.
            return "cd /tmp && zip " + out + " " + shell_quoted(name);
        }
    }
    return std::nullopt;
}

std::string image_fallback_result(const ConversionPlan& plan, const std::string& format) {
    // mogrify drops everything from the last "." on, a leading one included (.hid gives .jpg).
    const auto dot = plan.file_name.rfind('.');
    const std::string base = dot == std::string::npos ? plan.file_name : plan.file_name.substr(0, dot);
    const std::string result = "/tmp/" + base + "." + format;
    // "a.png" to "png" gives /tmp/a.png, the input itself, hence empty. "a.jpg" to "png" gives
    // /tmp/a.png.
    return result == plan.remote_input ? std::string() : result;
}

std::string cleanup_command(const std::string& remote_input, const std::string& remote_result) {
    return "rm -f " + ssh::shell_quoted(remote_input) + " " + ssh::shell_quoted(remote_result);
}

}  // namespace tessel::monitor
