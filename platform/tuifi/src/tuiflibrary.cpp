#include "tuiflibrary.h"

#include "zarn/platform/Trail.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zarn::iface::tuifi::detail {

namespace {

// Immutable after construction, so one instance can be shared by all clients of a delivery. The
// byte count is kept as given, even when it exceeds what the words hold.
class Event : public IEvent {
  public:
    Event(uint32_t suid, std::vector<uint32_t> words, uint32_t byteCount)
        : mSuid(suid), mWords(std::move(words)), mByteCount(byteCount) {}

    uint32_t getSuid() const override { return mSuid; }
    void getData(std::vector<uint32_t>& words, uint32_t& byteCount) const override {
        words.assign(mWords.begin(), mWords.end());
        byteCount = mByteCount;
    }

  private:
    const uint32_t mSuid;
    const std::vector<uint32_t> mWords;
    const uint32_t mByteCount;
};

std::string hex(uint32_t value) {
    // The longest result, 0xffffffff, takes 11 characters with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Bytes 1 and 255 give "01 ff"; an empty payload gives an empty string.
std::string byteList(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t b : bytes) {
        char item[4];
        std::snprintf(item, sizeof item, "%02x", b);
        if (!text.empty()) text += ' ';
        text += item;
    }
    return text;
}

}  // namespace

std::shared_ptr<IEvent> makeEvent(uint32_t suid, std::vector<uint32_t> words, uint32_t byteCount) {
    return std::make_shared<Event>(suid, std::move(words), byteCount);
}

std::vector<uint8_t> payloadBytes(const std::vector<uint32_t>& words, uint32_t byteCount) {
    // Caps the claimed count at what is there: two words with a count of 10 give 8 bytes, with a
    // count of 5 they give 5.
    size_t count = std::min<size_t>(byteCount, words.size() * sizeof(uint32_t));
    std::vector<uint8_t> bytes(count);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count > 0) std::memcpy(bytes.data(), words.data(), count);
    return bytes;
}

// --- Library ---

Library::~Library() = default;

std::shared_ptr<ISession> Library::createSession(std::shared_ptr<ISessionClient> client,
                                                 const std::string& name) {
    {
        std::unique_lock lock(mMutex);
        if (mFailCreateSession) {
            // record takes the same non-recursive mutex, so calling it with the lock held would
            // deadlock.
            lock.unlock();
            record("createSession", "createSession " + name + " -> fails", 0, 0, {}, name);
            return nullptr;
        }
    }
    // shared_from_this requires the Library itself to be owned by a shared_ptr, as processLibrary
    // arranges.
    auto session = std::make_shared<Session>(shared_from_this(), std::move(client));
    {
        std::lock_guard lock(mMutex);
        // Sessions dropped without close leave expired entries behind; they are swept here so the
        // list doesn't grow with each new session.
        std::erase_if(mSessions, [](const std::weak_ptr<Session>& s) { return s.expired(); });
        mSessions.push_back(session);
    }
    record("createSession", "createSession " + name, 0, 0, {}, name);
    return session;
}

// Sets both faults at once, so a caller changing one must pass the other's wanted value as well.
// Sessions that already exist are not affected.
void Library::setFailures(bool connect, bool createSession) {
    std::lock_guard lock(mMutex);
    mFailConnect = connect;
    mFailCreateSession = createSession;
}

bool Library::failConnect() const {
    std::lock_guard lock(mMutex);
    return mFailConnect;
}

std::vector<std::string> Library::journal() const {
    std::lock_guard lock(mMutex);
    return mJournal;
}

void Library::clearJournal() {
    std::lock_guard lock(mMutex);
    mJournal.clear();
}

void Library::setHook(CallHook hook) {
    std::lock_guard lock(mMutex);
    mHook = std::move(hook);
}

void Library::record(const std::string& operation, const std::string& line, uint32_t suid, uint32_t byteCount,
                     const std::vector<uint32_t>& words, const std::string& text, uint32_t flags) {
    CallHook hook;
    {
        std::lock_guard lock(mMutex);
        mJournal.push_back(line);
        zarn::platform::trail::add("tuif", line);
        hook = mHook;
    }
    // Without the lock: the simulated engine answers from its hook, and may
    // deliver events or read the journal there.
    if (hook) hook(operation, suid, byteCount, words, text, flags);
}

// The returned owners keep the sessions alive after the lock is given back. A closed session that
// somebody still holds is left out.
std::vector<std::shared_ptr<Session>> Library::openSessions() const {
    std::vector<std::shared_ptr<Session>> sessions;
    for (const auto& weak : mSessions) {
        if (auto session = weak.lock(); session && session->mOpen) sessions.push_back(std::move(session));
    }
    return sessions;
}

std::size_t Library::runDeliveries(std::unique_lock<std::mutex>& lock, Calls calls) {
    const auto self = std::this_thread::get_id();
    for (auto& [session, call] : calls) session->mDeliveringThreads.push_back(self);
    lock.unlock();
    for (auto& [session, call] : calls) call();
    // The calls hold owners of the clients: they go before the delivery
    // counts as ended, outside the lock, so that once close has returned
    // nothing here holds a client of the session any more. A client whose
    // last owner goes here may close its session from its destructor.
    for (auto& [session, call] : calls) call = nullptr;
    lock.lock();
    for (auto& [session, call] : calls) {
        auto& threads = session->mDeliveringThreads;
        threads.erase(std::find(threads.begin(), threads.end(), self));
    }
    mDeliveryDone.notify_all();
    std::size_t count = calls.size();
    lock.unlock();
    calls.clear();
    return count;
}

std::size_t Library::deliverEvent(uint32_t suid, std::vector<uint32_t> words, uint32_t byteCount) {
    std::shared_ptr<IEvent> event = makeEvent(suid, std::move(words), byteCount);
    std::unique_lock lock(mMutex);
    Calls calls;
    for (auto& session : openSessions()) {
        // Each matching registration counts, so a client registered twice for the SUID gets the
        // event twice and adds 2 to the result. The closure owns the client, which therefore
        // survives being unregistered before its turn.
        for (auto& entry : session->mEventClients) {
            if (entry.first == suid)
                calls.emplace_back(session, [client = entry.second, event] { client->eventNotify(event); });
        }
    }
    return runDeliveries(lock, std::move(calls));
}

std::size_t Library::deliverSessionNotification(const std::function<void(ISessionClient&)>& call) {
    std::unique_lock lock(mMutex);
    Calls calls;
    for (auto& session : openSessions()) {
        // The client is captured by owner because mClient may be emptied by a close while the
        // calls run.
        if (auto client = session->mClient) calls.emplace_back(session, [client, call] { call(*client); });
    }
    return runDeliveries(lock, std::move(calls));
}

std::size_t Library::deliverStartupNotification(const std::function<void(IEngineStartupEventClient&)>& call) {
    std::unique_lock lock(mMutex);
    Calls calls;
    for (auto& session : openSessions()) {
        // Services are held weakly: once the module drops its start-up service, that service's
        // client gets no more notifications.
        for (const auto& weak : session->mServices) {
            auto service = weak.lock();
            if (service && service->mClient) {
                calls.emplace_back(session, [client = service->mClient, call] { call(*client); });
            }
        }
    }
    return runDeliveries(lock, std::move(calls));
}

std::vector<std::shared_ptr<IEventClient>> Library::eventClients(uint32_t suid) const {
    std::lock_guard lock(mMutex);
    std::vector<std::shared_ptr<IEventClient>> clients;
    for (auto& session : openSessions()) {
        // Gives one entry per registration, so a client registered twice for the SUID appears
        // twice.
        for (auto& [registered, client] : session->mEventClients) {
            if (registered == suid) clients.push_back(client);
        }
    }
    return clients;
}

std::size_t Library::openSessionCount() const {
    std::lock_guard lock(mMutex);
    return openSessions().size();
}

void Library::closeAll() {
    // Both vectors live outside the locked block, so the last owners of clients and sessions go
    // only after the mutex is free.
    std::vector<std::shared_ptr<zarn::iface::IReference>> released;
    std::vector<std::shared_ptr<Session>> sessions;
    {
        std::unique_lock lock(mMutex);
        sessions = openSessions();
        for (auto& session : sessions) {
            session->releaseClients(released);
            // The wait gives up the mutex while it sleeps, so other threads can change mSessions
            // meanwhile; the loop therefore runs over its own copy.
            waitForDeliveries(lock, *session);
        }
    }
}

// Entries of the calling thread are ignored, or a client that closes its session from inside a
// callback would wait for itself forever. With threads A and B listed, a call from A returns once
// B's entries are gone.
void Library::waitForDeliveries(std::unique_lock<std::mutex>& lock, const Session& session) {
    const auto self = std::this_thread::get_id();
    mDeliveryDone.wait(lock, [&] {
        return std::all_of(session.mDeliveringThreads.begin(), session.mDeliveringThreads.end(),
                           [&](std::thread::id id) { return id == self; });
    });
}

// --- Session ---

Session::Session(std::shared_ptr<Library> library, std::shared_ptr<ISessionClient> client)
    : mLibrary(std::move(library)), mClient(std::move(client)) {}

void Session::connectDevice(const std::string& address) {
    mLibrary->record("connectDevice", "connectDevice " + address, 0, 0, {}, address);
}

void Session::disconnectDevice() {
    mLibrary->record("disconnectDevice", "disconnectDevice");
}

void Session::enableWatchdog() {
    mLibrary->record("enableWatchdog", "enableWatchdog");
}

void Session::disableWatchdog() {
    mLibrary->record("disableWatchdog", "disableWatchdog");
}

// Hands the clients to the caller instead of destroying them, because their destructors must not
// run under the lock. Clearing mOpen keeps later deliveries and registrations away from this
// session.
void Session::releaseClients(std::vector<std::shared_ptr<zarn::iface::IReference>>& released) {
    mOpen = false;
    if (mClient) released.push_back(std::move(mClient));
    mClient.reset();
    for (auto& [suid, client] : mEventClients) released.push_back(std::move(client));
    mEventClients.clear();
    for (const auto& weak : mServices) {
        if (auto service = weak.lock(); service && service->mClient) {
            released.push_back(std::move(service->mClient));
            service->mClient.reset();
        }
    }
}

void Session::close() {
    // The released clients (the module's objects, which own this session in
    // turn) are let go after the lock is given back.
    std::vector<std::shared_ptr<zarn::iface::IReference>> released;
    {
        std::unique_lock lock(mLibrary->mutex());
        releaseClients(released);
        // Comes after releaseClients, so no new delivery can pick up a client while this waits for
        // the running ones.
        mLibrary->waitForDeliveries(lock, *this);
    }
    mLibrary->record("close", "close");
}

int32_t Session::send(uint32_t flags, uint32_t suid, uint32_t byteCount, const std::vector<uint32_t>& words) {
    // The line shows the claimed count beside the bytes really held: one word sent with a count of
    // 6 gives bytes=6 and four data bytes.
    std::string line = "send flags=" + hex(flags) + " suid=" + hex(suid) +
                       " bytes=" + std::to_string(byteCount) +
                       " data=" + byteList(payloadBytes(words, byteCount));
    mLibrary->record("send", line, suid, byteCount, words, {}, flags);
    // The result is 1 for each call, whether or not the session is still open.
    return 1;
}

void Session::registerEventClient(std::shared_ptr<IEventClient> client, uint32_t suid) {
    {
        std::lock_guard lock(mLibrary->mutex());
        // After close the client is not kept, though the call is still journalled and reported to
        // the hook.
        if (mOpen) mEventClients.emplace_back(suid, std::move(client));
    }
    mLibrary->record("registerEventClient", "registerEventClient suid=" + hex(suid), suid);
}

// The session stays open and can register event clients again. The wait covers all deliveries of
// the session, including those to its session client and start-up clients.
void Session::unregisterEventClients() {
    std::vector<std::shared_ptr<IEventClient>> released;
    {
        std::unique_lock lock(mLibrary->mutex());
        for (auto& [suid, client] : mEventClients) released.push_back(std::move(client));
        mEventClients.clear();
        mLibrary->waitForDeliveries(lock, *this);
    }
    mLibrary->record("unregisterEventClients", "unregisterEventClients");
}

std::shared_ptr<IEngineStartupService> Session::createEngineStartupService(
    std::shared_ptr<IEngineStartupEventClient> client, const std::string& name) {
    auto service = std::make_shared<StartupService>(mLibrary, std::move(client));
    {
        std::lock_guard lock(mLibrary->mutex());
        // On a closed session the caller still gets a usable service whose requests are
        // journalled, but without a client no notification reaches it.
        if (mOpen) {
            mServices.push_back(service);
        } else {
            service->mClient.reset();
        }
    }
    mLibrary->record("createEngineStartupService", "createEngineStartupService " + name, 0, 0, {}, name);
    return service;
}

// --- StartupService ---

StartupService::StartupService(std::shared_ptr<Library> library,
                               std::shared_ptr<IEngineStartupEventClient> client)
    : mLibrary(std::move(library)), mClient(std::move(client)) {}

// The operation's name doubles as its journal line. Nothing is answered here; replies come
// separately through deliverStartupNotification, which the hook may call before this returns.
void StartupService::request(const char* operation) {
    mLibrary->record(operation, operation);
}

void StartupService::getVersions() {
    request("getVersions");
}
void StartupService::gotoNormalMode() {
    request("gotoNormalMode");
}
void StartupService::generateEngineReports() {
    request("generateEngineReports");
}
void StartupService::generateEngineLogging() {
    request("generateEngineLogging");
}
void StartupService::getEngineReports() {
    request("getEngineReports");
}
void StartupService::getEngineLogging() {
    request("getEngineLogging");
}
// Changes nothing in the library: the session stays open with its clients unless the hook acts on
// the call.
void StartupService::reboot() {
    request("reboot");
}

}  // namespace zarn::iface::tuifi::detail
