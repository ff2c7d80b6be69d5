#pragma once

// The engine message factory: knows the byte layout of the TUIF messages
// exchanged with the engine. It builds and sends the power commands on the
// session the TUIF control link hands it, and decodes the engine's event
// messages into calls of the control link's device-event handlers. A model
// derives from the template to change single commands.
//
// Events may be decoded on any number of the library's threads at once: after
// its target is set the factory's only mutable state is the buffer it reads
// events into, which one decoding call claims at a time, and the handlers it
// calls only queue work.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "TuifDeviceState.h"
#include "bootrom.h"
#include "zarn/iface/tuifi/Tuif.h"
#include "zarn/proglibs/trace.h"

namespace zarn::dvcprx::epc_tavik {

class Tuif;

class ITuifMessageFactory : public std::enable_shared_from_this<ITuifMessageFactory>,
                            public zarn::iface::tuifi::IEventClient {
  public:
    ~ITuifMessageFactory() override = default;

    // zarn::iface::tuifi::IEventClient
    void eventNotify(std::shared_ptr<zarn::iface::tuifi::IEvent> event) override = 0;

    // The Tuif that receives the decoded events; set once, before any registration.
    virtual void setTuif(Tuif& tuif) = 0;

    // Power commands: one message each on the session.
    virtual void sendToStandby(std::shared_ptr<zarn::iface::tuifi::ISession> session) = 0;
    virtual void sendToStandbyFromEnergySaver(std::shared_ptr<zarn::iface::tuifi::ISession> session) = 0;
    virtual void sendToLowPower(std::shared_ptr<zarn::iface::tuifi::ISession> session) = 0;
    virtual void sendToSleep(std::shared_ptr<zarn::iface::tuifi::ISession> session) = 0;
    virtual void sendShutdown(std::shared_ptr<zarn::iface::tuifi::ISession> session) = 0;
    virtual void sendForcedShutdown(std::shared_ptr<zarn::iface::tuifi::ISession> session) = 0;

    // Registers this factory on the session for the engine events it decodes,
    // and ends those deliveries again.
    virtual void registerEvents(std::shared_ptr<zarn::iface::tuifi::ISession> session) = 0;
    virtual void unregisterEvents(std::shared_ptr<zarn::iface::tuifi::ISession> session) = 0;
};

// A command payload: the first byteCount bytes of the words' memory image,
// zero-filled, fields written little-endian at byte offsets.
class TuifPayload {
  public:
    explicit TuifPayload(uint32_t byteCount) : mWords((byteCount + 3) / 4, 0), mByteCount(byteCount) {}

    uint32_t byteCount() const { return mByteCount; }
    const std::vector<uint32_t>& words() const { return mWords; }

    void write16(std::size_t offset, uint16_t value) {
        auto* image = reinterpret_cast<unsigned char*>(mWords.data());
        image[offset] = static_cast<unsigned char>(value & 0xff);
        image[offset + 1] = static_cast<unsigned char>(value >> 8);
    }

  private:
    std::vector<uint32_t> mWords;
    uint32_t mByteCount;
};

// The words an event is read into. The factory keeps one, so that the
// capacity taken by one event serves the next and decoding allocates nothing
// once the largest message has been seen. Events may be decoded on several of
// the library's threads at once: the thread that claims the buffer uses it,
// one that finds it claimed reads into words of its own.
class TuifWordBuffer {
  public:
    // A buffer that grew past this many words for an unusually large message
    // gives its memory back, so that one such message does not pin it.
    static constexpr std::size_t kKeptWords = 256;

    std::vector<uint32_t>* claim() {
        return mClaimed.exchange(true, std::memory_order_acquire) ? nullptr : &mWords;
    }
    void release() {
        if (mWords.capacity() > kKeptWords) std::vector<uint32_t>().swap(mWords);
        mClaimed.store(false, std::memory_order_release);
    }

  private:
    std::atomic<bool> mClaimed{false};
    std::vector<uint32_t> mWords;
};

// An event's payload, fetched with IEvent::getData for the decoding call that
// holds it. Fields are read only from bytes that were received, however large
// the byte count claims to be.
class TuifEventData {
  public:
    TuifEventData(const zarn::iface::tuifi::IEvent& event, TuifWordBuffer& buffer) : mClaim(buffer) {
        std::vector<uint32_t>& words = mClaim.words ? *mClaim.words : mOwn;
        words.clear();
        event.getData(words, mByteCount);
        mWords = words;
    }
    TuifEventData(const TuifEventData&) = delete;
    TuifEventData& operator=(const TuifEventData&) = delete;

    uint32_t byteCount() const { return mByteCount; }
    std::size_t received() const {
        return std::min<std::size_t>(mByteCount, mWords.size() * sizeof(uint32_t));
    }
    bool holds(std::size_t offset, std::size_t size) const { return offset + size <= received(); }

    // The field of size bytes at offset; the caller checks holds first.
    uint32_t read(std::size_t offset, std::size_t size) const {
        const auto* image = reinterpret_cast<const unsigned char*>(mWords.data());
        uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value |= uint32_t{image[offset + i]} << (8 * i);
        return value;
    }

  private:
    // The factory's words, when this call claimed them; given back however
    // the call ends.
    struct Claim {
        explicit Claim(TuifWordBuffer& from) : buffer(from), words(from.claim()) {}
        ~Claim() {
            if (words) buffer.release();
        }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

        TuifWordBuffer& buffer;
        std::vector<uint32_t>* words;
    };

    Claim mClaim;
    std::vector<uint32_t> mOwn;  // the words of a call that found the factory's claimed
    uint32_t mByteCount = 0;
    std::span<const uint32_t> mWords;
};

// The generic factory of a model's Tuif class T.
template <class T>
class TuifMessageFactory : public ITuifMessageFactory {
  public:
    static constexpr uint32_t kSendFlags = 0x100;

    static constexpr uint32_t kSuidStatus = 0x0010;
    static constexpr uint32_t kSuidStatusComplete = 0x0020;  // YS_STSCOMPLETE
    static constexpr uint32_t kSuidPower = 0x0241;           // YS_POWER
    static constexpr uint32_t kSuidShutdownStatus = 0x0A12;  // YS_SHUTDOWN
    static constexpr uint32_t kSuidBootrom = 0x5700;

    static constexpr uint32_t kSuidStandby = 0x0300;
    static constexpr uint32_t kSuidPowerLevel = 0x0301;
    static constexpr uint32_t kSuidShutdown = 0xE002;
    static constexpr uint32_t kSuidForcedShutdown = 0xE003;

    // The engine's power levels as YS_POWER reports them (PowerLev).
    static constexpr uint32_t kPowerLevSleep = 0;
    static constexpr uint32_t kPowerLevLowPower = 1;
    static constexpr uint32_t kPowerLevEnergySaver = 2;
    static constexpr uint32_t kPowerLevStandby = 3;
    static constexpr uint32_t kPowerLevWait = 4;
    // The levels the power-level command asks for, numbered otherwise.
    static constexpr uint16_t kRequestSleep = 1;
    static constexpr uint16_t kRequestLowPower = 2;

    TuifMessageFactory() = default;
    ~TuifMessageFactory() override = default;

    // zarn::iface::tuifi::IEventClient
    void eventNotify(std::shared_ptr<zarn::iface::tuifi::IEvent> event) override {
        if (!event) return;
        const uint32_t suid = event->getSuid();
        switch (suid) {
            case kSuidStatus:
                receivedStatus(*event);
                break;
            case kSuidStatusComplete:
                receivedStatusComplete(*event);
                break;
            case kSuidPower:
                receivedPowerStatus(*event);
                break;
            case kSuidShutdownStatus:
                receivedShutdownStatus(*event);
                break;
            case kSuidBootrom:
                receivedBootromMessage(event);
                break;
            default:
                EPC_FATAL("Unexpected suid 0x%x", suid);
                break;
        }
    }

    // ITuifMessageFactory
    void setTuif(Tuif& tuif) override { mTarget = &tuif; }

    void sendToStandby(std::shared_ptr<zarn::iface::tuifi::ISession> session) override {
        sendStandby(session, 0);
    }
    void sendToStandbyFromEnergySaver(std::shared_ptr<zarn::iface::tuifi::ISession> session) override {
        sendStandby(session, 1);
    }
    void sendToLowPower(std::shared_ptr<zarn::iface::tuifi::ISession> session) override {
        sendPowerLevel(session, kRequestLowPower, 0);
    }
    void sendToSleep(std::shared_ptr<zarn::iface::tuifi::ISession> session) override {
        sendPowerLevel(session, kRequestSleep, 0);
    }
    void sendShutdown(std::shared_ptr<zarn::iface::tuifi::ISession> session) override {
        send(session, kSuidShutdown, TuifPayload(0));
    }
    void sendForcedShutdown(std::shared_ptr<zarn::iface::tuifi::ISession> session) override {
        send(session, kSuidForcedShutdown, TuifPayload(0));
    }

    void registerEvents(std::shared_ptr<zarn::iface::tuifi::ISession> session) override {
        if (!session) return;
        for (uint32_t suid :
             {kSuidPower, kSuidShutdownStatus, kSuidStatusComplete, kSuidStatus, kSuidBootrom}) {
            session->registerEventClient(
                std::static_pointer_cast<zarn::iface::tuifi::IEventClient>(shared_from_this()), suid);
        }
    }
    void unregisterEvents(std::shared_ptr<zarn::iface::tuifi::ISession> session) override {
        if (session) session->unregisterEventClients();
    }

  protected:
    // The standby command: the first field says whether the engine leaves
    // energy saver; the second is always 1.
    void sendStandby(const std::shared_ptr<zarn::iface::tuifi::ISession>& session, uint16_t fromEnergySaver) {
        TuifPayload payload(4);
        payload.write16(0, fromEnergySaver);
        payload.write16(2, 1);
        send(session, kSuidStandby, payload);
    }

    // The power-level command: the requested level, then a model's variant
    // in the field at offset 4.
    void sendPowerLevel(const std::shared_ptr<zarn::iface::tuifi::ISession>& session, uint16_t level,
                        uint16_t variant) {
        TuifPayload payload(8);
        payload.write16(0, level);
        payload.write16(4, variant);
        send(session, kSuidPowerLevel, payload);
    }

    static void send(const std::shared_ptr<zarn::iface::tuifi::ISession>& session, uint32_t suid,
                     const TuifPayload& payload) {
        if (session) session->send(kSendFlags, suid, payload.byteCount(), payload.words());
    }

    // A field not wholly received is not decoded: the message is dropped
    // rather than read with bytes the engine never sent.
    void receivedStatus(const zarn::iface::tuifi::IEvent& event) {
        const TuifEventData payload(event, mEventWords);
        if (!payload.holds(0, 2)) return;
        if (payload.read(0, 2) == 0) target([](T& tuif) { tuif.onDeviceStatusNormal(); });
    }

    void receivedStatusComplete(const zarn::iface::tuifi::IEvent& event) {
        const TuifEventData payload(event, mEventWords);
        if (payload.byteCount() != 4) EPC_FATAL("Invalid size for YS_STSCOMPLETE");
        if (!payload.holds(0, 2)) return;
        if (payload.read(0, 2) == 1) target([](T& tuif) { tuif.onDeviceStatusComplete(); });
    }

    void receivedPowerStatus(const zarn::iface::tuifi::IEvent& event) {
        EPC_TRACE(2, "%s", "");
        const TuifEventData payload(event, mEventWords);
        if (payload.byteCount() != 4) {
            EPC_FATAL("Received %d bytes for YS_POWER, expected %d.", static_cast<int>(payload.byteCount()),
                      4);
        }
        if (!payload.holds(0, 2)) return;
        const uint32_t powerLev = payload.read(0, 2);
        switch (powerLev) {
            case kPowerLevSleep:
                target([](T& tuif) { tuif.onDevicePowerStateChanged(TuifStateSleep); });
                break;
            case kPowerLevLowPower:
                target([](T& tuif) { tuif.onDevicePowerStateChanged(TuifStateLowPower); });
                break;
            case kPowerLevEnergySaver:
                target([](T& tuif) { tuif.onDevicePowerStateChanged(TuifStateEnergySaver); });
                break;
            case kPowerLevStandby:
                target([](T& tuif) { tuif.onDevicePowerStateChanged(TuifStateStandby); });
                break;
            case kPowerLevWait:
                EPC_TRACE(2, "Engine power state: WAIT");
                break;
            default:
                EPC_FATAL("Unexpected value for PowerLev: %d (dec)", static_cast<int>(powerLev));
                break;
        }
    }

    // The engine's shutdown status has no effect on the module; it is only traced.
    void receivedShutdownStatus(const zarn::iface::tuifi::IEvent& event) {
        EPC_TRACE(2, "%s", "");
        const TuifEventData payload(event, mEventWords);
        if (payload.byteCount() != 8) {
            EPC_FATAL("Received %d bytes for YS_SHUTDOWN, expected %d.",
                      static_cast<int>(payload.byteCount()), 8);
        }
        if (!payload.holds(0, 8)) return;
        EPC_TRACE(2, "YS_SUID_SHUTDOWN (ignored by EPC). ShutSts=%d bits=0x%x",
                  static_cast<int>(payload.read(0, 2)), payload.read(4, 4));
    }

    // One console event can call several handlers, one per classified line
    // message, in order.
    void receivedBootromMessage(const std::shared_ptr<zarn::iface::tuifi::IEvent>& event) {
        using zarn::dvcprx::tuif::Bootrom;
        for (const Bootrom::Message& message : Bootrom::parse(Bootrom::getBootromString(event))) {
            switch (message.messageType) {
                case zarn::dvcprx::tuif::MessageType_BootromError:
                case zarn::dvcprx::tuif::MessageType_DownloadModeOrange:
                case zarn::dvcprx::tuif::MessageType_DownloadMode:
                case zarn::dvcprx::tuif::MessageType_DownloadShell:
                case zarn::dvcprx::tuif::MessageType_WritingBootrom:
                case zarn::dvcprx::tuif::MessageType_UploadingFile:
                case zarn::dvcprx::tuif::MessageType_UploadingFileFailed:
                case zarn::dvcprx::tuif::MessageType_FileProgress:
                    target([](T& tuif) { tuif.onEnterBootrom(); });
                    break;
                case zarn::dvcprx::tuif::MessageType_Rebooting:
                    target([](T& tuif) { tuif.onEngineIsRebooting(); });
                    break;
                case zarn::dvcprx::tuif::MessageType_RequestRebootViaPowerSwitch:
                    target([](T& tuif) { tuif.onRequestRebootViaPowerSwitch(); });
                    break;
                case zarn::dvcprx::tuif::MessageType_RequestRebootViaResetKey:
                case zarn::dvcprx::tuif::MessageType_DeepSleepEnter:
                case zarn::dvcprx::tuif::MessageType_DeepSleepLeave:
                case zarn::dvcprx::tuif::MessageType_Other:
                default:
                    break;
            }
        }
    }

  private:
    // The target is set by the Tuif's own constructor, before it is a T: it is
    // seen as a T only when an event is handed on, once it is fully built.
    template <class Call>
    void target(Call call) {
        static_assert(std::is_base_of_v<Tuif, T>, "the factory's target is a Tuif");
        if (mTarget) call(static_cast<T&>(*mTarget));
    }

    Tuif* mTarget = nullptr;
    TuifWordBuffer mEventWords;  // what events are read into, claimed per decoding call
};

}  // namespace zarn::dvcprx::epc_tavik
