// Build step: turns the UI build folder into tables compiled into the executable.
//   tessel-embedgen <ui-build-dir> <out-dir>
// writes embedded_blob.bin (every file brotli-compressed, back to back), embedded_blob.S
// (pulls the blob into .rodata) and embedded_table.cpp (keys, offsets, sizes and the
// SHA-256 script hashes for the content security policy).

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string csp_hash(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char b64[64];
    const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

std::string compress(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    std::size_t out_size = out.size();
    if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(out_size);
    return out;
}

// The text of every inline script (a <script> element without src) of a page.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> scripts;
    std::size_t pos = 0;
    while ((pos = html.find("<script", pos)) != std::string::npos) {
        const std::size_t tag_end = html.find('>', pos);
        if (tag_end == std::string::npos) break;
        const std::string tag = html.substr(pos, tag_end - pos);
        const std::size_t close = html.find("</script>", tag_end);
        if (close == std::string::npos) break;
        if (tag.find(" src=") == std::string::npos)
            scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close + 9;
    }
    return scripts;
}

std::string cpp_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tessel-embedgen <ui-build-dir> <out-dir>\n";
        return 2;
    }
    const fs::path root = fs::absolute(argv[1]);
    const fs::path out_dir = fs::absolute(argv[2]);
    if (!fs::exists(root / "index.html")) {
        std::cerr << "tessel-embedgen: " << root << " holds no index.html (build the UI first)\n";
        return 1;
    }
    fs::create_directories(out_dir);

    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());

    struct Entry {
        std::string key;
        std::size_t offset, compressed, size;
    };
    std::vector<Entry> entries;
    std::vector<std::string> script_hashes;
    std::vector<std::pair<std::string, std::string>> page_hashes;
    std::ofstream blob(out_dir / "embedded_blob.bin", std::ios::binary | std::ios::trunc);
    std::size_t offset = 0;
    for (const auto& p : paths) {
        // Built by appending: at -O3, GCC 12 reads `"/" + std::string` (which prepends into the
        // temporary) as an overlapping copy and warns with -Wrestrict.
        std::string key = "/";
        key += fs::relative(p, root).generic_string();
        const std::string data = read_file(p);
        const std::string packed = compress(data);
        blob.write(packed.data(), static_cast<std::streamsize>(packed.size()));
        entries.push_back({key, offset, packed.size(), data.size()});
        offset += packed.size();
        if (key.ends_with(".js")) script_hashes.push_back(csp_hash(data));
        if (key.ends_with(".html"))
            for (const auto& s : inline_scripts(data)) page_hashes.emplace_back(key, csp_hash(s));
    }
    blob.close();

    std::ofstream asm_out(out_dir / "embedded_blob.S", std::ios::trunc);
    asm_out << "    .section .rodata\n    .global tessel_embedded_blob\n"
               "    .type tessel_embedded_blob, @object\n    .balign 16\n"
               "tessel_embedded_blob:\n    .incbin "
            << cpp_string((out_dir / "embedded_blob.bin").string())
            << "\n    .byte 0\n    .section .note.GNU-stack,\"\",@progbits\n";

    std::ofstream cpp(out_dir / "embedded_table.cpp", std::ios::trunc);
    cpp << "// Generated by tessel-embedgen. Do not edit.\n#include \"embed/embedded_files.hpp\"\n\n"
           "extern \"C\" const unsigned char tessel_embedded_blob[];\n\n"
           "namespace tessel::embed {\nnamespace {\nusing namespace std::string_view_literals;\n"
           "constexpr EmbeddedFile kFiles[] = {\n";
    for (const auto& e : entries)
        cpp << "    {" << cpp_string(e.key) << "sv, " << e.offset << "u, " << e.compressed << "u, "
            << e.size << "u},\n";
    cpp << "};\nconstexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& h : script_hashes) cpp << "    " << cpp_string(h) << "sv,\n";
    if (script_hashes.empty()) cpp << "    \"\"sv,\n";
    cpp << "};\nconstexpr PageHashes kPageHashes[] = {\n";
    for (const auto& [k, h] : page_hashes)
        cpp << "    {" << cpp_string(k) << "sv, " << cpp_string(h) << "sv},\n";
    if (page_hashes.empty()) cpp << "    {\"\"sv, \"\"sv},\n";
    cpp << "};\n}  // namespace\n\nconst EmbeddedTable& embedded_table() {\n"
           "    static const EmbeddedTable table{kFiles, std::span(kScriptHashes, "
        << script_hashes.size() << "), std::span(kPageHashes, " << page_hashes.size()
        << "), tessel_embedded_blob};\n    return table;\n}\n\n}  // namespace tessel::embed\n";
    std::cout << "tessel-embedgen: " << entries.size() << " files, " << script_hashes.size()
              << " scripts, " << page_hashes.size() << " page scripts, " << offset
              << " compressed bytes\n";
    return 0;
}
