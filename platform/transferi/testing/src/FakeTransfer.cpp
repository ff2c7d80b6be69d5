#include "zarn/iface/transferi/testing/FakeTransfer.h"

#include <algorithm>
#include <mutex>

#include "transferinternal.h"
#include "zarn/platform/Trail.h"

namespace zarn::iface::transferi::testing {

namespace {

// A call the service received: to the fake's journal and to the trail.
void trailed(std::vector<std::string>& journal, const char* service, std::string line) {
    zarn::platform::trail::add(service, line);
    journal.push_back(std::move(line));
}

}  // namespace

namespace {
class FakeService;
}

// Outlives the fake only for as long as a service call that has locked its weak reference is still
// running.
struct FakeTransfer::State {
    struct Registration {
        std::string name;
        int number;
        std::shared_ptr<IStatusClient> client;
    };

    mutable std::mutex mutex;
    bool failConnect = false;
    RegisterHook registerHook;
    PrinterReadyHook printerReadyHook;
    std::vector<std::string> journal;
    std::vector<Registration> registered;
    int nextClient = 1;
    std::shared_ptr<FakeService> service;

    // A client is known only by its registrations, never by a weak reference:
    // that would outlive the unregistration and, released after the client's
    // library is unloaded, run code of that library.
    int numberOf(const std::shared_ptr<IStatusClient>& client) {
        // The caller holds the mutex. A client registered under two names gets number 1 both
        // times; once both registrations are gone, registering it again gives it the next unused
        // number, such as 2.
        auto same = std::find_if(registered.begin(), registered.end(), [&](const Registration& registration) {
            return registration.client == client;
        });
        return same != registered.end() ? same->number : nextClient++;
    }
};

namespace {

class FakeService : public ITransfer {
  public:
    explicit FakeService(std::weak_ptr<FakeTransfer::State> state) : mState(std::move(state)) {}

    void registerStatusClient(const std::string& name, std::shared_ptr<IStatusClient> client) override {
        auto state = mState.lock();
        if (!state) {
            return;
        }
        FakeTransfer::RegisterHook hook;
        {
            std::lock_guard lock(state->mutex);
            if (!client) {
                trailed(state->journal, "transfer", "registerStatusClient " + name + " client none");
                return;
            }
            const int number = state->numberOf(client);
            state->registered.push_back({name, number, client});
            trailed(state->journal, "transfer",
                    "registerStatusClient " + name + " client " + std::to_string(number));
            hook = state->registerHook;
        }
        if (hook) {
            hook(name, client);
        }
    }

    void unregisterStatusClient(std::shared_ptr<IStatusClient> client) override {
        auto state = mState.lock();
        if (!state) {
            return;
        }
        std::shared_ptr<IStatusClient> released;  // let go outside the lock
        std::lock_guard lock(state->mutex);
        auto it = std::find_if(state->registered.begin(), state->registered.end(),
                               [&](const auto& registration) { return registration.client == client; });
        if (!client || it == state->registered.end()) {
            trailed(state->journal, "transfer", "unregisterStatusClient client unknown");
            return;
        }
        trailed(state->journal, "transfer", "unregisterStatusClient client " + std::to_string(it->number));
        released = std::move(it->client);
        state->registered.erase(it);
    }

    void requestPrinterReady() override {
        auto state = mState.lock();
        if (!state) {
            return;
        }
        FakeTransfer::PrinterReadyHook hook;
        {
            std::lock_guard lock(state->mutex);
            trailed(state->journal, "transfer", "requestPrinterReady");
            hook = state->printerReadyHook;
        }
        if (hook) {
            hook();
        }
    }

  private:
    // Weak: the fake's state holds the service, not the other way round.
    std::weak_ptr<FakeTransfer::State> mState;
};

// Copies the owners under the mutex so that clients can be called without it. A client that
// unregisters itself during a round then neither deadlocks nor invalidates the loop.
std::vector<std::shared_ptr<IStatusClient>> clientsOf(FakeTransfer::State& state) {
    std::lock_guard lock(state.mutex);
    std::vector<std::shared_ptr<IStatusClient>> clients;
    for (const auto& registration : state.registered) {
        clients.push_back(registration.client);
    }
    return clients;
}

}  // namespace

FakeTransfer::FakeTransfer() : mState(std::make_shared<State>()) {
    mState->service = std::make_shared<FakeService>(mState);
    detail::setProvider(
        zarn::platform::journallingProvider<ITransfer>(std::weak_ptr<State>(mState), "transfer"));
}

FakeTransfer::~FakeTransfer() {
    // The provider is withdrawn first, so that Connect stops leading to this fake before its
    // clients are let go.
    detail::setProvider(nullptr);
    std::vector<State::Registration> registered;
    {
        std::lock_guard lock(mState->mutex);
        // Swapped out so that the clients' destructors run after the mutex is released; one that
        // calls back into the service would otherwise block on it.
        registered.swap(mState->registered);
    }
}

void FakeTransfer::failConnect(bool fail) {
    std::lock_guard lock(mState->mutex);
    mState->failConnect = fail;
}

// A registration that has already copied the previous hook still runs that one.
void FakeTransfer::setRegisterHook(RegisterHook hook) {
    std::lock_guard lock(mState->mutex);
    mState->registerHook = std::move(hook);
}

void FakeTransfer::setPrinterReadyHook(PrinterReadyHook hook) {
    std::lock_guard lock(mState->mutex);
    mState->printerReadyHook = std::move(hook);
}

std::vector<std::string> FakeTransfer::journal() const {
    std::lock_guard lock(mState->mutex);
    return mState->journal;
}

// Client numbering goes on: if client 1 was the latest, the next new client is still client 2.
void FakeTransfer::clearJournal() {
    std::lock_guard lock(mState->mutex);
    mState->journal.clear();
}

std::vector<std::string> FakeTransfer::registeredNames() const {
    std::lock_guard lock(mState->mutex);
    std::vector<std::string> names;
    for (const auto& registration : mState->registered) {
        names.push_back(registration.name);
    }
    return names;
}

std::size_t FakeTransfer::registeredCount() const {
    std::lock_guard lock(mState->mutex);
    return mState->registered.size();
}

void FakeTransfer::notifyConnected() {
    // Works on a snapshot: a client with two registrations is told twice, and one unregistered
    // during the round may still be called.
    for (const auto& client : clientsOf(*mState)) {
        client->connected();
    }
}

void FakeTransfer::notifyDisconnected() {
    for (const auto& client : clientsOf(*mState)) {
        client->disconnected();
    }
}

long FakeTransfer::serviceReferences() const {
    std::lock_guard lock(mState->mutex);
    // The State's own pointer is taken off: a use count of 3 means two outside owners. The count
    // may change as soon as it is read if other threads hold the service.
    return mState->service.use_count() - 1;
}

}  // namespace zarn::iface::transferi::testing
