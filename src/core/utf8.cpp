#include "core/utf8.hpp"

#include <cstdint>

namespace tessel {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The length of the sequence a lead byte starts (0: not a lead) and the range of its second byte.
struct Shape {
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
};

Shape shape_of(unsigned char c) {
    Shape sh;
    if (c >= 0xC2 && c <= 0xDF) {
        sh.len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        sh.len = 3;
        if (c == 0xE0) sh.lo = 0xA0;
        if (c == 0xED) sh.hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        sh.len = 4;
        if (c == 0xF0) sh.lo = 0x90;
        if (c == 0xF4) sh.hi = 0x8F;
    }
    return sh;
}

// How many bytes from s[i] (a lead byte of shape sh) belong to its sequence, at most sh.len.
std::size_t valid_prefix(const unsigned char* s, std::size_t i, std::size_t n, const Shape& sh) {
    std::size_t j = 1;
    while (j < sh.len && i + j < n) {
        const unsigned char b = s[i + j];
        const unsigned char l = (j == 1) ? sh.lo : 0x80;
        const unsigned char h = (j == 1) ? sh.hi : 0xBF;
        if (b < l || b > h) break;
        ++j;
    }
    return j;
}

// The bytes at the end of `in` that begin a character and could still be completed.
std::size_t unfinished_tail(std::string_view in) {
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t p = n;
    for (std::size_t k = 0; k < 4 && p > 0; ++k) {
        --p;
        if ((s[p] & 0xC0) != 0x80) break;  // not a continuation byte
    }
    if (p == n || (s[p] & 0xC0) == 0x80) return 0;
    const Shape sh = shape_of(s[p]);
    if (sh.len == 0) return 0;
    const std::size_t j = valid_prefix(s, p, n, sh);
    return (p + j == n && j < sh.len) ? n - p : 0;
}

}  // namespace

std::string utf8_lossy(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const Shape sh = shape_of(c);
        if (sh.len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // Accept as many continuation bytes as are valid; a broken sequence is one U+FFFD.
        const std::size_t j = valid_prefix(s, i, n, sh);
        if (j == sh.len) {
            out.append(reinterpret_cast<const char*>(s + i), sh.len);
        } else {
            out += kReplacement;
        }
        i += j;
    }
    return out;
}

std::size_t utf8_char_length(std::string_view in, std::size_t i) {
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    if (i >= in.size()) return 0;
    if (s[i] < 0x80) return 1;
    const Shape sh = shape_of(s[i]);
    if (sh.len == 0) return 0;
    return valid_prefix(s, i, in.size(), sh) == sh.len ? sh.len : 0;
}

std::string Utf8Stream::decode(std::string_view chunk) {
    std::string_view bytes = chunk;
    if (!held_.empty()) {
        held_.append(chunk);
        bytes = held_;
    }
    const std::size_t keep = unfinished_tail(bytes);
    std::string text = utf8_lossy(bytes.substr(0, bytes.size() - keep));
    held_ = std::string(bytes.substr(bytes.size() - keep));
    return text;
}

std::string Utf8Stream::finish() {
    std::string text = utf8_lossy(held_);
    held_.clear();
    return text;
}

}  // namespace tessel
