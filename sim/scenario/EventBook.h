#pragma once

// The events the host's clients have heard and that no expectation has
// consumed yet, one list per client. An expectation consumes, as in the
// classic expect tool, its match and every earlier event of that client, so
// that later expectations see only what came after it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Scenario.h"

namespace sim::scenario {

using Clock = std::chrono::steady_clock;

// One client event, its arguments in the timeline's form.
struct Event {
    Client client = Client::Controller;
    std::string name;
    std::vector<std::string> args;
    Clock::time_point at{};
};

// Same client and name, and every argument the pattern gives equal.
bool matches(const EventPattern& pattern, const Event& event);

class EventBook {
  public:
    // Records an event; any thread. Wakes the waiting expectation.
    void add(Event event);

    // Waits until an unconsumed event matches or the deadline passes. The
    // match and every earlier event of its client are consumed.
    std::optional<Event> expect(const EventPattern& pattern, Clock::time_point deadline);

    // Waits until the deadline; gives the first unconsumed matching event as
    // soon as there is one. Consumes nothing.
    std::optional<Event> expectNone(const EventPattern& pattern, Clock::time_point deadline);

    // Waits until the deadline; false when interrupted before it.
    bool waitUntil(Clock::time_point deadline);

    // Ends every wait at once, now and later (the host is stopping).
    void interrupt();
    bool interrupted() const;

    // The unconsumed events of a client, oldest first.
    std::vector<Event> pending(Client client) const;

  private:
    std::deque<Event>& list(Client client) { return mPending[static_cast<int>(client)]; }

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<Event> mPending[3];
    bool mInterrupted = false;
};

}  // namespace sim::scenario
