#pragma once
// What one remote conversion does on the server: the remote names it uses, all built from the
// local path and the format alone, and the shell command texts around them.

#include <optional>
#include <string>
#include <string_view>

namespace tessel::monitor {

inline constexpr char kUnsupportedFormat[] = "Formato no soportado";

// The last component of a path under Windows rules: "\" and "/" both separate, a drive or UNC
// prefix is not a name, trailing separators and "." components are ignored, ".." has no name.
// Made valid UTF-8. Empty when the path has no file name.
std::string windows_file_name(std::string_view path);

// The name without its last extension; a name without "." or whose only "." leads stays whole.
std::string file_stem(std::string_view name);

enum class ConverterKind { Image, AudioVideo, Document, Archive };

// The converter for a format, compared exactly ("PNG" and "jpeg" are not formats).
std::optional<ConverterKind> converter_for(std::string_view format);

struct ConversionPlan {
    std::string file_name;
    std::string file_stem;
    std::string remote_input;   // /tmp/<name>
    std::string remote_output;  // /tmp/converted_<name>.<format>
    std::string remote_result;  // what the converter leaves: remote_output, or /tmp/<stem>.<format> for documents
    std::string local_result;   // <local path>.<format>
};

ConversionPlan plan_conversion(const std::string& local_path, const std::string& format);

// The conversion command, or nothing for a format outside the accepted thirteen.
std::optional<std::string> conversion_command(const ConversionPlan& plan, const std::string& format);

// Where the image fallback (mogrify -format F) writes: beside the input, its last extension
// replaced by the format. Empty when that is the input itself, so nothing new can show there.
std::string image_fallback_result(const ConversionPlan& plan, const std::string& format);

// rm -f '<input>' '<result>'
std::string cleanup_command(const std::string& remote_input, const std::string& remote_result);

}  // namespace tessel::monitor
