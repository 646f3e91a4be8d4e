#pragma once
// The local file operations behind the local_* commands. Paths are the page's texts, handed
// to the system as they stand; every failure is the text the page sees.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "files/dir_entry.hpp"

namespace tessel::files {

// Files larger than this are not opened in the editor.
inline constexpr std::uint64_t kEditorReadLimit = 50ull * 1024 * 1024;
inline constexpr char kFileTooLarge[] = "File too large (>50MB) to open in editor.";

// "" and "." list the current directory. Sorted with sort_dir_entries; links are not directories.
Result<std::vector<DirEntry>> local_list_dir(std::string_view path);

// For a read that is not bound for the editor: whatever fits in memory.
inline constexpr std::uint64_t kNoReadLimit = UINT64_MAX;
inline constexpr char kOutOfMemory[] = "Not enough memory to read the file.";

// The file's bytes as Base64; a file over the limit answers kFileTooLarge.
Result<std::string> local_read_file(std::string_view path, std::uint64_t limit = kEditorReadLimit);

// Decodes content strictly before touching anything, then replaces the file's content whole
// (file_replacement.hpp): a write that fails leaves the file as it was.
Status local_write_file(std::string_view path, std::string_view content);

// Creates the directory and its missing parents; an existing directory is success.
Status local_create_dir(std::string_view path);

Status local_rename_file(std::string_view old_path, std::string_view new_path);

// A directory goes with everything below it; links are removed as links, never followed.
Status local_delete_file(std::string_view path);

}  // namespace tessel::files
