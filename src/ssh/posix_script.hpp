#pragma once
// How the program's own commands reach a server. sshd hands an exec request to the user's
// login shell, and csh, tcsh, fish and the rest read quotes, newlines, "!" and "$(...)" each
// their own way: csh refuses a newline inside quotes yet runs the lines around it. So the exec
// request is always "/bin/sh -s", which every login shell reads alike (and finds whatever the
// PATH), and the command text goes on the channel's standard input, where POSIX sh reads it
// byte for byte.

#include <optional>
#include <string>
#include <string_view>

namespace tessel::ssh {

inline constexpr char kScriptCommand[] = "/bin/sh -s";

// What is written on the channel's input for a command text: the text as one brace group, so
// that sh reads all of it before any of it runs (a program that reads its input, ffmpeg, would
// otherwise eat the lines after it), run with /dev/null as its input.
std::string script_input(std::string_view script);

// One POSIX shell word holding the text: single quotes, each ' inside written as '\''.
std::string shell_quoted(std::string_view text);

// A mark the program's own reads print first: everything before it is the login's noise (a
// .bashrc that greets), and an answer without it is the server's refusal to run commands at
// all (ForceCommand internal-sftp, a forced command that prints and exits, nologin).
inline constexpr char kStartedMark[] = "__tessel_started";

// The script, printing kStartedMark on a line of its own before it runs.
std::string marked_script(std::string_view script);

// An answer to a marked script: started tells whether the mark came; output is what the
// script printed after it, or the whole answer (the refusal) when it never came.
struct MarkedAnswer {
    bool started = false;
    std::string output;
};
MarkedAnswer read_marked(std::string_view answer);

// The server's words for a refusal, trimmed; empty when it said nothing.
std::string refusal_text(std::string_view answer);

}  // namespace tessel::ssh
