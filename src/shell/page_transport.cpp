#include "shell/page_transport.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "core/heap.hpp"
#include "shell/acl.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/main_thread.hpp"
#include "shell/reply_text.hpp"
#include "shell/scheme.hpp"

namespace tessel::shell {
namespace {

// The page's promise waits on this until the command answers, possibly from a worker thread.
struct PageReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    PageReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
    ~PageReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    }
    PageReply(const PageReply&) = delete;
    PageReply& operator=(const PageReply&) = delete;
};

}  // namespace

bridge::ReplyPtr page_reply(WebKitScriptMessageReply* reply, JSCContext* js, AnswerStore& answers) {
    auto page = std::make_shared<PageReply>(reply, js);
    return std::make_shared<bridge::Reply>([page, &answers](bool ok, Json value) {
        // Sent as JSON text and parsed in the page: the web view's own carriage of an object
        // value does not keep the order of its keys, which records rely on. A long list goes as
        // slices of that text (see reply_text.hpp), fetched by the page (answer_store.hpp).
        ReplyText text = reply_text(ok, std::move(value));
        std::string envelope = text.slices.empty()
                                   ? std::move(text.envelope)
                                   : dump_json(Json{{"ok", true}, {"fetch", answers.park(std::move(text.slices))}});
        invoke_on_main([page, envelope = std::move(envelope)]() mutable {
            JSCValue* v = jsc_value_new_string(page->js, envelope.c_str());
            webkit_script_message_reply_return_value(page->reply, v);
            g_object_unref(v);
            // The answer's value was freed where the command ran, its text now.
            const std::size_t bytes = envelope.size();
            envelope = std::string();
            heap::after_answer(bytes);
        });
    });
}

struct PageTransport::Callbacks {
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
        static_cast<PageTransport*>(self)->handle_message(value, reply);
        return TRUE;
    }

    static void on_ack(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        static_cast<PageTransport*>(self)->handle_ack(webkit_javascript_result_get_js_value(result));
    }
};

PageTransport::PageTransport(const bridge::CommandTable& commands, EventHub& events, AnswerStore& answers,
                             View view)
    : commands_(commands), events_(events), answers_(answers), view_(std::move(view)) {}

Status PageTransport::attach(WebKitUserContentManager* content) {
    g_signal_connect(content, "script-message-with-reply-received::tessel", G_CALLBACK(Callbacks::on_message),
                     this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "tessel", nullptr))
        return fail("could not register the command bridge");

    // Acknowledgements of output taken in go one way, apart from the commands, so that none
    // waits behind a command or for an answer.
    g_signal_connect(content, "script-message-received::tesselAck", G_CALLBACK(Callbacks::on_ack), this);
    if (!webkit_user_content_manager_register_script_message_handler(content, "tesselAck"))
        return fail("could not register the output acknowledgements");
    return {};
}

void PageTransport::handle_message(JSCValue* message, WebKitScriptMessageReply* reply) {
    JSCContext* js = jsc_value_get_context(message);
    auto answer = page_reply(reply, js, answers_);

    // Commands are taken only from the program's own pages.
    WebKitWebView* view = view_();
    if (!view || !is_own_uri(webkit_web_view_get_uri(view))) {
        answer->reject("Commands are accepted only from the program's own pages");
        return;
    }
    if (!jsc_value_is_object(message)) {
        answer->reject("Malformed command message");
        return;
    }
    GObjectPtr<JSCValue> cmd_value(jsc_value_object_get_property(message, "cmd"));
    char* cmd_text = jsc_value_is_string(cmd_value.get()) ? jsc_value_to_string(cmd_value.get()) : nullptr;
    if (!cmd_text) {
        answer->reject("Malformed command message");
        return;
    }
    std::string name(cmd_text);
    g_free(cmd_text);

    GObjectPtr<JSCValue> bytes_value(jsc_value_object_get_property(message, "bytes"));
    const bool bytes = jsc_value_is_boolean(bytes_value.get()) && jsc_value_to_boolean(bytes_value.get());
    // The arguments as JSON text; a command reads them where it runs, off this thread.
    Json args = Json::object();
    std::optional<std::string> args_text;
    if (!bytes) {
        // The page's bridge sends the arguments as their JSON text (see bridge.js).
        GObjectPtr<JSCValue> json_value(jsc_value_object_get_property(message, "json"));
        if (jsc_value_is_string(json_value.get())) {
            char* json = jsc_value_to_string(json_value.get());
            args_text = json ? std::string(json) : std::string();
            g_free(json);
        }
    }

    // A plugin command runs only with its grant; one granted but not in the table is not found.
    if (is_plugin_command(name) && !is_granted(name)) {
        answer->reject(not_allowed_by_acl(name));
        return;
    }
    bridge::Invocation invocation{name, std::move(args), bytes, answer, std::move(args_text)};
    if (!bridge::dispatch_invoke(commands_, std::move(invocation), bridge::CommandContext{events_}, invoke_on_main))
        answer->reject(bridge::command_not_found(name));
}

// [event name, units]; anything else is ignored, as a one-way message has nobody to tell.
void PageTransport::handle_ack(JSCValue* message) {
    WebKitWebView* view = view_();
    if (!view || !is_own_uri(webkit_web_view_get_uri(view)) || !jsc_value_is_array(message)) return;
    GObjectPtr<JSCValue> name_value(jsc_value_object_get_property_at_index(message, 0));
    GObjectPtr<JSCValue> units_value(jsc_value_object_get_property_at_index(message, 1));
    if (!jsc_value_is_string(name_value.get()) || !jsc_value_is_number(units_value.get())) return;
    const double units = jsc_value_to_double(units_value.get());
    if (!(units > 0) || units > 1e15) return;
    char* name = jsc_value_to_string(name_value.get());
    events_.acknowledge(name, static_cast<std::size_t>(units));
    g_free(name);
}

}  // namespace tessel::shell
