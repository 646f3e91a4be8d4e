#include "shell/media_scheme.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shell/media_range.hpp"

namespace tessel::shell {
namespace {

// What one response reads: the source and the bytes of it still to hand out, with a buffer of
// one preferred read so that the engine's small reads do not each become a request.
struct StreamState {
    std::shared_ptr<files::MediaSource> source;
    std::uint64_t next = 0;       // the source's offset of the buffer's end
    std::uint64_t remaining = 0;  // bytes of the range not yet read from the source
    std::vector<std::uint8_t> buffer;
    std::size_t pos = 0;
    std::size_t end = 0;
};

}  // namespace
}  // namespace tessel::shell

// A GInputStream over a media source. Only read and close are its own: GLib runs a stream's
// asynchronous reads, which is how the engine reads a scheme's stream, in a worker thread.
struct TesselMediaStream {
    GInputStream parent;
    tessel::shell::StreamState* state;
};
struct TesselMediaStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(TesselMediaStream, tessel_media_stream, G_TYPE_INPUT_STREAM)

static gssize tessel_media_stream_read(GInputStream* stream, void* out, gsize count, GCancellable* cancellable,
                                       GError** error) {
    auto& s = *reinterpret_cast<TesselMediaStream*>(stream)->state;
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    if (s.pos == s.end) {
        if (s.remaining == 0) return 0;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(s.buffer.size(), s.remaining));
        auto got = s.source->read_at(s.next, s.buffer.data(), want);
        if (!got.ok()) {
            g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, got.error().c_str());
            return -1;
        }
        // The file got shorter since it was opened: the response ends where the file does.
        if (*got == 0) {
            s.remaining = 0;
            return 0;
        }
        s.pos = 0;
        s.end = *got;
        s.next += *got;
        s.remaining -= *got;
    }
    const std::size_t n = std::min<std::size_t>(count, s.end - s.pos);
    std::memcpy(out, s.buffer.data() + s.pos, n);
    s.pos += n;
    return static_cast<gssize>(n);
}

static gboolean tessel_media_stream_close(GInputStream* stream, GCancellable*, GError**) {
    auto* self = reinterpret_cast<TesselMediaStream*>(stream);
    // The file is let go with the last response that reads it, not when the engine drops the stream.
    delete self->state;
    self->state = nullptr;
    return TRUE;
}

static void tessel_media_stream_finalize(GObject* object) {
    delete reinterpret_cast<TesselMediaStream*>(object)->state;
    G_OBJECT_CLASS(tessel_media_stream_parent_class)->finalize(object);
}

static void tessel_media_stream_class_init(TesselMediaStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = tessel_media_stream_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = tessel_media_stream_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = tessel_media_stream_close;
}

static void tessel_media_stream_init(TesselMediaStream* self) { self->state = nullptr; }

namespace tessel::shell {
namespace {

GInputStream* media_stream(std::shared_ptr<files::MediaSource> source, std::uint64_t first, std::uint64_t length) {
    auto* stream = static_cast<TesselMediaStream*>(g_object_new(tessel_media_stream_get_type(), nullptr));
    auto* s = new StreamState;
    s->buffer.resize(std::max<std::size_t>(64 * 1024, source->preferred_read()));
    s->source = std::move(source);
    s->next = first;
    s->remaining = length;
    stream->state = s;
    return G_INPUT_STREAM(stream);
}

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, text);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace

bool is_media_path(const char* path) {
    return path && std::strncmp(path, files::kMediaPathPrefix.data(), files::kMediaPathPrefix.size()) == 0;
}

void serve_media(WebKitURISchemeRequest* request, files::MediaRegistry& media) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto source = is_media_path(path) ? media.find(path + files::kMediaPathPrefix.size()) : nullptr;
    if (!source) {
        finish_error(request, G_IO_ERROR_NOT_FOUND, "Not found");
        return;
    }
    const std::uint64_t size = source->size();
    const std::string type = source->content_type();
    SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
    const char* range_header = asked ? soup_message_headers_get_one(asked, "Range") : nullptr;
    const MediaRange range = media_range(range_header ? range_header : "", size);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const bool head = method && std::strcmp(method, "HEAD") == 0;

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // In the headers as well: the engine takes the type from them once they are given.
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Shown only as an image or a video of a page; opened as a page of its own (an SVG), it runs
    // nothing and reaches nothing.
    soup_message_headers_append(headers, "Content-Security-Policy", "default-src 'none'; sandbox");

    std::uint64_t first = 0;
    std::uint64_t length = size;
    int status = 200;
    const char* reason = "OK";
    if (range.kind == MediaRange::Kind::Unsatisfiable) {
        const std::string all = "bytes */" + std::to_string(size);
        soup_message_headers_append(headers, "Content-Range", all.c_str());
        status = 416;
        reason = "Range Not Satisfiable";
        length = 0;
    } else if (range.kind == MediaRange::Kind::Part) {
        first = range.first;
        length = range.last - range.first + 1;
        const std::string part = "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                 std::to_string(size);
        soup_message_headers_append(headers, "Content-Range", part.c_str());
        status = 206;
        reason = "Partial Content";
    }
    GInputStream* stream = media_stream(std::move(source), first, head ? 0 : length);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(head ? 0 : length));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace tessel::shell
