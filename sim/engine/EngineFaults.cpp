// Faults at the boundaries of the engine's services, as their test doubles
// inject them: service connects and sessions that give nothing, accessor
// ports and messages that cannot be had, replies that come late or twice,
// the accessor's notifications, ICMP handles that fail, echo statuses, events
// of SUIDs nobody registered for, the transfer service going away and the
// time service's cancel reports coming late. Each fault is a line of the
// engine's device log when it is set or delivered ("fault ..."), so that a
// judge of the run sees what was drawn.

#include "Engine.h"
#include "icmpapi/testing/FakeIcmp.h"
#include "zarn/iface/accessori/testing/FakeAccessor.h"
#include "zarn/iface/fmvli/testing/FakeFmvl.h"
#include "zarn/iface/transferi/testing/FakeTransfer.h"
#include "zarn/iface/tuifi/testing/FakeTuif.h"
#include "zarn/proglibs/timeservice/testing/VirtualTimeService.h"

namespace sim::engine {

namespace {

using zarn::iface::tuifi::testing::FakeTuif;

// The status message: every TUIF session registers for it.
constexpr uint32_t kSuidStatus = 0x0010;

std::string times(int32_t n) {
    return n == 1 ? "" : " (" + std::to_string(n) + " times)";
}

std::string hexSuid(uint32_t suid) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", suid);
    return text;
}

}  // namespace

bool Engine::faultStimulus(const sim::scenario::engine::Action& action) {
    namespace e = sim::scenario::engine;
    constexpr auto now = std::chrono::milliseconds(0);
    if (auto* fault = std::get_if<e::ServiceFault>(&action)) {
        const char* call = fault->openSession ? "openSession" : "Connect";
        switch (fault->service) {
            case e::Service::Accessor:
                fault->openSession ? mAccessor->failOpenSession(true) : mAccessor->failConnect(true);
                break;
            case e::Service::Tuif:
                if (fault->openSession) {
                    mTuif->failCreateSession(true);
                    call = "createSession";
                } else {
                    mTuif->failConnect(true);
                }
                break;
            case e::Service::Fmvl:
                fault->openSession ? mFmvl->failOpenSession(true) : mFmvl->failConnect(true);
                break;
            case e::Service::Transfer:
                mTransfer->failConnect(true);
                break;
            case e::Service::SystemConfig:
            case e::Service::Ssm:
                // The host's own services: it sets them.
                return true;
        }
        note("->", std::string("fault ") + e::toString(fault->service) + " " + call + " -> fails");
    } else if (auto* port = std::get_if<e::NoPort>(&action)) {
        mAccessor->failGetPort(port->times);
        note("->", "fault accessor getPort -> nothing" + times(port->times));
    } else if (auto* message = std::get_if<e::NoMessage>(&action)) {
        mAccessor->failCreateMessage(message->times);
        note("->", "fault accessor createMessage -> nothing" + times(message->times));
    } else if (std::holds_alternative<e::LateSuccess>(action)) {
        std::lock_guard state(mMutex);
        ++mLateSuccesses;
    } else if (std::holds_alternative<e::DuplicateReply>(action)) {
        std::lock_guard state(mMutex);
        ++mDuplicateReplies;
    } else if (auto* confirmation = std::get_if<e::Confirmation>(&action)) {
        if (confirmation->twice) {
            std::lock_guard state(mMutex);
            ++mConfirmationsTwice;
        } else {
            // A confirmation no completeConnectSequence asked for. While a
            // device connection is there the module may be about to ask for
            // it, and could not tell the two apart: only without one.
            later(Lane::Accessor, now, [this] {
                {
                    std::lock_guard state(mMutex);
                    if (mDeviceConnected) {
                        note("--", "confirmation unasked: not given while a device connection is under way");
                        return;
                    }
                }
                note("->", "fault accessor connectSequenceComplete unasked");
                epc("connectSequenceComplete");
                mAccessor->connectSequenceComplete();
            });
        }
    } else if (auto* hold = std::get_if<e::HoldReply>(&action)) {
        std::lock_guard state(mMutex);
        ++mHeldSteps[static_cast<int>(hold->step)];
    } else if (auto* notification = std::get_if<e::Notification>(&action)) {
        int32_t number = notification->number;
        later(Lane::Accessor, now, [this, number] {
            note("->", "fault accessor notification " + std::to_string(number));
            number == 1 ? mAccessor->notify1() : mAccessor->notify2();
        });
    } else if (auto* icmp = std::get_if<e::IcmpFault>(&action)) {
        icmp->close ? mIcmp->failClose(icmp->error, icmp->times)
                    : mIcmp->failCreate(icmp->error, icmp->times);
        note("->", std::string("fault ICMP ") + (icmp->close ? "IcmpCloseHandle" : "IcmpCreateFile") +
                       " -> fails with " + std::to_string(icmp->error) + times(icmp->times));
    } else if (auto* echo = std::get_if<e::EchoStatus>(&action)) {
        std::lock_guard state(mMutex);
        mEchoStatuses.push_back(echo->status);
    } else if (auto* unknown = std::get_if<e::UnknownEvent>(&action)) {
        auto event = *unknown;
        later(Lane::Tuif, now, [this, event] {
            note("->",
                 "fault tuif event " + hexSuid(event.suid) + " to the clients of " + hexSuid(kSuidStatus));
            auto clients = mTuif->eventClients(kSuidStatus);
            // Told like any event: the module's factory reads the event's own
            // SUID, so a registered one is that event whatever client it
            // reaches, and any other is unexpected.
            if (!clients.empty()) {
                Exchange entry;
                entry.kind = Exchange::Kind::TuifEvent;
                entry.suid = event.suid;
                entry.bytes = event.bytes;
                entry.number = static_cast<int32_t>(clients.size());
                exchange(std::move(entry));
            }
            for (auto& client : clients) {
                client->eventNotify(FakeTuif::makeEvent(event.suid, event.bytes));
            }
        });
    } else if (std::holds_alternative<e::TransferDisconnected>(action)) {
        later(Lane::Monitors, now, [this] {
            note("->", "fault transfer disconnected");
            notifyTransfer(false);
        });
    } else if (auto* reports = std::get_if<e::CancelReports>(&action)) {
        auto service = timeService();
        auto* time = dynamic_cast<zarn::proglibs::timeservice::testing::VirtualTimeService*>(service.get());
        if (!time) {
            note("--", "cancel reports: only the virtual time service can hold them");
        } else if (reports->late) {
            note("->", "fault time service cancel reports -> late");
            time->holdCancelReports();
        } else {
            note("->", "fault time service cancel reports -> on time again");
            time->releaseCancelReports();
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace sim::engine
