#pragma once

// A scripted accessor service for tests and the simulator. While a
// FakeAccessor exists, IAccessor::Connect gives its service. It keeps a
// journal of every call it receives, holds each sent message's result object
// until the test (or the simulator's hook) answers it with reply fields or an
// error, and calls the session's client and engine-protocol side when told
// to, on the thread that tells it. One fake is installed at a time; a new one
// replaces the previous.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zarn/iface/accessori/Accessor.h"

namespace zarn::iface::accessori::testing {

// One setValue, setFlag or setData on a message, as the service received it.
struct FieldWrite {
    enum class Kind { Value, Flag, Data };
    Kind kind = Kind::Value;
    int32_t index = 0;
    int32_t size = 0;             // setValue, setFlag: the field's size; setData: the length in bytes
    int32_t value = 0;            // setValue, setFlag
    std::vector<uint32_t> words;  // setData
};

// A message handed to IAccessorPort::send.
struct SentMessage {
    int number = 0;   // messages count from 1 over the fake's life
    int session = 0;  // sessions count from 1
    PortType port = PortType_Admin;
    int32_t command = 0;
    std::vector<FieldWrite> fields;  // in setting order

    // The last value set on the field by setValue or setFlag, if any.
    std::optional<int32_t> value(int32_t index) const;
    // The bytes set on the field by setData: length bytes from the words,
    // low byte first. Empty when the field has no data.
    std::vector<uint8_t> data(int32_t index) const;
    // The words and length as setData received them, if any.
    const FieldWrite* dataWrite(int32_t index) const;
};

// Reply fields by index: getValue gives the value (0 for a field not listed),
// testValue gives value != 0.
using ReplyFields = std::map<int32_t, int32_t>;

// The short name of a port type in journal lines: "Admin", "Print", "Scan",
// "Fax", "PrintData", "Report", "Diag", "Trans", else the number.
std::string portName(PortType type);

class FakeAccessor {
  public:
    // Receives every sent message, on the sender's thread, after it has been
    // journalled and added to the pending list. It may answer at once (reply
    // or fail with the message's number) or leave it for later.
    using SendHook = std::function<void(const SentMessage& message)>;

    // Receives the journal line of every session call (setEpc, connectDevice,
    // openPort, closePort, completeConnectSequence, startDisconnectSequence,
    // disconnectDevice, detach, close), on the caller's thread, after it has
    // been journalled: the simulator answers completeConnectSequence and
    // startDisconnectSequence from here.
    using SessionHook = std::function<void(const std::string& line)>;

    FakeAccessor();
    // Gives the stand-in's own service back; pending result objects are let go
    // without a call.
    ~FakeAccessor();
    FakeAccessor(const FakeAccessor&) = delete;
    FakeAccessor& operator=(const FakeAccessor&) = delete;

    // Connect gives an empty owner while set.
    void failConnect(bool fail);
    // openSession gives an empty owner while set.
    void failOpenSession(bool fail);
    void setSendHook(SendHook hook);
    void setSessionHook(SessionHook hook);

    // One line per call, in order. getPort and createMessage are not
    // journalled; the message shows in its send line. Examples:
    //   "Connect"
    //   "openSession EPC -> session 1"
    //   "setEpc set"
    //   "connectDevice id=60 address=127.0.0.1"
    //   "openPort Admin"
    //   "send port=Admin cmd=0x1 data0/29 value3/4=0x0"
    //   "send port=Trans cmd=0x8001 value0/4=0x0 value1/2=0x1 flag2/1=0 ... flag5/1=1"
    //   "completeConnectSequence", "startDisconnectSequence", "closePort Print",
    //   "disconnectDevice", "detach", "close"
    //   "acknowledge notification 1"
    // A call on a session after its close is journalled with " (closed)" appended.
    // Data bytes are not journalled (the login token is a credential).
    std::vector<std::string> journal() const;
    void clearJournal();

    // Every message sent, in order.
    std::vector<SentMessage> sent() const;
    // Messages not answered yet, oldest first.
    std::vector<SentMessage> pending() const;
    std::size_t pendingCount() const;
    // Reads of reply fields by the receiver, in order:
    // "message 1 getValue 0 -> 1", "message 1 testValue 16 -> false".
    std::vector<std::string> replyReads() const;

    // Answers a pending message with a reply carrying the fields, or with an
    // error, on the caller's thread, then lets its result object go. False
    // when no message of that number is pending.
    bool reply(int number, const ReplyFields& fields);
    bool fail(int number);
    // A reply call that hands over no message at all, as a faulty service might.
    bool replyWithoutMessage(int number);
    // The reply delivered twice to the same result object, as a service that
    // repeats a reply might.
    bool replyTwice(int number, const ReplyFields& fields);
    // The next `times` IAccessorSession::getPort or IAccessorPort::createMessage
    // calls give an empty owner; a second call adds its `times` to those still
    // to come.
    void failGetPort(int times);
    void failCreateMessage(int times);
    // The same for the oldest pending message.
    bool replyOldest(const ReplyFields& fields);
    bool failOldest();

    // Calls on the latest open session's engine-protocol side (set by setEpc)
    // or client, on the caller's thread. False when there is none.
    bool connectSequenceComplete();
    bool disconnectSequenceComplete();
    bool connectionError();
    bool sessionConnected();
    // Hands the client a new notification; its acknowledge is journalled.
    bool notify1();
    bool notify2();

    // Sessions opened that are not closed yet.
    std::size_t openSessions() const;
    // Sessions whose object someone still holds.
    std::size_t liveSessions() const;

    struct State;

  private:
    std::shared_ptr<State> mState;
};

}  // namespace zarn::iface::accessori::testing
