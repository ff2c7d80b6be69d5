#pragma once

// Client library of the engine's control interface (TUIF): a session with the
// engine, the engine start-up service on it, command messages to the engine
// and the engine's event messages back. The library calls its clients on
// threads of its own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zarn/iface/IReference.h"

namespace zarn::iface::tuifi {

// One engine event message. The payload is the first byteCount bytes of the
// words' memory image (fields little-endian); a count larger than the words
// hold says more than was received.
class IEvent : public zarn::iface::IReference {
  public:
    virtual uint32_t getSuid() const = 0;
    // Fills the words given with the payload's words, replacing what they
    // held, and sets the byte count.
    virtual void getData(std::vector<uint32_t>& words, uint32_t& byteCount) const = 0;
};

// Receives the event messages of the SUIDs it was registered for.
class IEventClient : public zarn::iface::IReference {
  public:
    virtual void eventNotify(std::shared_ptr<IEvent> event) = 0;
};

// The session's connection notifications, called on the library's thread.
class ISessionClient : public zarn::iface::IReference {
  public:
    virtual void onConnecting(int32_t reason) = 0;
    virtual void onDisconnected(int32_t reason) = 0;
    virtual void onConnected() = 0;
};

// The engine start-up service's notifications, called on the library's thread.
class IEngineStartupEventClient : public zarn::iface::IReference {
  public:
    virtual void onStartupEvent1(bool value) = 0;
    virtual void onStartupEvent2(uint32_t value) = 0;
    virtual void onStartupEvent3(uint32_t value) = 0;
    virtual void onStartupEvent4(uint32_t value) = 0;
    virtual void onStartupEvent5(uint32_t value) = 0;
    virtual void onStartupEvent6(int32_t value, const std::string& text) = 0;
    virtual void onStartupEvent7() = 0;
    virtual void onStartupEvent8(bool value) = 0;
};

// The engine start-up service of a session. Requests return at once; the
// engine's answers come as notifications.
class IEngineStartupService {
  public:
    virtual ~IEngineStartupService() = default;
    virtual void getVersions() = 0;
    virtual void gotoNormalMode() = 0;
    virtual void generateEngineReports() = 0;
    virtual void generateEngineLogging() = 0;
    virtual void getEngineReports() = 0;
    virtual void getEngineLogging() = 0;
    virtual void reboot() = 0;
};

// A TUIF session. close ends it: the session client, the event clients and the
// start-up services' clients are released. When unregisterEventClients or close
// returns, no call of a released client is running on another thread any more.
class ISession {
  public:
    virtual ~ISession() = default;

    virtual void connectDevice(const std::string& address) = 0;
    virtual void disconnectDevice() = 0;
    virtual void enableWatchdog() = 0;
    virtual void disableWatchdog() = 0;
    virtual void close() = 0;

    // Sends one command message: byteCount bytes of the words' memory image.
    virtual int32_t send(uint32_t flags, uint32_t suid, uint32_t byteCount,
                         const std::vector<uint32_t>& words) = 0;
    // From now on the client gets every event message with that SUID.
    virtual void registerEventClient(std::shared_ptr<IEventClient> client, uint32_t suid) = 0;
    virtual void unregisterEventClients() = 0;

    virtual std::shared_ptr<IEngineStartupService> createEngineStartupService(
        std::shared_ptr<IEngineStartupEventClient> client, const std::string& name) = 0;
};

class ITuif {
  public:
    virtual ~ITuif() = default;

    // The process's TUIF library.
    static std::shared_ptr<ITuif> Connect();

    virtual std::shared_ptr<ISession> createSession(std::shared_ptr<ISessionClient> client,
                                                    const std::string& name) = 0;
};

}  // namespace zarn::iface::tuifi
