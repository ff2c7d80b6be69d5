// The accessor service stand-in: a service whose engine accepts everything at
// once, on the caller's thread. Every message gets a reply with result 1 and
// no other field set; both sequences complete as soon as they are started.
// Tests and the simulator put their own service in its place (testing/).

#include <map>
#include <mutex>

#include "accessorinternal.h"
#include "zarn/iface/accessori/Accessor.h"
#include "zarn/platform/ServiceProvider.h"

namespace zarn::iface::accessori {

namespace {

// Fields sit in one map by index, so a later write to an index replaces the earlier one, whether
// it came as a value or a flag. Field sizes are ignored and byte data is dropped: after setData on
// field 5 alone, getValue(5) still gives 0, the same as for a field not set at all.
class LocalMessage : public IMessage {
  public:
    void setValue(int32_t index, int32_t, int32_t value) override { mFields[index] = value; }
    void setFlag(int32_t index, int32_t, int32_t value) override { mFields[index] = value; }
    void setData(int32_t, int32_t, const std::vector<uint32_t>&) override {}
    int32_t getValue(int32_t index) const override {
        const auto found = mFields.find(index);
        return found == mFields.end() ? 0 : found->second;
    }
    bool testValue(int32_t index) const override { return getValue(index) != 0; }

  private:
    std::map<int32_t, int32_t> mFields;
};

class LocalPort : public IAccessorPort {
  public:
    std::shared_ptr<IMessage> createMessage(int32_t) override { return std::make_shared<LocalMessage>(); }
    // The message itself is not looked at. onReply runs before send returns, so a caller must not
    // hold a non-recursive lock here that its own onReply takes. Without a result object nothing
    // happens.
    void send(std::shared_ptr<IMessage>, std::shared_ptr<IMessageResult> result) override {
        if (result) {
            auto reply = std::make_shared<LocalMessage>();
            reply->setValue(0, 4, 1);
            result->onReply(reply);
        }
    }
};

// The session keeps the two sides it was given but calls only the IEpc, and only from the two
// sequence methods. Before setEpc or after detach those methods do nothing.
class LocalSession : public IAccessorSession {
  public:
    explicit LocalSession(std::shared_ptr<ISessionClient> client) : mClient(std::move(client)) {}

    void setEpc(std::shared_ptr<IEpc> epc) override {
        std::lock_guard lock(mMutex);
        mEpc = std::move(epc);
    }
    void connectDevice(int32_t, const std::string&) override {}
    void openPort(PortType) override {}
    std::shared_ptr<IAccessorPort> getPort(PortType) override { return std::make_shared<LocalPort>(); }
    void closePort(PortType) override {}
    void completeConnectSequence() override {
        if (auto epc = currentEpc()) {
            epc->connectSequenceComplete();
        }
    }
    void startDisconnectSequence() override {
        if (auto epc = currentEpc()) {
            epc->disconnectSequenceComplete();
        }
    }
    void disconnectDevice() override {}
    void detach() override {
        std::lock_guard lock(mMutex);
        mEpc.reset();
    }
    void close() override {
        // Declared before the lock so that it is destroyed after it: if this was the last
        // reference, the client's destructor runs with mMutex free and may call back into the
        // session.
        std::shared_ptr<ISessionClient> client;
        std::lock_guard lock(mMutex);
        client.swap(mClient);
    }

  private:
    // Hands out a copy, so the IEpc is called without mMutex held and stays alive for the call
    // even when it calls detach from inside it.
    std::shared_ptr<IEpc> currentEpc() {
        std::lock_guard lock(mMutex);
        return mEpc;
    }

    std::mutex mMutex;
    std::shared_ptr<ISessionClient> mClient;
    std::shared_ptr<IEpc> mEpc;
};

class LocalService : public IAccessor {
  public:
    std::shared_ptr<IAccessorSession> openSession(std::shared_ptr<ISessionClient> client,
                                                  const std::string&) override {
        return std::make_shared<LocalSession>(std::move(client));
    }
};

zarn::platform::ServiceProvider<IAccessor> gProvider;

}  // namespace

void detail::setProvider(Provider provider) {
    gProvider.set(std::move(provider));
}

std::shared_ptr<IAccessor> IAccessor::Connect() {
    return gProvider.get([] {
        // Made on the first call that needs it and then shared by later ones; the sessions it
        // opens are separate objects.
        static const auto service = std::make_shared<LocalService>();
        return service;
    });
}

std::string ToString(PortType type) {
    // There is no default case: a number outside the enum leaves the switch and is printed as
    // such, so static_cast<PortType>(9) gives "PortType(9)".
    switch (type) {
        case PortType_Admin:
            return "ADMIN port";
        case PortType_Print:
            return "PRINT port";
        case PortType_Scan:
            return "SJOB port";
        case PortType_Fax:
            return "FAX port";
        case PortType_PrintData:
            return "PRINTDATA port";
        case PortType_Report:
            return "REPORT port";
        case PortType_Diag:
            return "DIAG port";
        case PortType_Trans:
            return "TRANS port";
    }
    return "PortType(" + std::to_string(static_cast<int32_t>(type)) + ")";
}

}  // namespace zarn::iface::accessori
