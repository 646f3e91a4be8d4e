/*
 * Answers requests on the program's own URI scheme, routing each by path. Media paths go to
 * serve_media; paths under kAnswerPathPrefix stream a parked answer's slices from the AnswerStore;
 * anything else is looked up in the embedded file index and served decompressed. Served holds the
 * three stores; it is made at registration and deleted by the scheme's destroy callback. Every
 * response carries "Cache-Control: no-store", and pages also get a Content-Security-Policy header.
 */
#include "shell/scheme.hpp"

#include <cstring>

#include "core/heap.hpp"
#include "embed/content_policy.hpp"
#include "embed/served_path.hpp"
#include "shell/media_scheme.hpp"

namespace tessel::shell {
namespace {

struct Served {
    const embed::FileIndex& files;
    files::MediaRegistry& media;
    AnswerStore& answers;
};

// A parked answer's slices, one a line, handed over as the page reads them; the heap they held
// goes back once the stream is let go.
void serve_answer(WebKitURISchemeRequest* request, AnswerStore& answers, std::string_view token) {
    // When the store gives nothing for the token, the request fails as not found.
    auto slices = answers.take(token);
    if (!slices) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new();
    gint64 length = 0;
    static const char kNewline = '\n';
    for (std::string& slice : *slices) {
        // Each slice moves into a heap string owned by its GBytes. The free function deletes it
        // when the stream lets the bytes go, so the text is never copied.
        auto* held = new std::string(std::move(slice));
        // The length counts every slice plus its newline: slices of 10 and 20 bytes give 32.
        length += static_cast<gint64>(held->size()) + 1;
        GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                                   [](gpointer s) { delete static_cast<std::string*>(s); }, held);
        g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), bytes);
        g_bytes_unref(bytes);
        // A static byte, so g_bytes_new_static can point at it for the life of the process.
        GBytes* newline = g_bytes_new_static(&kNewline, 1);
        g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), newline);
        g_bytes_unref(newline);
    }
    // Runs when the stream is finalized, after WebKit has read and dropped it, and asks for the
    // freed heap back.
    g_object_weak_ref(G_OBJECT(stream), [](gpointer, GObject*) { heap::give_back_soon(); }, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_content_type(response, "application/x-ndjson");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The response keeps its own reference to the stream, so both of ours can go.
    g_object_unref(response);
    g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& served = *static_cast<const Served*>(data);
    const auto& files = served.files;
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (is_media_path(path)) {
        serve_media(request, served.media);
        return;
    }
    // The token is whatever follows the prefix.
    if (path && std::string_view(path).substr(0, kAnswerPathPrefix.size()) == kAnswerPathPrefix) {
        serve_answer(request, served.answers, std::string_view(path).substr(kAnswerPathPrefix.size()));
        return;
    }
    // resolve_served_path gets a test for which keys the index holds. A missing file, or one that
    // fails to decompress, ends as not found.
    const std::string key = embed::resolve_served_path(
        path ? path : "", [&](std::string_view k) { return files.find(k) != nullptr; });
    const embed::EmbeddedFile* file = files.find(key);
    auto bytes = file ? embed::decompress(files.table(), *file) : std::nullopt;
    if (!bytes) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize size = bytes->size();
    // Copies into GLib memory that the GBytes takes, since the decompressed buffer is freed when
    // this function returns.
    GBytes* body = g_bytes_new_take(g_memdup2(bytes->data(), size), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, std::string(embed::content_type_for(key)).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Only pages get a policy, built from the file table for that key.
    if (embed::is_page(key))
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    embed::page_content_policy(files.table(), key).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

}  // namespace

bool is_own_uri(const char* uri) {
    if (!uri) return false;
    const std::size_t n = std::strlen(kOrigin);
    return std::strncmp(uri, kOrigin, n) == 0 && (uri[n] == '/' || uri[n] == '\0');
}

void register_ui_scheme(WebKitWebContext* context, const embed::FileIndex& files, files::MediaRegistry& media,
                        AnswerStore& answers) {
    // The Served object lives as long as the scheme's registration; the destroy callback deletes
    // it.
    webkit_web_context_register_uri_scheme(context, kScheme, serve, new Served{files, media, answers},
                                           [](gpointer data) { delete static_cast<Served*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    // The scheme counts as secure and allows cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace tessel::shell
