/*
 * Provides a self-deleting temporary folder for tests, plus whole-file byte helpers. TempDir
 * creates the folder uniquely with mkdtemp and removes it recursively when it goes out of scope.
 */
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tessel::test {

// A fresh folder (under the system's temporary directory unless told otherwise), removed with
// everything in it, even when a test has taken its own permissions away.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "tessel",
                     const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string tmpl = (parent / (prefix + "-XXXXXX")).string();
        // mkdtemp rewrites the XXXXXX in place, so the string buffer ends up holding the created
        // name.
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // Restores the owner's bits on the top folder only, so remove_all can enter it again.
        // Errors go to ec, so the destructor never throws.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

private:
    std::filesystem::path path_;
};

inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tessel::test
