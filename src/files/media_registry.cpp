/*
 * Keeps the media files the page may show, each under a random token, and reads them by offset.
 * open_local_media opens a regular file read-only and wraps it in LocalMedia with its size and a
 * content type taken from its extension. MediaRegistry::add stores the source and returns the
 * prefixed address, and find hands out a shared reference to the source under a token. remove and
 * clear drop the registry's own reference. A mutex guards the map, and removed sources are
 * released after it is unlocked.
 */
#include "files/media_registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/os_error.hpp"
#include "core/token.hpp"
#include "core/unique_fd.hpp"

namespace tessel::files {
namespace {

class LocalMedia final : public MediaSource {
public:
    LocalMedia(UniqueFd fd, std::uint64_t size, std::string type)
        : MediaSource(std::move(type)), fd_(std::move(fd)), size_(size) {}

    std::uint64_t size() const override { return size_; }

    // Loops until size bytes are read or the file ends, so a short count means end of file: 100
    // bytes asked at offset 950 of a 1000-byte file give 50.
    Result<std::size_t> read_at(std::uint64_t offset, std::uint8_t* out, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd_.get(), out + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(os_error_text(errno));
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

private:
    UniqueFd fd_;
    std::uint64_t size_;
};

}  // namespace

std::string media_content_type(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    std::string ext(dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1));
    // Lowercased, so "PHOTO.JPG" maps to image/jpeg; a name without a dot, or one ending in a dot,
    // gets application/octet-stream.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "svg") return "image/svg+xml";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png" || ext == "gif" || ext == "webp") return "image/" + ext;
    // QuickTime's registered type: the media engine picks its demuxer by it.
    if (ext == "mov") return "video/quicktime";
    if (ext == "mp4" || ext == "webm") return "video/" + ext;
    return "application/octet-stream";
}

std::string MediaRegistry::add(std::shared_ptr<MediaSource> source) {
    std::lock_guard lock(mutex_);
    std::string token;
    // A new token is drawn while the current one is already taken, so two sources never share an
    // address.
    do token = random_token();
    while (sources_.count(token));
    sources_.emplace(token, std::move(source));
    return std::string(kMediaPathPrefix) + token;
}

std::shared_ptr<MediaSource> MediaRegistry::find(std::string_view token) const {
    std::lock_guard lock(mutex_);
    const auto it = sources_.find(token);
    return it == sources_.end() ? nullptr : it->second;
}

bool MediaRegistry::remove(std::string_view token) {
    std::shared_ptr<MediaSource> gone;  // let go outside the lock: a remote file closes its handle
    {
        std::lock_guard lock(mutex_);
        const auto it = sources_.find(token);
        if (it == sources_.end()) return false;
        gone = std::move(it->second);
        sources_.erase(it);
    }
    return true;
}

void MediaRegistry::clear() {
    std::map<std::string, std::shared_ptr<MediaSource>, std::less<>> gone;
    {
        std::lock_guard lock(mutex_);
        // The map is emptied under the lock, and its sources are released when gone leaves scope,
        // outside the lock.
        gone.swap(sources_);
    }
}

std::size_t MediaRegistry::size() const {
    std::lock_guard lock(mutex_);
    return sources_.size();
}

Result<std::shared_ptr<MediaSource>> open_local_media(const std::string& path) {
    // Opened without blocking, so a named pipe cannot hold up the open before the type check
    // refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return fail(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
    // A folder or a device has no bytes to show; a FIFO would block the reader for ever.
    if (!S_ISREG(st.st_mode)) return fail(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    return std::shared_ptr<MediaSource>(
        std::make_shared<LocalMedia>(std::move(fd), static_cast<std::uint64_t>(st.st_size), media_content_type(path)));
}

}  // namespace tessel::files
