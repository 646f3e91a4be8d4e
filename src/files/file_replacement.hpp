#pragma once
// New content for a local file, written beside it under a temporary name and moved over it
// only once every byte is on the disk: a save or a download that fails part-way (a full disk,
// a broken connection) leaves the file as it was, and no half file under its name.
//
// Where the new content cannot go beside the file, it is written into the file itself, as a
// plain truncating write does: the folder is not writable (only the file is), the path is not
// a regular file (a device, a named pipe: whatever it is must receive the bytes), the file has
// further hard links (a replacement would leave them with the old content), or its owner and
// group cannot be given to a new file (another user's file we may write to).

#include <cstddef>
#include <string>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace tessel::files {

class FileReplacement {
public:
    // Opens the temporary file beside `path` (links followed to the file they lead to), or the
    // file itself where that cannot be. The failure is the system's text for the step that
    // could not be done.
    static Result<FileReplacement> begin(const std::string& path);

    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement& operator=(FileReplacement&&) = delete;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    // Without commit: the temporary file is removed, and the target is left as it was.
    ~FileReplacement();

    // Every byte written, or the failure ("write zero" when the system takes none).
    Status write_all(const void* data, std::size_t size);
    // Flushes the bytes to the disk (where a file is replaced), closes, and moves the temporary
    // file over the target, which keeps the target's permission bits, owner and group. In
    // place, only closes (so a failure the system reports at close is seen).
    Status commit();

    // The bytes go straight into the target (see above).
    bool in_place() const { return temp_.empty(); }
    // Where the bytes go now: the temporary file, or the target.
    const std::string& written_path() const { return in_place() ? target_ : temp_; }

private:
    FileReplacement(UniqueFd fd, std::string target, std::string temp)
        : fd_(std::move(fd)), target_(std::move(target)), temp_(std::move(temp)) {}
    void discard();

    UniqueFd fd_;
    std::string target_;
    std::string temp_;
    bool replaces_ = false;  // a file was there: flushed before it is replaced
    bool done_ = false;
};

// The name of a temporary file beside `target`, in its folder: hidden, ending in `suffix`, and
// never longer than a file name may be.
std::string temporary_sibling(const std::string& target, const std::string& suffix);
// Sixteen hexadecimal digits from the system's random source.
std::string random_suffix();

}  // namespace tessel::files
