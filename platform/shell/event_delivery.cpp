/*
 * Keeps, under one mutex, a map from page name to that page's listener counts and its admitted but
 * unacknowledged events, and uses a condition variable to make emitters wait for room. listen and
 * unlisten adjust the counts. admit and admit_to hand out shell-wide sequence numbers and add each
 * event's bytes to its page; acknowledge and forget take them off again and wake every waiter,
 * which then re-checks its own condition. close sets a flag that ends every wait at once, and the
 * query methods read the same state under the lock.
 */
#include "platform/shell/event_delivery.hpp"

#include <algorithm>

namespace velmora::platform::shell {

void EventDelivery::listen(std::string_view page, std::string_view event) {
    std::lock_guard lock(mutex_);
    // try_emplace creates the page's entry on its first listener and leaves an existing entry,
    // with its in-flight events, untouched.
    auto& listeners = pages_.try_emplace(std::string(page)).first->second.listeners;
    // A new event name starts at 0 and is raised to 1, so every listen raises the count by exactly
    // one.
    ++listeners.try_emplace(std::string(event), 0).first->second;
}

void EventDelivery::unlisten(std::string_view page, std::string_view event) {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(page);
    if (it == pages_.end()) return;
    auto listener = it->second.listeners.find(event);
    if (listener == it->second.listeners.end()) return;
    // The name is dropped once its count reaches zero, so it no longer matches. The page entry
    // stays even with no names left, and an unlisten for an unknown page or name does nothing.
    if (--listener->second <= 0) it->second.listeners.erase(listener);
}

void EventDelivery::forget(std::string_view page) {
    {
        std::lock_guard lock(mutex_);
        auto it = pages_.find(page);
        if (it == pages_.end()) return;
        // Erasing the page also drops its in-flight events, so their later acknowledgements find
        // no page and are ignored.
        pages_.erase(it);
    }
    // Notified after the lock is released: waiters held up by this page re-check and find it gone.
    room_.notify_all();
}

bool EventDelivery::full(const Page& page) const {
    // Either bound reached counts as full. The check is made before an admission, so one event may
    // carry a page past a bound: with 1,000 bytes allowed, three 400-byte events give 1,200, and
    // only the fourth emitter waits.
    return page.in_flight.size() >= bounds_.events || page.bytes >= bounds_.bytes;
}

std::vector<EventDelivery::Delivery> EventDelivery::admit(std::string_view event, std::size_t bytes,
                                                          bool wait) {
    std::unique_lock lock(mutex_);
    auto listening = [&](const Page& page) { return page.listeners.contains(event); };
    if (wait) {
        // A page that goes away while this waits simply drops out of the targets.
        room_.wait(lock, [&] {
            // closed_ ends the wait regardless of pages. Otherwise the wait lasts while any page
            // that listens for this event is full; pages that do not listen never hold it up.
            return closed_ || std::none_of(pages_.begin(), pages_.end(), [&](const auto& entry) {
                       return listening(entry.second) && full(entry.second);
                   });
        });
    }
    std::vector<Delivery> deliveries;
    // Pages are visited in the map's name order, so deliveries come back sorted by page name and
    // each takes the next number: for ssh-a and ssh-b starting at 1, ssh-a gets 1 and ssh-b gets
    // 2.
    for (auto& [name, page] : pages_) {
        if (!listening(page)) continue;
        const std::uint64_t sequence = next_sequence_++;
        // Recording the bytes per sequence lets acknowledge subtract exactly what this event
        // added. Without wait, or after close, this runs even when the page is full.
        page.in_flight.emplace(sequence, bytes);
        page.bytes += bytes;
        deliveries.push_back(Delivery{name, sequence});
    }
    return deliveries;
}

std::optional<EventDelivery::Delivery> EventDelivery::admit_to(std::string_view page, std::string_view event,
                                                               std::size_t bytes, bool wait) {
    std::unique_lock lock(mutex_);
    // A page is the target only while it exists and listens for the event; otherwise the result is
    // nullptr.
    auto target = [&]() -> Page* {
        auto it = pages_.find(page);
        return it != pages_.end() && it->second.listeners.contains(event) ? &it->second : nullptr;
    };
    // Looked up anew after every wake: the page may have gone (or shown a new document) meanwhile.
    if (wait) room_.wait(lock, [&] { return closed_ || !target() || !full(*target()); });
    // After the wait, a missing page or event name yields no delivery, whereas a close with the
    // page still listening admits the event.
    Page* found = target();
    if (!found) return std::nullopt;
    const std::uint64_t sequence = next_sequence_++;
    found->in_flight.emplace(sequence, bytes);
    found->bytes += bytes;
    return Delivery{std::string(page), sequence};
}

void EventDelivery::acknowledge(std::string_view page, std::uint64_t sequence) {
    {
        std::lock_guard lock(mutex_);
        auto it = pages_.find(page);
        if (it == pages_.end()) return;
        auto entry = it->second.in_flight.find(sequence);
        if (entry == it->second.in_flight.end()) return;
        // The bytes recorded at admission come off and the entry goes, so a second acknowledgement
        // of the same number finds nothing. A number belonging to another page is not in this
        // page's map and is ignored too.
        it->second.bytes -= entry->second;
        it->second.in_flight.erase(entry);
    }
    room_.notify_all();
}

void EventDelivery::close() {
    {
        std::lock_guard lock(mutex_);
        // The flag is never cleared, so later admissions with wait do not block either.
        closed_ = true;
    }
    room_.notify_all();
}

std::size_t EventDelivery::events_in_flight(std::string_view page) const {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(page);
    // An unknown page reads as 0, like a page with nothing on the way.
    return it == pages_.end() ? 0 : it->second.in_flight.size();
}

std::size_t EventDelivery::bytes_in_flight(std::string_view page) const {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(page);
    return it == pages_.end() ? 0 : it->second.bytes;
}

bool EventDelivery::listens(std::string_view page, std::string_view event) const {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(page);
    return it != pages_.end() && it->second.listeners.contains(event);
}

}  // namespace velmora::platform::shell
