#pragma once
#include <string>
#include <string_view>

#include "embed/embedded_files.hpp"

namespace tessel::embed {

// The pages' policy before any hashes are added.
std::string_view base_content_policy();

// The policy served with one page: every script hash of the build plus the page's own
// bootstrap hashes appended to script-src.
std::string page_content_policy(const EmbeddedTable& table, std::string_view page_key);

}  // namespace tessel::embed
