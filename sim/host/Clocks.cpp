/*
 * Gives the scenario its platform time and its waits, on the wall clock or on the deterministic
 * platform. The real clock blocks the calling thread on a condition that changes, interrupts,
 * cancellations and a time service timer wake. The virtual clock has no thread to wait for: its
 * wait itself runs the queued work and advances the time. In both, the caller's condition is asked
 * again after progress, and a wait returns true when it holds.
 */
#include "Clocks.h"

#include "zarn/iface/ao/testing/DeterministicObjectFactory.h"
#include "zarn/proglibs/timeservice/ITimeService.h"
#include "zarn/proglibs/timeservice/TimeNotify.h"

namespace sim::host {

namespace {

using sim::scenario::Duration;
using Millis = std::chrono::milliseconds;
using Step = zarn::iface::ao::testing::DeterministicObjectFactory::Step;

// Platform time in whole milliseconds, rounded up so that a wait never ends
// before its deadline.
Millis ceilMillis(Duration d) {
    // For example, 1.2 ms becomes 2 ms.
    return std::chrono::ceil<Millis>(d);
}

}  // namespace

RealClock::RealClock(std::shared_ptr<zarn::proglibs::timeservice::ITimeService> timeService, double timeScale)
    : mTimeService(std::move(timeService)), mStart(std::chrono::steady_clock::now()), mScale(timeScale) {}

Duration RealClock::now() const {
    auto real = std::chrono::steady_clock::now() - mStart;
    // At a scale of 100, 50 ms on the wall clock are 5 s of platform time.
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::micro>(
        std::chrono::duration<double, std::micro>(real).count() * mScale));
}

bool RealClock::waitUntil(Duration deadline, const std::function<bool()>& done) {
    // The deadline is a timer of the time service; its notification raises
    // the generation as a new event does.
    auto fired = std::make_shared<bool>(false);
    int32_t handle = -1;
    Duration remaining = deadline - now();
    if (remaining.count() > 0) {
        // The notification may come after the clock is gone, so it holds the state weakly. It
        // shares ownership of the fired flag, which therefore outlives this call if needed.
        std::weak_ptr<State> weak = mState;
        auto notify = std::make_shared<zarn::proglibs::timeservice::TimeNotify>([weak, fired] {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                *fired = true;
                ++state->generation;
                state->changed.notify_all();
            }
        });
        handle = mTimeService->startTimer("SIM Scenario Wait",
                                          static_cast<uint32_t>(ceilMillis(remaining).count()), notify, 0);
    } else {
        *fired = true;
    }
    State& state = *mState;
    bool result = false;
    std::unique_lock lock(state.mutex);
    for (;;) {
        // Noted before done() runs unlocked: a change arriving meanwhile raises the generation
        // past this value, so the wait below returns at once instead of missing it.
        std::uint64_t seen = state.generation;
        // Read before done() is asked, so an expiry during that call leads to one more round. The
        // condition is thus checked once after the deadline, also when the deadline had passed on
        // entry.
        bool timedOut = *fired;
        lock.unlock();
        bool isDone = done();
        lock.lock();
        if (isDone) {
            result = true;
            break;
        }
        // Tested after done(), so a condition that holds wins over an interrupt, a cancellation or
        // the timeout.
        if (state.interrupted || state.cancelled || timedOut) break;
        state.changed.wait(lock,
                           [&] { return state.generation != seen || state.interrupted || state.cancelled; });
    }
    bool pending = !*fired;
    // Released before the cancel, since a notification running at that moment needs this mutex to
    // finish.
    lock.unlock();
    if (pending && handle != -1) mTimeService->cancelTimer(handle);
    return result;
}

void RealClock::changed() {
    std::lock_guard lock(mState->mutex);
    ++mState->generation;
    mState->changed.notify_all();
}

void RealClock::interrupt() {
    std::lock_guard lock(mState->mutex);
    mState->interrupted = true;
    mState->changed.notify_all();
}

bool RealClock::interrupted() const {
    std::lock_guard lock(mState->mutex);
    return mState->interrupted;
}

void RealClock::cancelWait() {
    std::lock_guard lock(mState->mutex);
    // Stays set until clearCancel(): a wait begun in between asks its condition once and ends.
    mState->cancelled = true;
    mState->changed.notify_all();
}

bool RealClock::waitCancelled() const {
    std::lock_guard lock(mState->mutex);
    return mState->cancelled;
}

void RealClock::clearCancel() {
    std::lock_guard lock(mState->mutex);
    mState->cancelled = false;
}

VirtualClock::VirtualClock(std::shared_ptr<zarn::iface::ao::testing::DeterministicObjectFactory> factory)
    : mFactory(std::move(factory)) {}

void VirtualClock::settle() {
    mFactory->outsideStep();
    mFactory->runUntilIdle();
}

Duration VirtualClock::now() const {
    return std::chrono::duration_cast<Duration>(mFactory->now());
}

void VirtualClock::pass(Duration deadline) {
    mFactory->outsideStep();
    if (!mFactory->chooses()) {
        // A condition that never holds makes the wait run its full length, unless interrupted.
        waitUntil(deadline, [] { return false; });
        return;
    }
    // The scenario is one more queue: each step is the seeded choice among
    // the queued work, the clock and the wait's end.
    const Millis end = ceilMillis(deadline);
    while (!mInterrupted && mFactory->stepUntil(end, true) != Step::Ended) {
    }
}

bool VirtualClock::waitUntil(Duration deadline, const std::function<bool()>& done) {
    const Millis end = ceilMillis(deadline);
    mFactory->outsideStep();
    if (mFactory->chooses()) {
        // Expiries come between the queued work in a seeded order; the wait
        // ends as soon as what it waits for holds, whatever is still queued.
        for (;;) {
            if (done()) return true;
            if (mInterrupted) return false;
            // The last step may have made the condition true, so it is asked once more.
            if (mFactory->stepUntil(end, false) == Step::Ended) return done();
        }
    }
    for (;;) {
        mFactory->runUntilIdle();
        if (done()) return true;
        if (mInterrupted) return false;
        Millis now = mFactory->now();
        auto next = mFactory->nextDue();
        // Nothing more falls due by the deadline, so time moves straight there. With the deadline
        // at 100 ms and timers at 30 and 250, the loop advances 30, runs that work, then advances
        // the remaining 70 and leaves the second timer pending. A timer due exactly at the
        // deadline still gets its round.
        if (!next || *next > end) {
            if (end > now) mFactory->advance(end - now);
            return done();
        }
        // A timer already due gets an advance of zero, as the difference would be negative.
        mFactory->advance(*next > now ? *next - now : Millis{0});
    }
}

}  // namespace sim::host
