#pragma once

// The TUIF library stand-in: sessions, start-up services and event
// registrations, a journal of every call the module makes, and the deliveries
// of engine events and notifications that the test controls and the simulated
// engine make on a thread of their choice. Not part of the interface the
// module uses.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zarn/iface/tuifi/Tuif.h"

namespace zarn::iface::tuifi::detail {

class Session;
class StartupService;

// Told of every call into the library after it was journalled, on the
// caller's thread: the operation's name, the SUID (send, registerEventClient),
// the byte count and word buffer (send), a text (the address of connectDevice,
// the client name of createSession and createEngineStartupService), and the
// flags (send).
using CallHook =
    std::function<void(const std::string& operation, uint32_t suid, uint32_t byteCount,
                       const std::vector<uint32_t>& words, const std::string& text, uint32_t flags)>;

class Library : public ITuif, public std::enable_shared_from_this<Library> {
  public:
    Library() = default;
    ~Library() override;

    // ITuif
    std::shared_ptr<ISession> createSession(std::shared_ptr<ISessionClient> client,
                                            const std::string& name) override;

    std::vector<std::string> journal() const;
    void clearJournal();
    void setHook(CallHook hook);
    // Faults: ITuif::Connect, createSession give an empty owner while set.
    void setFailures(bool connect, bool createSession);
    bool failConnect() const;

    // Deliveries to the clients of every open session, on the calling thread;
    // each gives how many clients it reached.
    std::size_t deliverEvent(uint32_t suid, std::vector<uint32_t> words, uint32_t byteCount);
    std::size_t deliverSessionNotification(const std::function<void(ISessionClient&)>& call);
    std::size_t deliverStartupNotification(const std::function<void(IEngineStartupEventClient&)>& call);

    std::vector<std::shared_ptr<IEventClient>> eventClients(uint32_t suid) const;
    std::size_t openSessionCount() const;
    // Closes every open session without journalling it.
    void closeAll();

    // Used by the sessions and services of this library.
    void record(const std::string& operation, const std::string& line, uint32_t suid = 0,
                uint32_t byteCount = 0, const std::vector<uint32_t>& words = {}, const std::string& text = {},
                uint32_t flags = 0);
    std::mutex& mutex() const { return mMutex; }
    // Waits, with the lock held by the caller, until no delivery to the
    // session's clients runs on another thread.
    void waitForDeliveries(std::unique_lock<std::mutex>& lock, const Session& session);

  private:
    // Runs calls on clients outside the lock; while they run, the sessions
    // count the calling thread as delivering to them.
    using Calls = std::vector<std::pair<std::shared_ptr<Session>, std::function<void()>>>;
    std::size_t runDeliveries(std::unique_lock<std::mutex>& lock, Calls calls);
    std::vector<std::shared_ptr<Session>> openSessions() const;  // lock held

    mutable std::mutex mMutex;
    std::condition_variable mDeliveryDone;
    std::vector<std::string> mJournal;
    CallHook mHook;
    std::vector<std::weak_ptr<Session>> mSessions;
    bool mFailConnect = false;
    bool mFailCreateSession = false;
};

class Session : public ISession, public std::enable_shared_from_this<Session> {
  public:
    Session(std::shared_ptr<Library> library, std::shared_ptr<ISessionClient> client);

    // ISession
    void connectDevice(const std::string& address) override;
    void disconnectDevice() override;
    void enableWatchdog() override;
    void disableWatchdog() override;
    void close() override;
    int32_t send(uint32_t flags, uint32_t suid, uint32_t byteCount,
                 const std::vector<uint32_t>& words) override;
    void registerEventClient(std::shared_ptr<IEventClient> client, uint32_t suid) override;
    void unregisterEventClients() override;
    std::shared_ptr<IEngineStartupService> createEngineStartupService(
        std::shared_ptr<IEngineStartupEventClient> client, const std::string& name) override;

  private:
    friend class Library;
    // Releases every client; the library's lock is held.
    void releaseClients(std::vector<std::shared_ptr<zarn::iface::IReference>>& released);

    const std::shared_ptr<Library> mLibrary;
    // Guarded by the library's lock.
    bool mOpen = true;
    std::shared_ptr<ISessionClient> mClient;
    std::vector<std::pair<uint32_t, std::shared_ptr<IEventClient>>> mEventClients;
    std::vector<std::weak_ptr<StartupService>> mServices;
    std::vector<std::thread::id> mDeliveringThreads;
};

class StartupService : public IEngineStartupService {
  public:
    StartupService(std::shared_ptr<Library> library, std::shared_ptr<IEngineStartupEventClient> client);

    // IEngineStartupService
    void getVersions() override;
    void gotoNormalMode() override;
    void generateEngineReports() override;
    void generateEngineLogging() override;
    void getEngineReports() override;
    void getEngineLogging() override;
    void reboot() override;

  private:
    friend class Library;
    friend class Session;
    void request(const char* operation);

    const std::shared_ptr<Library> mLibrary;
    std::shared_ptr<IEngineStartupEventClient> mClient;  // guarded by the library's lock
};

// An engine event as the library hands it to its clients.
std::shared_ptr<IEvent> makeEvent(uint32_t suid, std::vector<uint32_t> words, uint32_t byteCount);

// The payload bytes that the words hold, at most byteCount of them.
std::vector<uint8_t> payloadBytes(const std::vector<uint32_t>& words, uint32_t byteCount);

// The library ITuif::Connect gives; an empty owner brings back a fresh default one.
void setProcessLibrary(std::shared_ptr<Library> library);
std::shared_ptr<Library> processLibrary();

}  // namespace zarn::iface::tuifi::detail
