/*
 * Gets the key that seals saved passwords from the Secret Service through libsecret, with at most
 * one round running at a time. get answers from the cached key, or queues the reply and starts one
 * Ask. Ask chains lookup, then search, then store through async callbacks. Its end calls finish,
 * which answers every queued reply and caches only a success. When no Secret Service can be
 * reached, callers get a successful null answer.
 */
#include "shell/sealing_secret.hpp"

#include <libsecret/secret.h>
#include <sys/random.h>

#include <array>
#include <cstring>

namespace tessel::shell {
namespace {

// One string attribute, "application", matched against kApplication; the null entry ends the
// attribute list.
const SecretSchema* schema() {
    static const SecretSchema kSchema = {
        "com.quarnel.tessel.SealingKey",
        SECRET_SCHEMA_NONE,
        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &kSchema;
}

constexpr char kApplication[] = "com.quarnel.tessel";
constexpr char kLabel[] = "tessel: key for the saved server passwords";

// No session bus, or no Secret Service on it and none to start: the page keeps its own key.
bool no_secret_service(const GError* error) {
    // D-Bus and spawn errors, and I/O errors other than cancellation, count as no service:
    // done_with resolves null for them. Cancellation and other domains reject.
    if (error->domain == G_DBUS_ERROR) return true;
    if (error->domain == G_IO_ERROR) return error->code != G_IO_ERROR_CANCELLED;
    return error->domain == G_SPAWN_ERROR;
}

std::string text_of(const GError* error) {
    return std::string("the Secret Service did not give the key for the saved passwords: ") + error->message;
}

}  // namespace

// One round with the Secret Service: look the secret up, else make sure none is kept (a locked
// one would look the same), else make one and store it.
struct SealingSecret::Ask {
    SealingSecret* owner;
    // Holds the generated key text until the store finishes, so on_store can answer with it.
    std::string made;

    static void on_lookup(GObject*, GAsyncResult* result, gpointer data) {
        auto* ask = static_cast<Ask*>(data);
        GError* error = nullptr;
        gchar* value = secret_password_lookup_finish(result, &error);
        if (error) return ask->done_with(error);
        if (value) {
            Json secret = std::string(value);
            secret_password_free(value);
            return ask->done(true, std::move(secret));
        }
        // Nothing unlocked came back. A kept item that stayed locked must never be replaced by a
        // new secret: every key wrapped with the old one would be lost.
        secret_password_search(schema(), SECRET_SEARCH_ALL, nullptr, on_search, ask, "application", kApplication,
                               nullptr);
    }

    static void on_search(GObject*, GAsyncResult* result, gpointer data) {
        auto* ask = static_cast<Ask*>(data);
        GError* error = nullptr;
        GList* items = secret_password_search_finish(result, &error);
        if (error) return ask->done_with(error);
        const bool kept = items != nullptr;
        g_list_free_full(items, g_object_unref);
        if (kept)
            return ask->done(false, Json("the Secret Service keeps the key for the saved passwords locked"));
        // 32 random bytes, stored as their 44-character base64 text.
        std::array<unsigned char, 32> bytes{};
        // Anything short of all 32 bytes rejects without storing.
        if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            return ask->done(false, Json("no random bytes for a new key"));
        gchar* text = g_base64_encode(bytes.data(), bytes.size());
        ask->made = text;
        g_free(text);
        secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, kLabel, ask->made.c_str(), nullptr, on_store, ask,
                              "application", kApplication, nullptr);
    }

    static void on_store(GObject*, GAsyncResult* result, gpointer data) {
        auto* ask = static_cast<Ask*>(data);
        GError* error = nullptr;
        if (!secret_password_store_finish(result, &error)) {
            if (!error) return ask->done(false, Json("the Secret Service did not store the key"));
            return ask->done_with(error);
        }
        ask->done(true, Json(ask->made));
    }

    void done_with(GError* error) {
        if (no_secret_service(error))
            done(true, Json(nullptr));
        else
            done(false, Json(text_of(error)));
        g_error_free(error);
    }

    // owner is copied before the Ask deletes itself, since its fields are gone afterwards.
    void done(bool ok, Json answer) {
        SealingSecret* to = owner;
        delete this;
        to->finish(ok, std::move(answer));
    }
};

void SealingSecret::get(bridge::ReplyPtr reply) {
    // A known key answers at once. Otherwise the reply waits, and only the first waiting caller
    // starts a lookup; later ones share its outcome.
    if (known_) return reply->resolve(*known_);
    waiting_.push_back(std::move(reply));
    if (asking_) return;
    asking_ = true;
    auto* ask = new Ask{this, {}};
    secret_password_lookup(schema(), nullptr, Ask::on_lookup, ask, "application", kApplication, nullptr);
}

void SealingSecret::finish(bool ok, Json answer) {
    asking_ = false;
    // Only a success is kept. After a failure, known_ stays empty and the next get asks again.
    if (ok) known_ = std::make_unique<Json>(answer);
    // waiting_ is emptied before any reply is answered, so a get made during these answers starts
    // a new round.
    for (auto& reply : std::exchange(waiting_, {})) {
        if (ok)
            reply->resolve(answer);
        else
            reply->reject(answer.get<std::string>());
    }
}

}  // namespace tessel::shell
