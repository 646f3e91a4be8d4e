#pragma once
// Long answers fetched rather than handed over. A list of a million entries is a 50 MB text;
// handed to the page as the message's reply, the web process takes it in as one piece and the
// page draws no frame for seconds. Parked here instead, under an unguessable token, it is read
// by the page from the program's own scheme ("/answer/<token>"), which hands it over in pieces
// as the page takes them, each slice on a line of its own. An answer is taken once; what a page
// that went away never took is let go with the next page.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::shell {

inline constexpr std::string_view kAnswerPathPrefix = "/answer/";

class AnswerStore {
public:
    // The path the page fetches the slices from.
    std::string park(std::vector<std::string> slices);
    // The slices of a token, removed from the store; nothing for an unknown or taken token.
    std::optional<std::vector<std::string>> take(std::string_view token);
    void clear();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>, std::less<>> answers_;
};

}  // namespace tessel::shell
