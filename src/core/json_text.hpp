#pragma once
// The JSON text that crosses the bridge, in both directions.
//
// The core's strings are bytes. A file name on Linux, locally or on a server, may be any bytes
// but "/" and NUL, and many are not UTF-8 (a Latin-1 server's "Stra\xDFe.txt"); the page must be
// able to hand such a name back and reach the same file. So every byte of a string that is not
// part of a valid UTF-8 sequence is written as one escape \udc80..\udcff: a lone low surrogate,
// U+DC00 plus the byte (the "surrogateescape" form of Python). The page keeps lone surrogates in
// its strings as they are, shows them through its display helper, and its JSON writer sends
// them back as the same escapes, which the reader here turns back into the bytes. Valid UTF-8 is
// written as it stands, so an answer that holds only UTF-8 is byte for byte what nlohmann's
// writer makes of it.
//
// Which bytes are escaped: those that a UTF-8 decoder would refuse, each on its own. That
// includes the three-byte forms of surrogates (ED A0..BF xx: CESU-8 and WTF-8 text is not UTF-8),
// overlong forms (C0 AF, E0 80 AF) and a sequence cut short ("E2 82" before a non-continuation).
// The reader turns an escape \udc80..\udcff that is not the second half of a surrogate pair into
// its byte; a page string whose escaped bytes happen to spell valid UTF-8 therefore names the
// same bytes as that UTF-8, which is what the file system sees either way. Any other lone
// surrogate (one the core never writes) reads as U+FFFD, as the web's own UTF-8 encoders do.

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tessel {

// value as compact JSON text; never throws.
std::string write_json_text(const Json& value);

// The value of one JSON text, its strings as bytes (see above); a discarded value
// (is_discarded()) when the text is not one JSON value.
Json read_json_text(std::string_view text);

}  // namespace tessel
