#pragma once
// Wire constants of SFTP version 3 (draft-ietf-secsh-filexfer-02) and the status names the
// pages see.

#include <cstdint>
#include <string>

namespace tessel::sftp {

inline constexpr std::uint32_t kProtocolVersion = 3;

// The largest packet we accept from a server, as OpenSSH's own client does. A length
// field above it fails the session without allocating anything.
inline constexpr std::uint32_t kMaxIncomingPacket = 256 * 1024;

namespace fxp {
inline constexpr std::uint8_t init = 1;
inline constexpr std::uint8_t version = 2;
inline constexpr std::uint8_t open = 3;
inline constexpr std::uint8_t close = 4;
inline constexpr std::uint8_t read = 5;
inline constexpr std::uint8_t write = 6;
inline constexpr std::uint8_t lstat = 7;
inline constexpr std::uint8_t fsetstat = 10;
inline constexpr std::uint8_t opendir = 11;
inline constexpr std::uint8_t readdir = 12;
inline constexpr std::uint8_t remove = 13;
inline constexpr std::uint8_t mkdir = 14;
inline constexpr std::uint8_t rmdir = 15;
inline constexpr std::uint8_t realpath = 16;
inline constexpr std::uint8_t stat = 17;
inline constexpr std::uint8_t rename = 18;
inline constexpr std::uint8_t status = 101;
inline constexpr std::uint8_t handle = 102;
inline constexpr std::uint8_t data = 103;
inline constexpr std::uint8_t name = 104;
inline constexpr std::uint8_t attrs = 105;
inline constexpr std::uint8_t extended = 200;
inline constexpr std::uint8_t extended_reply = 201;
}  // namespace fxp

namespace status {
inline constexpr std::uint32_t ok = 0;
inline constexpr std::uint32_t eof = 1;
inline constexpr std::uint32_t no_such_file = 2;
inline constexpr std::uint32_t permission_denied = 3;
inline constexpr std::uint32_t failure = 4;
inline constexpr std::uint32_t bad_message = 5;
inline constexpr std::uint32_t no_connection = 6;
inline constexpr std::uint32_t connection_lost = 7;
inline constexpr std::uint32_t op_unsupported = 8;
}  // namespace status

namespace open_flag {
inline constexpr std::uint32_t read = 0x01;
inline constexpr std::uint32_t write = 0x02;
inline constexpr std::uint32_t append = 0x04;
inline constexpr std::uint32_t creat = 0x08;
inline constexpr std::uint32_t trunc = 0x10;
inline constexpr std::uint32_t excl = 0x20;
}  // namespace open_flag

namespace attr_flag {
inline constexpr std::uint32_t size = 0x01;
inline constexpr std::uint32_t uidgid = 0x02;
inline constexpr std::uint32_t permissions = 0x04;
inline constexpr std::uint32_t acmodtime = 0x08;
inline constexpr std::uint32_t extended = 0x80000000;
}  // namespace attr_flag

// "Ok", "Eof", "No such file", ... for the nine codes of version 3.
std::string status_name(std::uint32_t code);

// The text of a STATUS reply: its name, ": ", and the server's message.
std::string status_text(std::uint32_t code, const std::string& message);

}  // namespace tessel::sftp
