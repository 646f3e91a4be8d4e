/*
 * Builds the text written to a remote /bin/sh and reads what comes back: wrapping, quoting and
 * marking shape the output, while read_marked and refusal_text split and trim the answer.
 */
#include "ssh/posix_script.hpp"

namespace tessel::ssh {

std::string script_input(std::string_view script) {
    std::string out = "{\n";
    out += script;
    out += "\n} </dev/null\n";
    return out;
}

std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out += '\'';
    return out;
}

std::string marked_script(std::string_view script) {
    std::string out = "echo ";
    out += kStartedMark;
    out += '\n';
    out += script;
    return out;
}

MarkedAnswer read_marked(std::string_view answer) {
    const std::string line = std::string(kStartedMark) + "\n";
    const auto at = answer.find(line);
    if (at == std::string_view::npos) return {false, std::string(answer)};
    // Only the first mark counts, and its line ending is dropped along with it.
    return {true, std::string(answer.substr(at + line.size()))};
}

std::string refusal_text(std::string_view answer) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!answer.empty() && blank(answer.front())) answer.remove_prefix(1);
    while (!answer.empty() && blank(answer.back())) answer.remove_suffix(1);
    return std::string(answer);
}

}  // namespace tessel::ssh
