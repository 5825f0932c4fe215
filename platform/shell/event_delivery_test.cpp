/*
 * Exercises EventDelivery with GoogleTest: which pages an event reaches, how sequence numbers and
 * byte counts grow and shrink, and when an emitter that asked to wait stays blocked. Emitters that
 * must block run admit on their own thread through std::async, and blocking is judged by time: a
 * future not ready after 100 ms counts as still waiting, and one ready within 5 s counts as
 * released. Each case builds its own EventDelivery, so no state passes between cases.
 */
#include "platform/shell/event_delivery.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace velmora::platform::shell {
namespace {

using namespace std::chrono_literals;

// Page names in the order admit returned them, which is the name order of the page map; the
// expected vectors are compared in that order.
std::vector<std::string> pages_of(const std::vector<EventDelivery::Delivery>& deliveries) {
    std::vector<std::string> pages;
    for (const auto& d : deliveries) pages.push_back(d.page);
    return pages;
}

TEST(EventDelivery, AnEventGoesOnlyToThePagesThatListenForItsName) {
    struct Case {
        const char* name;
        std::function<void(EventDelivery&)> listeners;
        std::vector<std::string> expected;
    };
    // Every case admits "ssh-data" with wait set. No page starts with anything on the way, so none
    // is full and the call returns at once.
    const Case cases[] = {
        {"nobody listens", [](EventDelivery&) {}, {}},
        {"one terminal window", [](EventDelivery& d) { d.listen("ssh-a", "ssh-data"); }, {"ssh-a"}},
        {"the main window listens for another event only",
         [](EventDelivery& d) {
             d.listen("main", "deep-link-connect");
             d.listen("ssh-a", "ssh-data");
         },
         {"ssh-a"}},
        {"two listeners, one stopped",
         [](EventDelivery& d) {
             d.listen("ssh-a", "ssh-data");
             d.listen("ssh-a", "ssh-data");
             d.unlisten("ssh-a", "ssh-data");
         },
         {"ssh-a"}},
        {"every listener stopped",
         [](EventDelivery& d) {
             d.listen("ssh-a", "ssh-data");
             d.unlisten("ssh-a", "ssh-data");
             d.unlisten("ssh-a", "ssh-data");  // one stop too many changes nothing
         },
         {}},
        {"a page forgotten",
         [](EventDelivery& d) {
             d.listen("ssh-a", "ssh-data");
             d.listen("ssh-b", "ssh-data");
             // Forgetting ssh-a removes only its entry; ssh-b's listener is untouched.
             d.forget("ssh-a");
         },
         {"ssh-b"}},
        {"the name compared exactly", [](EventDelivery& d) { d.listen("ssh-a", "ssh-Data"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventDelivery delivery;
        c.listeners(delivery);
        auto deliveries = delivery.admit("ssh-data", 10, true);
        EXPECT_EQ(pages_of(deliveries), c.expected);
        // main never listens for "ssh-data", so nothing of this event counts against it, whether
        // or not it has an entry.
        EXPECT_EQ(delivery.events_in_flight("main"), 0u);
    }
}

TEST(EventDelivery, EachDeliveryHasItsOwnNumberAndCountsUntilTakenIn) {
    EventDelivery delivery;
    delivery.listen("ssh-a", "ssh-data");
    delivery.listen("ssh-b", "ssh-data");
    auto first = delivery.admit("ssh-data", 100, false);
    auto second = delivery.admit("ssh-data", 50, false);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    // ssh-a precedes ssh-b in the page map, so within one admit ssh-a gets the lower number, and
    // the second admit continues the shared count: 1 and 2, then 3 and 4.
    EXPECT_LT(first[0].sequence, first[1].sequence);
    EXPECT_LT(first[1].sequence, second[0].sequence);
    // ssh-a holds 100 + 50 bytes from the two admits.
    EXPECT_EQ(delivery.bytes_in_flight("ssh-a"), 150u);
    delivery.acknowledge("ssh-a", first[0].sequence);
    delivery.acknowledge("ssh-a", first[0].sequence);   // twice counts once
    delivery.acknowledge("ssh-a", second[1].sequence);  // another page's number
    // Only first[0] came off ssh-a: 150 - 100 = 50 bytes and one event remain, while ssh-b still
    // holds both events.
    EXPECT_EQ(delivery.bytes_in_flight("ssh-a"), 50u);
    EXPECT_EQ(delivery.events_in_flight("ssh-a"), 1u);
    EXPECT_EQ(delivery.bytes_in_flight("ssh-b"), 150u);
}

// Admits on another thread and reports when it returned.
struct Emitter {
    // The future becomes ready when admit returns.
    std::future<std::vector<EventDelivery::Delivery>> result;
    bool returned_within(std::chrono::milliseconds limit) {
        return result.wait_for(limit) == std::future_status::ready;
    }
};

Emitter emit_on_thread(EventDelivery& delivery, std::size_t bytes) {
    // The lambda holds delivery by reference; in each test the emitter is declared after the
    // EventDelivery and so is destroyed first.
    return Emitter{std::async(std::launch::async,
                              [&delivery, bytes] { return delivery.admit("ssh-data", bytes, true); })};
}

TEST(EventDelivery, AnEmitterWaitsWhileAListeningPageIsAtItsBound) {
    struct Case {
        const char* name;
        EventDelivery::Bounds bounds;
        std::size_t bytes;
        std::size_t admitted_before_full;
    };
    // In the byte case, three 400-byte events make 1,200 of the 1,000 allowed bytes while three
    // events stay under the event bound of 100. In the event case, three events reach the bound of
    // 3 with only 30 bytes.
    const Case cases[] = {
        {"bound on events", {3, 1 << 20}, 10, 3},
        {"bound on bytes", {100, 1000}, 400, 3},  // 1,200 bytes reach it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventDelivery delivery(c.bounds);
        delivery.listen("ssh-a", "ssh-data");
        delivery.listen("main", "deep-link-connect");
        std::vector<EventDelivery::Delivery> admitted;
        for (std::size_t i = 0; i < c.admitted_before_full; ++i) {
            auto one = delivery.admit("ssh-data", c.bytes, true);
            admitted.insert(admitted.end(), one.begin(), one.end());
        }
        auto waiting = emit_on_thread(delivery, c.bytes);
        EXPECT_FALSE(waiting.returned_within(100ms));
        // An event the full page does not listen for passes, and so does one from the main thread.
        EXPECT_EQ(pages_of(delivery.admit("deep-link-connect", 2, true)), std::vector<std::string>{"main"});
        // Without wait the event goes in although ssh-a is full, making four events on the way.
        EXPECT_EQ(delivery.admit("ssh-data", c.bytes, false).size(), 1u);
        // Four on the way minus one leaves three: still at the event bound of 3, and at 1,200
        // bytes in the byte case.
        delivery.acknowledge("ssh-a", admitted[0].sequence);
        // Still full: the main thread's event took the room.
        EXPECT_FALSE(waiting.returned_within(100ms));
        // Two left (800 bytes in the byte case) is under both bounds, so the waiting emitter is
        // admitted.
        delivery.acknowledge("ssh-a", admitted[1].sequence);
        ASSERT_TRUE(waiting.returned_within(5s));
        EXPECT_EQ(pages_of(waiting.result.get()), std::vector<std::string>{"ssh-a"});
    }
}

TEST(EventDelivery, AWaitEndsWhenThePageGoesOrTheDeliveryCloses) {
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "page forgotten");
        // A bound of one event: the single admit below fills ssh-a.
        EventDelivery delivery({1, 1 << 20});
        delivery.listen("ssh-a", "ssh-data");
        (void)delivery.admit("ssh-data", 1, true);
        auto waiting = emit_on_thread(delivery, 1);
        EXPECT_FALSE(waiting.returned_within(100ms));
        close ? delivery.close() : delivery.forget("ssh-a");
        ASSERT_TRUE(waiting.returned_within(5s));
        // After close the waiter goes on to admit, and ssh-a still listens, so it gets one
        // delivery. After forget no page listens, so the result is empty.
        EXPECT_EQ(waiting.result.get().size(), close ? 1u : 0u);
    }
}

}  // namespace
}  // namespace velmora::platform::shell
