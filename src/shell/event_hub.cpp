/*
 * Queues events for page listeners and delivers them in batches. emit appends one entry
 * [name,[ids],payload] to a pending string under the mutex and posts a single flush. The flush
 * swaps the batch out and runs it as one script call. Listeners are sets of ids per event name,
 * and windows are weak pointers per name, charged on string payloads and credited by acknowledge.
 */
#include "shell/event_hub.hpp"

namespace tessel::shell {

Status EventHub::emit(std::string_view name, const Json& payload) {
    if (!bridge::is_valid_event_name(name)) return fail(bridge::kBadEventName);
    std::string payload_text = dump_json(payload);  // once, whatever the number of listeners

    std::lock_guard lock(mutex_);
    auto it = listeners_.find(name);
    // Events with no listener are never queued and charge no window.
    if (it == listeners_.end() || it->second.empty()) return {};  // nobody waits: dropped
    if (!pending_.empty()) pending_ += ',';
    pending_ += '[';
    pending_ += dump_json(Json(std::string(name)));
    pending_ += ",[";
    bool first = true;
    for (long id : it->second) {
        if (!first) pending_ += ',';
        pending_ += std::to_string(id);
        first = false;
    }
    pending_ += "],";
    pending_ += payload_text;
    pending_ += ']';
    if (payload.is_string()) {
        if (auto window = window_for(name)) window->charge(bridge::page_length(payload.get_ref<const std::string&>()));
    }
    // Only the first emit since the last flush posts one; later emits join the same batch.
    if (!flush_scheduled_) {
        flush_scheduled_ = true;
        post_([this] { flush(); });
    }
    return {};
}

void EventHub::flush() {
    std::string batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(pending_);
        flush_scheduled_ = false;
    }
    // The batch is empty when clear_listeners wiped the queue after a flush was posted.
    if (batch.empty()) return;
    deliver_("window.__TESSEL__&&window.__TESSEL__._deliver([" + batch + "]);");
}

void EventHub::attach_window(std::string_view name, std::shared_ptr<bridge::OutputWindow> window) {
    std::lock_guard lock(mutex_);
    // Expired windows are pruned here, the only place where entries leave the map.
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (it->second.expired())
            it = windows_.erase(it);
        else
            ++it;
    }
    windows_.insert_or_assign(std::string(name), std::move(window));
}

void EventHub::acknowledge(std::string_view name, std::size_t units) {
    std::shared_ptr<bridge::OutputWindow> window;
    {
        std::lock_guard lock(mutex_);
        window = window_for(name);
    }
    // Called outside the lock, so the window's own work never runs under the hub's mutex.
    if (window) window->acknowledge(units);
}

std::shared_ptr<bridge::OutputWindow> EventHub::window_for(std::string_view name) const {
    auto it = windows_.find(name);
    return it == windows_.end() ? nullptr : it->second.lock();
}

void EventHub::listen(const std::string& event, long id) {
    std::lock_guard lock(mutex_);
    listeners_[event].insert(id);
}

void EventHub::unlisten(const std::string& event, long id) {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) listeners_.erase(it);
}

void EventHub::clear_listeners() {
    std::lock_guard lock(mutex_);
    listeners_.clear();
    // Queued events are dropped too; a flush that was already posted then finds nothing.
    pending_.clear();
    for (auto& [name, weak] : windows_)
        if (auto window = weak.lock()) window->reset();
}

}  // namespace tessel::shell
