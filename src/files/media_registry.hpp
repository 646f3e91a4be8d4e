#pragma once
// The files the media viewer shows, each read piece by piece as the web view asks for it rather
// than whole: a tab opens its file once and is given an address, "/media/" and an unguessable
// token, under which the program's own scheme serves that file and nothing else. Only what the
// user opened is reachable that way; no address names a path. The tab gives its token back when
// it closes, and a new page gives every token back.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessel::files {

inline constexpr std::string_view kMediaPathPrefix = "/media/";

// One opened file. read_at may be called from any thread, never two at once for one source
// (the registry's users take turns through the source's own lock where they share it).
class MediaSource {
public:
    virtual ~MediaSource() = default;
    virtual std::uint64_t size() const = 0;
    // Up to `size` bytes at `offset`; fewer only at the end of the file (0 past it).
    virtual Result<std::size_t> read_at(std::uint64_t offset, std::uint8_t* out, std::size_t size) = 0;
    // The most a read_at should be asked for at once to go at full speed.
    virtual std::size_t preferred_read() const { return 256 * 1024; }
    const std::string& content_type() const { return content_type_; }

protected:
    explicit MediaSource(std::string content_type) : content_type_(std::move(content_type)) {}

private:
    std::string content_type_;
};

// The type the viewer's file is served with, by the extension of its path (lower-cased).
std::string media_content_type(std::string_view path);

class MediaRegistry {
public:
    // The address the page shows the source at.
    std::string add(std::shared_ptr<MediaSource> source);
    // The source of an address's token, or null.
    std::shared_ptr<MediaSource> find(std::string_view token) const;
    // False when the token names nothing (already closed).
    bool remove(std::string_view token);
    // Every source let go: the page that opened them is gone.
    void clear();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<MediaSource>, std::less<>> sources_;
};

// A local file, opened now: later renames or removals do not change what is shown.
Result<std::shared_ptr<MediaSource>> open_local_media(const std::string& path);

}  // namespace tessel::files
