#include "core/json_text.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "core/utf8.hpp"

namespace tessel {
namespace {

constexpr char kHex[] = "0123456789abcdef";
// Put in place of a lone surrogate that the reader cannot turn back into a byte.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Printable ASCII that goes out as it is.
bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Copies each run of plain bytes in one append and handles only the bytes between runs one by one,
// so mostly-ASCII text costs little per byte.
void write_string(std::string& out, const std::string& s) {
    out.push_back('"');
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t run = i;
        while (run < n && plain(static_cast<unsigned char>(s[run]))) ++run;
        out.append(s, i, run - i);
        i = run;
        if (i == n) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t len = utf8_char_length(s, i);
            if (len == 0) {
                // A byte that is not UTF-8: the lone surrogate U+DC00 + byte.
                out += "\\udc";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
                ++i;
            } else {
                out.append(s, i, len);
                i += len;
            }
            continue;
        }
        // The escapes nlohmann's writer uses, so UTF-8 text reads exactly as it always did.
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
        ++i;
    }
    out.push_back('"');
}

void write_value(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            // Walks the ordered_json in insertion order, so keys go out in the order they were
            // written; each key passes through write_string like any other string.
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                write_string(out, it.key());
                out.push_back(':');
                write_value(out, it.value());
            }
            out.push_back('}');
            return;
        }
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const Json& element : v) {
                if (!first) out.push_back(',');
                first = false;
                write_value(out, element);
            }
            out.push_back(']');
            return;
        }
        case Json::value_t::string:
            write_string(out, v.get_ref<const std::string&>());
            return;
        default:
            // Numbers, literals and the rest hold no text: nlohmann's own form.
            out += v.dump();
            return;
    }
}

// Encodes one code point as UTF-8; e.g. 0xE9 gives 0xC3 (0xC0 | 0xE9 >> 6) then 0xA9 (0x80 |
// 0x29). Callers pass at most 0x10FFFF and never a surrogate.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A reader of one JSON text. Iterative, so a deeply nested text costs heap, not stack. Its
// grammar is nlohmann's (which it must match for every text the page sends today): strict
// JSON, whitespace " \t\n\r", no trailing text, raw text valid UTF-8 without control
// characters; numbers are read by nlohmann itself, so they get the same kinds and values.
class Reader {
public:
    explicit Reader(std::string_view text) : t_(text) {}

    bool document(Json& result) {
        struct Frame {
            Json container;
            std::string key;  // the member being read, in an object
        };
        // One frame for each open container that still awaits elements; an empty {} or [] never
        // gets a frame.
        std::vector<Frame> stack;
        Json value;
        for (;;) {
            // A value starts here.
            skip_space();
            if (at_end()) return false;
            const char c = t_[p_];
            bool complete = true;
            if (c == '{' || c == '[') {
                ++p_;
                skip_space();
                const char close = c == '{' ? '}' : ']';
                // An empty container is finished at once, so the member_key below only runs on an
                // object that has a member.
                if (!at_end() && t_[p_] == close) {
                    ++p_;
                    value = c == '{' ? Json::object() : Json::array();
                } else {
                    stack.push_back(Frame{c == '{' ? Json::object() : Json::array(), {}});
                    // An object's first key is read now, so the loop's next pass reads that
                    // member's value.
                    if (c == '{' && !member_key(stack.back().key)) return false;
                    complete = false;
                }
            } else if (c == '"') {
                std::string s;
                if (!string(s)) return false;
                value = std::move(s);
            } else if (!scalar(value)) {
                return false;
            }
            if (!complete) continue;

            // A value is complete: put it in its container, and close those that end here.
            for (;;) {
                // Only the outermost value ends the document, and any text after it other than
                // whitespace fails.
                if (stack.empty()) {
                    skip_space();
                    if (!at_end()) return false;
                    result = std::move(value);
                    return true;
                }
                Frame& f = stack.back();
                const bool object = f.container.is_object();
                if (object)
                    f.container[f.key] = std::move(value);  // a repeated key: the last one wins
                else
                    f.container.push_back(std::move(value));
                skip_space();
                if (at_end()) return false;
                // Takes the separator or the closer. E.g. in [[1]], after the 1 the inner ']'
                // closes that array, which becomes value, and the loop goes on to put it into the
                // outer frame.
                const char next = t_[p_++];
                if (next == ',') {
                    if (object && !member_key(f.key)) return false;
                    break;  // the next element's value
                }
                if (next != (object ? '}' : ']')) return false;
                value = std::move(f.container);
                stack.pop_back();
            }
        }
    }

private:
    bool at_end() const { return p_ >= t_.size(); }

    void skip_space() {
        while (!at_end() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
    }

    // "key" : (then the value follows)
    bool member_key(std::string& key) {
        skip_space();
        if (at_end() || t_[p_] != '"') return false;
        // The frame's key string is reused for each member, so it is cleared before the next key
        // is appended into it.
        key.clear();
        if (!string(key)) return false;
        skip_space();
        if (at_end() || t_[p_] != ':') return false;
        ++p_;
        return true;
    }

    bool hex4(std::uint32_t& out) {
        // Needs four characters left; p_ never passes the end of the text, so the subtraction
        // cannot wrap. A bad digit leaves p_ moved, but the whole read fails anyway.
        if (t_.size() - p_ < 4) return false;
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = t_[p_++];
            out <<= 4;
            if (h >= '0' && h <= '9')
                out |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
                out |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                out |= static_cast<std::uint32_t>(h - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // After "\u": one code unit, or a surrogate pair, or an escaped byte.
    bool unicode_escape(std::string& out) {
        std::uint32_t unit = 0;
        if (!hex4(unit)) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            const std::size_t back = p_;
            if (t_.substr(p_, 2) == "\\u") {
                p_ += 2;
                if (!hex4(low)) return false;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    return true;
                }
            }
            p_ = back;  // a lone high surrogate; what follows is read on its own
            out += kReplacement;
            return true;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (unit >= 0xDC80 && unit <= 0xDCFF)
                out.push_back(static_cast<char>(unit - 0xDC00));
            else
                out += kReplacement;
            return true;
        }
        append_utf8(out, unit);
        return true;
    }

    // Called with p_ on the opening quote. It appends to out without clearing it and leaves p_
    // just after the closing quote.
    bool string(std::string& out) {
        ++p_;  // the opening quote
        const std::size_t n = t_.size();
        for (;;) {
            std::size_t run = p_;
            while (run < n && plain(static_cast<unsigned char>(t_[run]))) ++run;
            out.append(t_.substr(p_, run - p_));
            p_ = run;
            if (at_end()) return false;
            const auto c = static_cast<unsigned char>(t_[p_]);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c >= 0x80) {
                const std::size_t len = utf8_char_length(t_, p_);
                if (len == 0) return false;
                out.append(t_.substr(p_, len));
                p_ += len;
                continue;
            }
            if (c != '\\') return false;  // a raw control character
            ++p_;
            if (at_end()) return false;
            const char e = t_[p_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u':
                    if (!unicode_escape(out)) return false;
                    break;
                default: return false;
            }
        }
    }

    bool scalar(Json& out) {
        // Literals are tried before numbers; a word like "nullx" reads as null and then fails at
        // the next separator or end-of-text check.
        for (const char* literal : {"true", "false", "null"}) {
            const std::string_view word(literal);
            if (t_.substr(p_, word.size()) == word) {
                p_ += word.size();
                out = word == "null" ? Json(nullptr) : Json(word == "true");
                return true;
            }
        }
        const std::size_t start = p_;
        // The scan is loose: it takes any run of number characters and leaves the grammar to
        // nlohmann, so "1.5e3" reads as a float while "--1" or "1e" come back discarded and fail.
        while (!at_end()) {
            const char c = t_[p_];
            if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')
                ++p_;
            else
                break;
        }
        if (p_ == start) return false;
        out = Json::parse(t_.substr(start, p_ - start), nullptr, false);
        return !out.is_discarded() && out.is_number();
    }

    std::string_view t_;
    std::size_t p_ = 0;
};

}  // namespace

std::string write_json_text(const Json& value) {
    std::string out;
    write_value(out, value);
    return out;
}

// Whatever Reader built before a failure is dropped; callers test is_discarded().
Json read_json_text(std::string_view text) {
    Json result;
    if (Reader(text).document(result)) return result;
    return Json(Json::value_t::discarded);
}

}  // namespace tessel
