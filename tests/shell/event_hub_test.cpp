/*
 * Drives EventHub through Loop, a fake main loop that queues the work the hub posts and records
 * every script it asks the page to evaluate. An emit only queues; a turn runs the posted flush,
 * which hands the page one script calling its deliver function with an array of entries, each
 * holding the event name, the listener ids at emit time and the payload. Windows attached to an
 * event name are charged as its events are emitted to a listener and credited by acknowledge, and
 * clear_listeners both forgets listeners and empties every window.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "core/json_text.hpp"
#include "shell/event_hub.hpp"

using tessel::Json;
using tessel::shell::EventHub;

namespace {

// A stand-in main loop: posted work runs when the test turns it; scripts are kept as sent.
struct Loop {
    // Work the hub posts to the main loop; nothing in it runs until turn().
    std::vector<std::function<void()>> posted;
    std::vector<std::string> scripts;
    // The first callback is how the hub posts work, the second how it evaluates a script in the
    // page; capturing both lets a test step the loop and read what was sent.
    EventHub hub{[this](std::function<void()> f) { posted.push_back(std::move(f)); },
                 [this](const std::string& s) { scripts.push_back(s); }};

    void turn() {
        // Taking the queue out before running it means a flush that posts again lands in the fresh
        // queue for the next turn, not in the list being walked.
        auto work = std::move(posted);
        // A moved-from vector is valid but unspecified, so it is emptied before new work can be
        // pushed.
        posted.clear();
        for (auto& f : work) f();
    }
    // The batch handed to the page's deliver function, parsed back.
    Json batch(std::size_t i) const {
        const std::string& s = scripts.at(i);
        // 9 is the length of "_deliver(", so the argument starts just past the parenthesis and
        // runs to the last ')' in the script.
        const auto open = s.find("_deliver(") + 9;
        return tessel::read_json_text(s.substr(open, s.rfind(')') - open));
    }
};

}  // namespace

TEST(event_hub_test, queued_events_reach_the_page_in_one_evaluation_in_emission_order) {
    Loop loop;
    loop.hub.listen("ssh-data-a", 1);
    loop.hub.listen("ssh-data-a", 2);
    loop.hub.listen("stats-data", 3);
    ASSERT_TRUE(loop.hub.emit("ssh-data-a", "one").ok());
    ASSERT_TRUE(loop.hub.emit("stats-data", Json{{"node_id", "n"}}).ok());
    ASSERT_TRUE(loop.hub.emit("ssh-data-a", "two").ok());
    // Three emits before a turn post a single flush, and that flush sends all three.
    EXPECT_EQ(loop.posted.size(), 1u);  // one flush per turn, however many events
    loop.turn();
    ASSERT_EQ(loop.scripts.size(), 1u);
    // Both ssh-data-a entries carry listeners [1,2], and the stats-data entry sits between them,
    // as emitted.
    EXPECT_EQ(loop.batch(0), Json::parse(R"([["ssh-data-a",[1,2],"one"],["stats-data",[3],{"node_id":"n"}],)"
                                         R"(["ssh-data-a",[1,2],"two"]])"));
}

TEST(event_hub_test, listeners_are_those_registered_when_the_event_is_emitted) {
    Loop loop;
    EXPECT_FALSE(loop.hub.has_listener("stats-data"));
    ASSERT_TRUE(loop.hub.emit("stats-data", 1).ok());  // nobody listens: dropped
    loop.hub.listen("stats-data", 7);
    EXPECT_TRUE(loop.hub.has_listener("stats-data"));
    EXPECT_FALSE(loop.hub.has_listener("stats"));
    ASSERT_TRUE(loop.hub.emit("stats-data", 2).ok());
    loop.hub.listen("stats-data", 8);
    ASSERT_TRUE(loop.hub.emit("stats-data", 3).ok());
    loop.hub.unlisten("stats-data", 7);
    EXPECT_TRUE(loop.hub.has_listener("stats-data"));
    ASSERT_TRUE(loop.hub.emit("stats-data", 4).ok());
    loop.turn();
    // The emit with no listener left no entry; each later entry lists the listeners as they stood
    // at its own emit: 7, then 7 and 8, then 8 once 7 was removed.
    EXPECT_EQ(loop.batch(0), Json::parse(R"([["stats-data",[7],2],["stats-data",[7,8],3],["stats-data",[8],4]])"));
    loop.hub.unlisten("stats-data", 8);
    EXPECT_FALSE(loop.hub.has_listener("stats-data"));
    loop.hub.listen("stats-data", 9);
    loop.hub.clear_listeners();  // a new page
    EXPECT_FALSE(loop.hub.has_listener("stats-data"));
    ASSERT_TRUE(loop.hub.emit("stats-data", 5).ok());
    loop.turn();
    // Still one script: the emit after clear_listeners had no listener, so the second turn sends
    // nothing.
    EXPECT_EQ(loop.scripts.size(), 1u);
}

TEST(event_hub_test, bad_names_are_refused_and_nothing_is_sent) {
    Loop loop;
    // The result of listen is not checked here; the emit is what refuses the space in the name,
    // and nothing is queued.
    loop.hub.listen("ssh-data-a b", 1);
    auto r = loop.hub.emit("ssh-data-a b", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    loop.turn();
    EXPECT_TRUE(loop.scripts.empty());
}

// A payload's bytes that are not UTF-8 (a dropped file's path) reach the page as the escapes
// it hands back, and never make the writer throw.
TEST(event_hub_test, invalid_utf8_in_payloads_travels_as_escapes_not_thrown) {
    Loop loop;
    loop.hub.listen("ssh-data-a", 1);
    ASSERT_TRUE(loop.hub.emit("ssh-data-a", std::string("ok\xFF")).ok());
    loop.turn();
    EXPECT_NE(loop.scripts.at(0).find(R"("ok\udcff")"), std::string::npos) << loop.scripts.at(0);
    EXPECT_EQ(loop.batch(0)[0][2], "ok\xFF");
}

TEST(event_hub_test, each_producer_thread_keeps_its_order) {
    Loop loop;
    loop.hub.listen("p0", 1);
    loop.hub.listen("p1", 1);
    {
        // The jthreads join when this block ends, so all 4000 emits are queued before the loop
        // turns.
        std::vector<std::jthread> producers;
        for (int p = 0; p < 2; ++p)
            producers.emplace_back([&, p] {
                for (int i = 0; i < 2000; ++i) ASSERT_TRUE(loop.hub.emit("p" + std::to_string(p), i).ok());
            });
    }
    loop.turn();
    int next[2] = {0, 0};
    // Events may be spread over more than one script, so every batch is walked; only the order
    // within each producer is checked, not how the two interleave.
    for (std::size_t s = 0; s < loop.scripts.size(); ++s)
        for (const auto& e : loop.batch(s)) {
            const int p = e[0] == "p0" ? 0 : 1;
            EXPECT_EQ(e[2].get<int>(), next[p]);
            ++next[p];
        }
    EXPECT_EQ(next[0], 2000);
    EXPECT_EQ(next[1], 2000);
}

TEST(event_hub_test, a_streams_window_is_charged_what_the_page_is_handed_and_credited_its_acknowledgements) {
    Loop loop;
    auto window = tessel::bridge::OutputWindow::make(10, 4).value();
    loop.hub.attach_window("ssh-data-a", window);
    ASSERT_TRUE(loop.hub.emit("ssh-data-a", "dropped").ok());  // nobody listens: nothing to wait for
    EXPECT_EQ(window->outstanding(), 0u);
    loop.hub.listen("ssh-data-a", 1);
    loop.hub.listen("stats-data", 2);
    // "ñabc" is five bytes but is charged as four, as the check below shows, and neither the other
    // event's text nor the JSON object adds to this window.
    ASSERT_TRUE(loop.hub.emit("ssh-data-a", "\xC3\xB1" "abc").ok());
    ASSERT_TRUE(loop.hub.emit("stats-data", "not this stream").ok());
    ASSERT_TRUE(loop.hub.emit("ssh-data-a", Json{{"not", "text"}}).ok());
    EXPECT_EQ(window->outstanding(), 4u);
    // Six more makes ten outstanding, which closes the window.
    ASSERT_TRUE(loop.hub.emit("ssh-data-a", "123456").ok());
    EXPECT_FALSE(window->is_open());
    // Acknowledgements under another event name do not credit this window.
    loop.hub.acknowledge("stats-data", 10);
    loop.hub.acknowledge("ssh-data-b", 10);
    EXPECT_FALSE(window->is_open());
    // Crediting six of the ten leaves four outstanding and opens the window again.
    loop.hub.acknowledge("ssh-data-a", 6);
    EXPECT_TRUE(window->is_open());
    EXPECT_EQ(window->outstanding(), 4u);
}

TEST(event_hub_test, a_new_page_opens_every_window_and_a_window_goes_with_its_producer) {
    Loop loop;
    auto window = tessel::bridge::OutputWindow::make(10, 4).value();
    loop.hub.attach_window("local-pty-data-a", window);
    loop.hub.listen("local-pty-data-a", 1);
    ASSERT_TRUE(loop.hub.emit("local-pty-data-a", "0123456789").ok());
    EXPECT_FALSE(window->is_open());
    // A new page will never acknowledge what the old one was handed, so clearing listeners drops
    // every window's outstanding charge.
    loop.hub.clear_listeners();  // what the old page held will never be acknowledged
    EXPECT_TRUE(window->is_open());
    EXPECT_EQ(window->outstanding(), 0u);

    // Once the test's own reference is dropped, emits and acknowledgements on that stream still go
    // through and one script is sent.
    window.reset();
    loop.hub.listen("local-pty-data-a", 2);
    ASSERT_TRUE(loop.hub.emit("local-pty-data-a", "after the producer").ok());
    loop.hub.acknowledge("local-pty-data-a", 5);
    loop.turn();
    EXPECT_EQ(loop.scripts.size(), 1u);
}
