/*
 * Checks the web-content side of the embedded site: how a request path is turned into a stored
 * file key, how percent escapes are decoded, which content type and page policy each key gets, and
 * how a stored Brotli stream is unpacked. Lookups run against a fixed set of keys through an
 * existence predicate, and the policy and decompression tests build small EmbeddedTable values by
 * hand. The decompression test packs its own data, so it needs no generated table.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <set>

#include "embed/content_policy.hpp"
#include "embed/served_path.hpp"

using namespace tessel::embed;

namespace {
// The transparent std::less<> comparator lets count() take the std::string_view handed to the
// predicate without building a std::string for each lookup.
const std::set<std::string, std::less<>> kKeys = {
    "/index.html", "/terminos.html", "/favicon.png", "/images/cyber_firewall.png",
    "/_app/version.json", "/docs/index.html", "/\xC3\xB1.png"};

// resolve_served_path asks only whether a key exists, so this set alone decides which candidate
// paths resolve.
std::string served(std::string_view path) {
    return resolve_served_path(path, [](std::string_view k) { return kKeys.count(k) > 0; });
}
}  // namespace

TEST(served_path_test, requests_find_their_file_or_fall_back_to_the_shell_page) {
    // Empty and "/" go to the shell page, and an extensionless path finds its ".html" file.
    // Doubled slashes and backslashes fold to one slash, and a directory finds its index.html.
    // Unknown or malformed paths, such as "/%zz" and a lone "%", fall back to "/index.html".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/terminos", "/terminos.html"},
        {"/terminos/", "/terminos.html"},
        {"/nodo/k3j9x2a1b", "/index.html"},
        {"/nodo/k3j9x2a1b/", "/index.html"},
        {"/no/such/file.js", "/index.html"},
        {"/images/cyber%5Ffirewall.png", "/images/cyber_firewall.png"},
        {"/images//cyber_firewall.png", "/images/cyber_firewall.png"},
        {"/images\\cyber_firewall.png", "/images/cyber_firewall.png"},
        {"//favicon.png", "/favicon.png"},
        {"/docs", "/docs/index.html"},
        {"/_app/version.json", "/_app/version.json"},
        {"/%C3%B1.png", "/\xC3\xB1.png"},
        {"/%zz", "/index.html"},
        {"/%", "/index.html"},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(served(path), key) << path;
}

// A malformed or truncated escape ("100%", "%4") is kept as literal text, and a decoded byte that
// is not valid UTF-8 is replaced by a three-byte sequence.
TEST(served_path_test, percent_decoding_replaces_invalid_utf8) {
    EXPECT_EQ(percent_decode("a%5Fb"), "a_b");
    EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%4"), "%4");
}

TEST(served_path_test, content_types_follow_the_file_kind) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/_app/immutable/entry/start.BX1.js", "text/javascript; charset=utf-8"},
        {"/_app/immutable/assets/0.css", "text/css; charset=utf-8"},
        {"/_app/version.json", "application/json"},
        {"/favicon.png", "image/png"},
        {"/logo.svg", "image/svg+xml"},
        {"/_app/immutable/assets/codicon.ttf", "font/ttf"},
    };
    for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
    EXPECT_TRUE(is_page("/terminos.html"));
    EXPECT_FALSE(is_page("/a.js"));
}

TEST(served_path_test, a_page_policy_lists_every_script_hash_and_only_its_own_page_hash) {
    const std::string_view scripts[] = {"'sha256-AAA='", "'sha256-BBB='"};
    const PageHashes pages[] = {{"/index.html", "'sha256-IDX='"}, {"/terminos.html", "'sha256-TRM='"}};
    // Fields in order: no files, the script hashes, the per-page hashes, and no data base pointer,
    // since building a policy reads no file bytes.
    const EmbeddedTable table{{}, scripts, pages, nullptr};
    EXPECT_EQ(page_content_policy(table, "/terminos.html"),
              "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-AAA=' 'sha256-BBB=' "
              "'sha256-TRM='; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
              "connect-src 'self' ipc: ws://localhost:* ws://127.0.0.1:*; media-src 'self' data: blob:;");
    // The index page gets its own hash but not the other page's.
    const std::string idx = page_content_policy(table, "/index.html");
    EXPECT_NE(idx.find("'sha256-IDX='"), std::string::npos);
    EXPECT_EQ(idx.find("'sha256-TRM='"), std::string::npos);
}

TEST(served_path_test, files_decompress_to_their_bytes) {
    const std::string text(100000, 'x');
    // BrotliEncoderMaxCompressedSize bounds the output, and n goes in as the buffer size and comes
    // back as the real packed length.
    std::string packed(BrotliEncoderMaxCompressedSize(text.size()), '\0');
    size_t n = packed.size();
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &n,
                                      reinterpret_cast<uint8_t*>(packed.data())));
    // Both entries start at offset 0 of the same blob, and "/bad.txt" claims only half the packed
    // bytes, so its stream is cut short and decompression must report failure.
    const EmbeddedFile files[] = {{"/a.txt", 0, n, text.size()}, {"/bad.txt", 0, n / 2, text.size()}};
    const EmbeddedTable table{files, {}, {}, reinterpret_cast<const unsigned char*>(packed.data())};
    FileIndex index(table);
    ASSERT_NE(index.find("/a.txt"), nullptr);
    EXPECT_EQ(index.find("/b.txt"), nullptr);
    EXPECT_EQ(decompress(table, *index.find("/a.txt")), text);
    EXPECT_EQ(decompress(table, *index.find("/bad.txt")), std::nullopt);
}
