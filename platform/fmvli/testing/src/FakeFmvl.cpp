/*
 * Records the requests a client makes through sessions and lets a test decide when each is
 * answered. The constructor installs a service through the provider hook, that service opens
 * numbered sessions, and each request a session receives goes either to the hook or onto the
 * pending list that answer takes from. Fake, sessions and service work on one State under its
 * mutex. Sessions own that State and the service only observes it, so a session still held keeps
 * working after the fake is gone.
 */
#include "zarn/iface/fmvli/testing/FakeFmvl.h"

#include <algorithm>
#include <mutex>

#include "fmvlinternal.h"
#include "zarn/platform/Trail.h"

namespace zarn::iface::fmvli::testing {

namespace {

// A call the service received: to the fake's journal and to the trail.
void trailed(std::vector<std::string>& journal, const char* service, std::string line) {
    // Both callers here hold the state's mutex, which guards the journal. The trail comes first
    // because the journal then takes the string by move.
    zarn::platform::trail::add(service, line);
    journal.push_back(std::move(line));
}

}  // namespace

namespace {
// Declared early so that State can hold the service before the class is defined.
class FakeService;
}

struct FakeFmvl::State {
    mutable std::mutex mutex;
    bool failConnect = false;
    bool failOpenSession = false;
    RequestHook hook;
    std::vector<std::string> journal;
    std::vector<Request> pending;
    int nextSession = 1;
    int nextReply = 1;
    // Weak, since each session owns the State: an owning list would be a cycle that frees neither.
    // Expired entries stay in the list and are skipped when counting.
    std::vector<std::weak_ptr<IFmvlSession>> sessions;
    std::shared_ptr<FakeService> service;
};

namespace {

class FakeSession : public IFmvlSession {
  public:
    FakeSession(std::shared_ptr<FakeFmvl::State> state, int number)
        : mState(std::move(state)), mNumber(number) {}
    // The last owner let the session go: the client closed it.
    ~FakeSession() override {
        // Goes to the trail alone; the state's journal gets no line for a release.
        zarn::platform::trail::add("fmvl", "session " + std::to_string(mNumber) + " released");
    }

    void request1(std::shared_ptr<IStatusReply> reply) override { receive(1, std::move(reply)); }
    void request2(std::shared_ptr<IStatusReply> reply) override { receive(2, std::move(reply)); }

  private:
    void receive(int kind, std::shared_ptr<IStatusReply> reply) {
        FakeFmvl::Request request;
        FakeFmvl::RequestHook hook;
        {
            std::lock_guard lock(mState->mutex);
            request.session = mNumber;
            request.kind = kind;
            request.replyObject = reply;
            // A null reply keeps number 0, is journalled as "none" and is still queued like the
            // others.
            if (reply) {
                // A reply object is known only by the pending requests and
                // the session that hold it, never by a weak reference: that
                // would outlive the answer and, released after the client's
                // library is unloaded, run code of that library. While held,
                // its address is its own, so a sink handed over again shows
                // with its first number.
                auto same = std::find_if(mState->pending.begin(), mState->pending.end(),
                                         [&](const auto& held) { return held.replyObject == reply; });
                auto kept = std::find_if(mHeld.begin(), mHeld.end(),
                                         [&](const auto& held) { return held.first == reply; });
                // Pending requests are searched across all sessions, mHeld for this one only.
                // Sinks A, B, A handed to a fresh fake get 1, 2, 1, and nextReply stays at 3.
                request.reply = same != mState->pending.end() ? same->reply
                                : kept != mHeld.end()         ? kept->second
                                                              : mState->nextReply++;
                if (kept == mHeld.end()) {
                    // The entry added first goes, however recently it was used. After a 17th
                    // distinct sink, the first one gets a new number if it returns while no
                    // pending request holds it.
                    if (mHeld.size() == kHeldReplies) mHeld.erase(mHeld.begin());
                    mHeld.emplace_back(reply, request.reply);
                }
            }
            trailed(mState->journal, "fmvl",
                    "request" + std::to_string(kind) + " session " + std::to_string(mNumber) + " reply " +
                        (reply ? std::to_string(request.reply) : std::string("none")));
            hook = mState->hook;
            if (!hook) {
                mState->pending.push_back(request);
            }
        }
        // Runs on a copy and after the mutex is released, so a hook may call the fake's own
        // methods without deadlock.
        if (hook) {
            hook(request);
        }
    }

    // The latest sinks handed to this session, with their numbers; let go
    // with the session, which its client releases before it is unloaded.
    static constexpr std::size_t kHeldReplies = 16;
    std::vector<std::pair<std::shared_ptr<IStatusReply>, int>> mHeld;
    std::shared_ptr<FakeFmvl::State> mState;
    int mNumber;
};

class FakeService : public IFmvl {
  public:
    explicit FakeService(std::weak_ptr<FakeFmvl::State> state) : mState(std::move(state)) {}

    std::shared_ptr<IFmvlSession> openSession(const std::string& clientName) override {
        // Empty once the fake and all its sessions are gone. Declared before the lock, so the
        // mutex is released before what may be the last reference to it.
        auto state = mState.lock();
        if (!state) {
            return nullptr;
        }
        std::lock_guard lock(state->mutex);
        if (state->failOpenSession) {
            trailed(state->journal, "fmvl", "openSession " + clientName + " -> failed");
            return nullptr;
        }
        // Taken after the failure check, so a refused open uses up no number.
        const int number = state->nextSession++;
        auto session = std::make_shared<FakeSession>(state, number);
        state->sessions.push_back(session);
        trailed(state->journal, "fmvl",
                "openSession " + clientName + " -> session " + std::to_string(number));
        return session;
    }

  private:
    // Weak: the fake's state holds the service, not the other way round.
    std::weak_ptr<FakeFmvl::State> mState;
};

}  // namespace

FakeFmvl::FakeFmvl() : mState(std::make_shared<State>()) {
    mState->service = std::make_shared<FakeService>(mState);
    detail::setProvider(zarn::platform::journallingProvider<IFmvl>(std::weak_ptr<State>(mState), "fmvl"));
}

FakeFmvl::~FakeFmvl() {
    detail::setProvider(nullptr);
    // Outlives the lock below, so reply destructors run with the mutex free.
    std::vector<Request> pending;
    {
        std::lock_guard lock(mState->mutex);
        pending.swap(mState->pending);
    }
}

void FakeFmvl::failConnect(bool fail) {
    std::lock_guard lock(mState->mutex);
    mState->failConnect = fail;
}

void FakeFmvl::failOpenSession(bool fail) {
    std::lock_guard lock(mState->mutex);
    mState->failOpenSession = fail;
}

void FakeFmvl::setRequestHook(RequestHook hook) {
    std::lock_guard lock(mState->mutex);
    mState->hook = std::move(hook);
}

std::vector<std::string> FakeFmvl::journal() const {
    std::lock_guard lock(mState->mutex);
    return mState->journal;
}

void FakeFmvl::clearJournal() {
    std::lock_guard lock(mState->mutex);
    mState->journal.clear();
}

std::vector<FakeFmvl::Request> FakeFmvl::pending() const {
    std::lock_guard lock(mState->mutex);
    return mState->pending;
}

std::size_t FakeFmvl::pendingCount() const {
    std::lock_guard lock(mState->mutex);
    return mState->pending.size();
}

bool FakeFmvl::answer(std::size_t index, Status status) {
    std::shared_ptr<IStatusReply> reply;
    {
        std::lock_guard lock(mState->mutex);
        if (index >= mState->pending.size()) {
            return false;
        }
        reply = std::move(mState->pending[index].replyObject);
        // Later requests move down one place: after answer(0), the former index 1 is index 0.
        mState->pending.erase(mState->pending.begin() + static_cast<std::ptrdiff_t>(index));
    }
    // The request has left the list and the mutex is free, so the client may send a new request
    // from within reportStatus.
    if (reply) {
        reply->reportStatus(status);
    }
    return true;
}

std::size_t FakeFmvl::openSessions() const {
    std::lock_guard lock(mState->mutex);
    std::size_t count = 0;
    for (const auto& session : mState->sessions) {
        count += session.expired() ? 0 : 1;
    }
    return count;
}

long FakeFmvl::serviceReferences() const {
    std::lock_guard lock(mState->mutex);
    // The State's own reference is subtracted. Sessions hold the State rather than the service, so
    // an open session adds nothing here.
    return mState->service.use_count() - 1;
}

}  // namespace zarn::iface::fmvli::testing
