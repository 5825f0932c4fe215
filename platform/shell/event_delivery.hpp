// Where events go and how much of them may be on the way: which pages listen for which event names, and,
// per page, the events it has been sent but not yet taken in. Both shells keep one of these.
//
// An event goes only to the pages that listen for its name. A page that falls behind holds up the
// emitter: admitting an event to a page that has reached its bound waits until the page takes some in,
// goes away or the shell closes, so a fast producer (a terminal's output pump) slows to the page's pace
// instead of queueing without end. Emitters that must never wait (the main thread, which delivers the
// acknowledgements) are admitted at once; their events still count.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform::shell {

class EventDelivery {
  public:
    // What a page may have on the way before an emitter waits: both bounds hold. The bytes are those of
    // the payload texts.
    struct Bounds {
        std::size_t events = 256;
        std::size_t bytes = 4 * 1024 * 1024;
    };

    // One admitted delivery: the page (a window's label) and the event's number, unique within the shell.
    struct Delivery {
        std::string page;
        std::uint64_t sequence;
    };

    EventDelivery() = default;
    explicit EventDelivery(Bounds bounds) : bounds_(bounds) {}
    EventDelivery(const EventDelivery&) = delete;
    EventDelivery& operator=(const EventDelivery&) = delete;

    // A listener of `page` for `event` starts or stops. Listeners are counted: a page hears an event while
    // it has at least one.
    void listen(std::string_view page, std::string_view event);
    void unlisten(std::string_view page, std::string_view event);

    // The page is gone or shows a new document: its listeners go, and what it had on the way no longer
    // holds anyone up.
    void forget(std::string_view page);

    // The pages that listen for `event`, each with the number under which it gets this one. With `wait`,
    // blocks first while one of them has reached its bound (until it takes some in, goes away, or the
    // delivery is closed). Every returned delivery must be acknowledged or its page forgotten.
    std::vector<Delivery> admit(std::string_view event, std::size_t bytes, bool wait);

    // As admit, for the one page `page`: none when it does not listen for `event` (or has gone). With
    // `wait`, blocks only while that page has reached its bound; other pages play no part.
    std::optional<Delivery> admit_to(std::string_view page, std::string_view event, std::size_t bytes,
                                     bool wait);

    // The page has taken the event in (or it could not be delivered): it no longer counts. Unknown numbers
    // (a page forgotten meanwhile) are ignored.
    void acknowledge(std::string_view page, std::uint64_t sequence);

    // Ends every wait, now and later: the loop that would deliver the acknowledgements has ended.
    void close();

    // What `page` has on the way now.
    std::size_t events_in_flight(std::string_view page) const;
    std::size_t bytes_in_flight(std::string_view page) const;
    bool listens(std::string_view page, std::string_view event) const;

  private:
    struct Page {
        std::map<std::string, int, std::less<>> listeners;  // event name -> listener count
        std::map<std::uint64_t, std::size_t> in_flight;     // sequence -> payload bytes
        std::size_t bytes = 0;
    };

    bool full(const Page& page) const;

    Bounds bounds_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::map<std::string, Page, std::less<>> pages_;
    std::uint64_t next_sequence_ = 1;
    bool closed_ = false;
};

}  // namespace velmora::platform::shell
