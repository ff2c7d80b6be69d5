/*
 * Keeps each client event twice under one mutex: in a history that only grows, and in a pending
 * list per client that expectations consume from the front. add fills both and then calls the
 * listener; take removes what it matches, while find and pending only look.
 */
#include "EventBook.h"

#include <algorithm>

namespace sim::scenario {

bool matches(const EventPattern& pattern, const Event& event) {
    if (pattern.client != event.client || pattern.event != event.name) return false;
    // A pattern may give fewer arguments than the event has, and the rest are ignored. This check
    // also keeps std::equal from reading past the event's arguments.
    if (pattern.args.size() > event.args.size()) return false;
    return std::equal(pattern.args.begin(), pattern.args.end(), event.args.begin());
}

void EventBook::setListener(std::function<void()> listener) {
    std::lock_guard lock(mMutex);
    mListener = std::move(listener);
}

void EventBook::add(Event event) {
    std::function<void()> listener;
    {
        std::lock_guard lock(mMutex);
        // The history takes a copy first, because the next line moves the event away.
        mHistory.push_back(event);
        list(event.client).push_back(std::move(event));
        ++mTotal;
        listener = mListener;
    }
    // Called from a copy after the lock is released, so a listener that reads the book does not
    // deadlock on mMutex.
    if (listener) listener();
}

std::optional<Event> EventBook::take(const EventPattern& pattern) {
    std::lock_guard lock(mMutex);
    auto& events = list(pattern.client);
    auto found =
        std::find_if(events.begin(), events.end(), [&](const Event& e) { return matches(pattern, e); });
    if (found == events.end()) return std::nullopt;
    Event event = std::move(*found);
    // With the match at index 2, events 0 to 2 go.
    events.erase(events.begin(), found + 1);
    return event;
}

std::optional<Event> EventBook::find(const EventPattern& pattern) const {
    std::lock_guard lock(mMutex);
    const auto& events = mPending[static_cast<int>(pattern.client)];
    auto found =
        std::find_if(events.begin(), events.end(), [&](const Event& e) { return matches(pattern, e); });
    if (found == events.end()) return std::nullopt;
    return *found;
}

std::vector<Event> EventBook::pending(Client client) const {
    std::lock_guard lock(mMutex);
    const auto& events = mPending[static_cast<int>(client)];
    return {events.begin(), events.end()};
}

std::vector<Event> EventBook::history(std::size_t from) const {
    std::lock_guard lock(mMutex);
    if (from >= mHistory.size()) return {};
    return {mHistory.begin() + static_cast<std::ptrdiff_t>(from), mHistory.end()};
}

std::size_t EventBook::total() const {
    std::lock_guard lock(mMutex);
    return mTotal;
}

}  // namespace sim::scenario
