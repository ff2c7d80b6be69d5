#pragma once

// Test controls of the TUIF library stand-in, for tests and the simulated
// engine: a journal of every call the module makes into the library, a hook
// told of each of them, and deliveries of engine events, session notifications
// and start-up notifications to the clients registered on the open sessions.
// Deliveries run on the calling thread, so the test or the simulator chooses
// the library's thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zarn/iface/tuifi/Tuif.h"

namespace zarn::iface::tuifi::detail {
class Library;
}

namespace zarn::iface::tuifi::testing {

// One call into the library, as the hook sees it.
struct Request {
    // "Connect", "createSession", "createEngineStartupService", "connectDevice",
    // "disconnectDevice", "enableWatchdog", "disableWatchdog", "close", "send",
    // "registerEventClient", "unregisterEventClients", "getVersions",
    // "gotoNormalMode", "generateEngineReports", "generateEngineLogging",
    // "getEngineReports", "getEngineLogging", "reboot".
    std::string operation;
    uint32_t flags = 0;           // send
    uint32_t suid = 0;            // send, registerEventClient
    uint32_t byteCount = 0;       // send: the byte count given
    std::vector<uint32_t> words;  // send: the word buffer given
    std::vector<uint8_t> bytes;   // send: the payload, the first bytes of the words (at most byteCount)
    std::string text;  // connectDevice: the address; createSession, createEngineStartupService: the name
};

class FakeTuif {
  public:
    // A fresh library with an empty journal, made the process's library:
    // ITuif::Connect gives it from now on.
    static std::shared_ptr<FakeTuif> install();
    // Closes the installed library's open sessions (see closeAll) and gives the
    // process a fresh default library.
    static void uninstall();

    // Every call since install or clearJournal, one line each, in order:
    // "Connect", "createSession EPC", "createEngineStartupService EPC",
    // "connectDevice 127.0.0.1", "disconnectDevice", "enableWatchdog",
    // "disableWatchdog", "send flags=0x100 suid=0x301 bytes=8 data=02 00 00 00 02 00 00 00",
    // "registerEventClient suid=0x241", "unregisterEventClients", "close",
    // "getVersions", "gotoNormalMode", "generateEngineReports",
    // "generateEngineLogging", "getEngineReports", "getEngineLogging", "reboot".
    std::vector<std::string> journal() const;
    void clearJournal();

    // Called for every call into the library after it is journalled, on the
    // caller's thread, without any lock held (it may deliver and read the
    // journal); an empty function removes it.
    void setRequestHook(std::function<void(const Request&)> hook);

    // An engine event to the clients registered for its SUID on the open
    // sessions. Give how many clients were reached.
    std::size_t deliverEvent(uint32_t suid, const std::vector<uint8_t>& bytes);
    // The same with a word buffer and any byte count, also one larger than
    // the words hold.
    std::size_t deliverEvent(uint32_t suid, std::vector<uint32_t> words, uint32_t byteCount);
    static std::shared_ptr<IEvent> makeEvent(uint32_t suid, const std::vector<uint8_t>& bytes);
    static std::shared_ptr<IEvent> makeEvent(uint32_t suid, std::vector<uint32_t> words, uint32_t byteCount);
    // The clients registered for the SUID on the open sessions, in order.
    std::vector<std::shared_ptr<IEventClient>> eventClients(uint32_t suid) const;

    // Session notifications to the session clients of the open sessions.
    std::size_t notifyConnecting(int32_t reason);
    std::size_t notifyDisconnected(int32_t reason);
    std::size_t notifyConnected();

    // Start-up notifications to the clients of the start-up services of the
    // open sessions.
    std::size_t notifyStartupEvent1(bool value);
    std::size_t notifyStartupEvent2(uint32_t value);
    std::size_t notifyStartupEvent3(uint32_t value);
    std::size_t notifyStartupEvent4(uint32_t value);
    std::size_t notifyStartupEvent5(uint32_t value);
    std::size_t notifyStartupEvent6(int32_t value, const std::string& text);
    std::size_t notifyStartupEvent7();
    std::size_t notifyStartupEvent8(bool value);

    // While set, ITuif::Connect and ITuif::createSession give an empty owner
    // (still journalled; a failed createSession as "createSession NAME -> fails").
    void failConnect(bool fail);
    void failCreateSession(bool fail);

    std::size_t openSessionCount() const;
    // Closes every open session as ISession::close does, without journalling:
    // releases the clients of owners that never closed their session.
    void closeAll();

    explicit FakeTuif(std::shared_ptr<detail::Library> library);

  private:
    std::shared_ptr<detail::Library> mLibrary;
    bool mFailConnect = false;
    bool mFailCreateSession = false;
};

}  // namespace zarn::iface::tuifi::testing
