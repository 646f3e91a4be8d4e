/*
 * Turns a command's outcome into the page's text. That is one envelope, or, for a successful array
 * whose text reaches slice_bytes, array slices, each closed as soon as it reaches that size.
 */
#include "shell/reply_text.hpp"

namespace tessel::shell {

ReplyText reply_text(bool ok, Json value, std::size_t slice_bytes) {
    ReplyText out;
    if (ok && value.is_array()) {
        std::string slice;
        for (const Json& element : value) {
            slice += slice.empty() ? '[' : ',';
            slice += dump_json(element);
            if (slice.size() >= slice_bytes) {
                slice += ']';
                out.slices.push_back(std::move(slice));
                slice.clear();
            }
        }
        // An array that never filled a slice, such as an empty one, falls through to the envelope.
        // Otherwise the leftover elements form a last, shorter slice.
        if (!out.slices.empty()) {
            if (!slice.empty()) out.slices.push_back(slice + ']');
            return out;
        }
        // A short list goes the common way, as one envelope.
    }
    out.envelope = dump_json(ok ? Json{{"ok", true}, {"value", std::move(value)}}
                                : Json{{"ok", false}, {"error", std::move(value)}});
    return out;
}

}  // namespace tessel::shell
