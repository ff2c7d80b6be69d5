#pragma once

// The events the host's clients have heard and that no expectation has
// consumed yet, one list per client. An expectation consumes, as in the
// classic expect tool, its match and every earlier event of that client, so
// that later expectations see only what came after it. The book does not
// wait: the runner waits on the scenario's clock, which the book tells of
// each new event.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Scenario.h"

namespace sim::scenario {

// One client event, its arguments in the timeline's form, at the platform
// time since the run began.
struct Event {
    Client client = Client::Controller;
    std::string name;
    std::vector<std::string> args;
    Duration at{};
};

// Same client and name, and every argument the pattern gives equal.
bool matches(const EventPattern& pattern, const Event& event);

class EventBook {
  public:
    // Called after each new event, outside the book's lock (the clock's changed).
    void setListener(std::function<void()> listener);

    // Records an event; any thread.
    void add(Event event);

    // The first unconsumed event that matches; it and every earlier event of
    // its client are consumed.
    std::optional<Event> take(const EventPattern& pattern);
    // The first unconsumed event that matches; consumes nothing.
    std::optional<Event> find(const EventPattern& pattern) const;

    // The unconsumed events of a client, oldest first.
    std::vector<Event> pending(Client client) const;
    // Events recorded since the book was made.
    std::size_t total() const;
    // Every event recorded, consumed or not, from the index on.
    std::vector<Event> history(std::size_t from = 0) const;

  private:
    std::deque<Event>& list(Client client) { return mPending[static_cast<int>(client)]; }

    mutable std::mutex mMutex;
    std::deque<Event> mPending[3];
    std::size_t mTotal = 0;
    std::vector<Event> mHistory;
    std::function<void()> mListener;
};

}  // namespace sim::scenario
