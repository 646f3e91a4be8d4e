#pragma once
// The four fields every remote command carries, and what a login is known by: a connection is
// kept, and a statistics stream runs, under one of these. Another password is another login.

#include <compare>
#include <cstdint>
#include <string>

namespace tessel {

struct ServerLogin {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string pass;
    auto operator<=>(const ServerLogin&) const = default;
};

}  // namespace tessel
