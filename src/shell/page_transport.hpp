#pragma once
// The page's side of the bridge: the script messages through which the page calls commands and
// acknowledges the output it has taken in, and the way each command's answer goes back to it.

#include <webkit2/webkit2.h>

#include <functional>

#include "bridge/command.hpp"
#include "bridge/reply.hpp"
#include "core/result.hpp"
#include "shell/answer_store.hpp"
#include "shell/event_hub.hpp"

namespace tessel::shell {

// The reply to one page message; it may be answered from any thread, and the answer reaches
// the page on the main thread. A long list is parked in answers for the page to fetch.
bridge::ReplyPtr page_reply(WebKitScriptMessageReply* reply, JSCContext* js, AnswerStore& answers);

class PageTransport {
public:
    // view gives the window's web view at the moment, or null once the window is gone.
    using View = std::function<WebKitWebView*()>;

    // commands, events and answers must outlive the transport.
    PageTransport(const bridge::CommandTable& commands, EventHub& events, AnswerStore& answers, View view);
    PageTransport(const PageTransport&) = delete;
    PageTransport& operator=(const PageTransport&) = delete;

    // Registers the command bridge ("tessel") and the output acknowledgements ("tesselAck")
    // with the view's content manager.
    Status attach(WebKitUserContentManager* content);

    void handle_message(JSCValue* message, WebKitScriptMessageReply* reply);
    void handle_ack(JSCValue* message);

private:
    struct Callbacks;

    const bridge::CommandTable& commands_;
    EventHub& events_;
    AnswerStore& answers_;
    View view_;
};

}  // namespace tessel::shell
