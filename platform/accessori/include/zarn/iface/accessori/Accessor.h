#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zarn::iface::accessori {

// The engine's ports as the accessor service knows them.
enum PortType : int32_t {
    PortType_Admin = 0,
    PortType_Print = 1,
    PortType_Scan = 2,
    PortType_Fax = 3,
    PortType_PrintData = 4,
    PortType_Report = 5,
    PortType_Diag = 6,
    PortType_Trans = 7,
};

// Printable name of a port type ("ADMIN port", "SJOB port", ...).
std::string ToString(PortType type);

// One message on a port: numbered fields of 1, 2 or 4 bytes, or byte data.
class IMessage {
  public:
    virtual ~IMessage() = default;

    virtual void setValue(int32_t index, int32_t size, int32_t value) = 0;
    virtual void setFlag(int32_t index, int32_t size, int32_t value) = 0;
    // length bytes, packed in order into 32-bit words (low byte first).
    virtual void setData(int32_t index, int32_t length, const std::vector<uint32_t>& words) = 0;
    virtual int32_t getValue(int32_t index) const = 0;
    virtual bool testValue(int32_t index) const = 0;
};

// The outcome of one sent message; exactly one of the two is called, once.
class IMessageResult {
  public:
    virtual ~IMessageResult() = default;
    virtual void onReply(std::shared_ptr<IMessage> reply) = 0;
    virtual void onError() = 0;
};

class IAccessorPort {
  public:
    virtual ~IAccessorPort() = default;
    virtual std::shared_ptr<IMessage> createMessage(int32_t command) = 0;
    virtual void send(std::shared_ptr<IMessage> message, std::shared_ptr<IMessageResult> result) = 0;
};

// A notification of the service that the client must acknowledge.
class ISessionNotification {
  public:
    virtual ~ISessionNotification() = default;
    virtual void acknowledge() = 0;
};

class ISessionClient {
  public:
    virtual ~ISessionClient() = default;
    virtual void connected() = 0;
    virtual void onNotification1(std::shared_ptr<ISessionNotification> notification) = 0;
    virtual void onNotification2(std::shared_ptr<ISessionNotification> notification) = 0;
};

// The engine-protocol side of a session: told when the service's connect and
// disconnect sequences complete and when the engine connection breaks.
class IEpc {
  public:
    virtual ~IEpc() = default;
    virtual void connectSequenceComplete() = 0;
    virtual void disconnectSequenceComplete() = 0;
    virtual void connectionError() = 0;
};

// A client's session with the accessor service. detach drops the IEpc and
// close ends the session and drops its client.
class IAccessorSession {
  public:
    virtual ~IAccessorSession() = default;

    virtual void setEpc(std::shared_ptr<IEpc> epc) = 0;
    virtual void connectDevice(int32_t id, const std::string& address) = 0;
    virtual void openPort(PortType type) = 0;
    virtual std::shared_ptr<IAccessorPort> getPort(PortType type) = 0;
    virtual void closePort(PortType type) = 0;
    virtual void completeConnectSequence() = 0;
    virtual void startDisconnectSequence() = 0;
    virtual void disconnectDevice() = 0;
    virtual void detach() = 0;
    virtual void close() = 0;
};

class IAccessor {
  public:
    virtual ~IAccessor() = default;

    static std::shared_ptr<IAccessor> Connect();

    virtual std::shared_ptr<IAccessorSession> openSession(std::shared_ptr<ISessionClient> client,
                                                          const std::string& name) = 0;
};

}  // namespace zarn::iface::accessori
