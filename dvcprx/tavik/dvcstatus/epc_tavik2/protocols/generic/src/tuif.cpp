#include "tuif.h"

#include "modelsettings.h"
#include "tuifmessagefactory.h"
#include "zarn/iface/ao/IObjectFactory.h"
#include "zarn/proglibs/trace.h"

namespace zarn::dvcprx::epc_tavik {

using zarn::iface::tuifi::IEngineStartupEventClient;
using zarn::iface::tuifi::IEngineStartupService;
using zarn::iface::tuifi::ISession;
using zarn::iface::tuifi::ISessionClient;
using zarn::iface::tuifi::ITuif;

namespace {

// Given to the library twice, for the session and again for the start-up service.
constexpr const char* kClientName = "EPC";

}  // namespace

Tuif::Tuif(ITuifClient& client, std::shared_ptr<ITuifMessageFactory> messageFactory)
    : mActiveObject(zarn::iface::ao::IObjectFactory::GetObjectFactory()->createObject("EPC Tuif")),
      mInnerData(mActiveObject),
      mClient(client),
      mMessageFactory(std::move(messageFactory)),
      mControl(std::make_shared<Control>()) {
    EPC_TRACE(1, "[IP=%s]", zarn::proglibs::trace::escaped(getEngineAddress()).c_str());
    if (mMessageFactory) mMessageFactory->setTuif(*this);
}

Tuif::~Tuif() {
    EPC_TRACE(2, "%s", "");
}

std::string Tuif::getEngineAddress() {
    return settings::read(settings::kEngineAddress);
}

// --- Session ---

void Tuif::connectIPC() {
    // The Tuif must already be owned by a shared_ptr, or shared_from_this throws.
    EPC_TRACE(1, "Tuif::connectIPC");
    std::shared_ptr<ITuif> connection = ITuif::Connect();
    mTuifConnection.set(connection);
    std::shared_ptr<ISession> session;
    if (connection) {
        session = connection->createSession(std::static_pointer_cast<ISessionClient>(shared_from_this()),
                                            kClientName);
    }
    // Stored even when empty, so after a failed connection the session requests report a missing
    // session instead of using an earlier one.
    mSession.set(session);
    if (!session) return;
    mStartupService.set(session->createEngineStartupService(
        std::static_pointer_cast<IEngineStartupEventClient>(shared_from_this()), kClientName));
    if (mMessageFactory) mMessageFactory->registerEvents(session);
}

void Tuif::disconnectIPC() {
    EPC_TRACE(1, "Tuif::disconnectIPC");
    // Once close returns, the library calls neither this Tuif nor its factory
    // any more. The start-up service stays until the next connectIPC.
    if (std::shared_ptr<ISession> session = mSession.get()) {
        // The factory's events are taken off while the session is still open, then the session is
        // closed.
        if (mMessageFactory) mMessageFactory->unregisterEvents(session);
        session->close();
    }
    // Work on "EPC Tuif" that has already fetched the session holds its own shared owner, so
    // clearing the handle here does not destroy the object under it.
    mSession.set(nullptr);
    mTuifConnection.set(nullptr);
}

void Tuif::stop() {
    std::unique_lock lock(mControl->mutex);
    mControl->stopped = true;
    // Work of "EPC Tuif" that stops its own Tuif would wait for itself.
    if (mActiveObject->isOwnThread()) return;
    mControl->idle.wait(lock, [this] { return mControl->running == 0; });
}

template <class Work>
void Tuif::post(Work work) {
    // A weak owner: work still queued when the module drops the Tuif finds it
    // gone and does nothing. Work that runs takes a shared owner only until
    // stop, and stop waits for it to let go: a Tuif released by work still
    // running on "EPC Tuif" would end there, after the module has confirmed
    // its stop.
    mActiveObject->post([weak = weak_from_this(), control = mControl, work = std::move(work)]() mutable {
        std::shared_ptr<Tuif> self;
        {
            std::lock_guard lock(control->mutex);
            if (control->stopped) return;
            self = weak.lock();
            if (!self) return;
            ++control->running;
        }
        struct Done {
            const std::shared_ptr<Control>& control;
            std::shared_ptr<Tuif>& self;
            ~Done() {
                // The owner goes before stop may go on.
                self.reset();
                std::lock_guard lock(control->mutex);
                if (--control->running == 0) control->idle.notify_all();
            }
        } done{control, self};
        work(*self);
    });
}

// --- Requests ---
// A request queued before disconnectIPC may run after it: it then finds the
// handle gone, reports that and calls nothing.

void Tuif::connectDevice() {
    post([](Tuif& self) {
        EPC_TRACE(1, "Tuif::connectDevice");
        std::shared_ptr<ISession> session = self.mSession.get();
        if (!session) {
            EPC_FATAL("mSession not set");
            return;
        }
        // The address is asked for when the request runs, through the virtual call, so a derived
        // class's override takes effect here.
        session->connectDevice(self.getEngineAddress());
    });
}

void Tuif::disconnectDevice() {
    post([](Tuif& self) {
        EPC_TRACE(1, "Tuif::disconnectDevice");
        std::shared_ptr<ISession> session = self.mSession.get();
        if (!session) {
            EPC_FATAL("mSession not set");
            return;
        }
        session->disconnectDevice();
    });
}

void Tuif::gotoNormalMode() {
    post([](Tuif& self) {
        EPC_TRACE(1, "Tuif::gotoNormalMode");
        // disconnectIPC leaves this handle set, unlike the session's. The branch below is
        // therefore taken only while connectIPC has not stored a service.
        std::shared_ptr<IEngineStartupService> service = self.mStartupService.get();
        if (!service) {
            EPC_FATAL("mStartupService not set");
            return;
        }
        service->gotoNormalMode();
    });
}

void Tuif::getVersions() {
    post([](Tuif& self) {
        EPC_TRACE(1, "Tuif::getVersions");
        std::shared_ptr<IEngineStartupService> service = self.mStartupService.get();
        if (!service) {
            EPC_FATAL("mStartupService not set");
            return;
        }
        service->getVersions();
    });
}

void Tuif::generateEngineReports() {
    post([](Tuif& self) {
        EPC_TRACE(1, "Tuif::generateEngineReports");
        std::shared_ptr<IEngineStartupService> service = self.mStartupService.get();
        if (!service) {
            EPC_FATAL("mStartupService not set");
            return;
        }
        service->generateEngineReports();
    });
}

void Tuif::generateEngineLogging() {
    post([](Tuif& self) {
        EPC_TRACE(1, "Tuif::generateEngineLogging");
        std::shared_ptr<IEngineStartupService> service = self.mStartupService.get();
        if (!service) {
            EPC_FATAL("mStartupService not set");
            return;
        }
        service->generateEngineLogging();
    });
}

void Tuif::getEngineReports() {
    post([](Tuif& self) {
        EPC_TRACE(1, "Tuif::getEngineReports");
        std::shared_ptr<IEngineStartupService> service = self.mStartupService.get();
        if (!service) {
            EPC_FATAL("mStartupService not set");
            return;
        }
        service->getEngineReports();
    });
}

void Tuif::getEngineLogging() {
    post([](Tuif& self) {
        EPC_TRACE(1, "Tuif::getEngineLogging");
        std::shared_ptr<IEngineStartupService> service = self.mStartupService.get();
        if (!service) {
            EPC_FATAL("mStartupService not set");
            return;
        }
        service->getEngineLogging();
    });
}

void Tuif::enableWatchdog() {
    post([](Tuif& self) {
        EPC_TRACE(1, "Tuif::enableWatchdog");
        std::shared_ptr<ISession> session = self.mSession.get();
        if (!session) {
            EPC_FATAL("mSession not set");
            return;
        }
        session->enableWatchdog();
    });
}

void Tuif::disableWatchdog() {
    post([](Tuif& self) {
        EPC_TRACE(1, "Tuif::disableWatchdog");
        std::shared_ptr<ISession> session = self.mSession.get();
        if (!session) {
            EPC_FATAL("mSession not set");
            return;
        }
        session->disableWatchdog();
    });
}

// --- zarn::iface::tuifi::ISessionClient ---

void Tuif::onConnecting(int32_t reason) {
    // Relayed without post, so it can reach the client ahead of a device event that came earlier
    // and is still queued on "EPC Tuif".
    mClient.onTuifConnecting(reason);
}

void Tuif::onDisconnected(int32_t reason) {
    mClient.onTuifDisconnected(reason);
}

void Tuif::onConnected() {
    mClient.onTuifConnected();
}

// --- Power commands ---

void Tuif::sendToStandby() {
    // Checked here so that a missing session is reported at once on the caller's thread. The
    // posted work checks again, because disconnectIPC may run in between.
    if (!mSession.get()) {
        EPC_FATAL("mSession not set");
        return;
    }
    // The last reported power state lives on "EPC Tuif": the choice of
    // command is made there.
    post([](Tuif& self) {
        std::shared_ptr<ISession> session = self.mSession.get();
        if (!session) {
            EPC_FATAL("mSession not set");
            return;
        }
        if (!self.mMessageFactory) return;
        // The state changes only when the engine reports one, not when a command is sent. It
        // starts as TuifStateSleep, so before the first report the plain standby command is
        // chosen. After a report of TuifStateEnergySaver the other command is used, until a
        // different state is reported.
        if (self.mInnerData.get()->mDeviceState == TuifStateEnergySaver) {
            self.mMessageFactory->sendToStandbyFromEnergySaver(session);
        } else {
            self.mMessageFactory->sendToStandby(session);
        }
    });
}

// Sends on the caller's thread, so it can overtake a standby command that was given just before
// and is still queued. The local shared owner keeps the session alive during the send.
void Tuif::sendToLowPower() {
    std::shared_ptr<ISession> session = mSession.get();
    if (!session) {
        EPC_FATAL("mSession not set");
        return;
    }
    if (mMessageFactory) mMessageFactory->sendToLowPower(session);
}

void Tuif::sendToSleep() {
    std::shared_ptr<ISession> session = mSession.get();
    if (!session) {
        EPC_FATAL("mSession not set");
        return;
    }
    if (mMessageFactory) mMessageFactory->sendToSleep(session);
}

void Tuif::sendShutdown() {
    std::shared_ptr<ISession> session = mSession.get();
    if (!session) {
        EPC_FATAL("mSession not set");
        return;
    }
    if (mMessageFactory) mMessageFactory->sendShutdown(session);
}

void Tuif::sendForcedShutdown() {
    std::shared_ptr<ISession> session = mSession.get();
    if (!session) {
        EPC_FATAL("mSession not set");
        return;
    }
    if (mMessageFactory) mMessageFactory->sendForcedShutdown(session);
}

void Tuif::sendReboot() {
    // Needs neither the session nor the factory, so a reboot can still be passed on when either is
    // missing.
    std::shared_ptr<IEngineStartupService> service = mStartupService.get();
    if (!service) {
        EPC_FATAL("mStartupService not set");
        return;
    }
    service->reboot();
}

// --- zarn::iface::tuifi::IEngineStartupEventClient ---

void Tuif::onStartupEvent1(bool value) {
    mClient.onStartupEvent1(value);
}

void Tuif::onStartupEvent2(uint32_t value) {
    mClient.onStartupEvent2(value);
}

void Tuif::onStartupEvent3(uint32_t value) {
    mClient.onStartupEvent3(value);
}

void Tuif::onStartupEvent4(uint32_t value) {
    mClient.onStartupEvent4(value);
}

void Tuif::onStartupEvent5(uint32_t value) {
    mClient.onStartupEvent5(value);
}

void Tuif::onStartupEvent6(int32_t value, const std::string& text) {
    // The text is handed on by reference, so a client that uses it after this call returns needs
    // its own copy.
    mClient.onStartupEvent6(value, text);
}

void Tuif::onStartupEvent7() {
    mClient.onStartupEvent7();
}

void Tuif::onStartupEvent8(bool value) {
    mClient.onStartupEvent8(value);
}

// --- Device events ---

void Tuif::onDevicePowerStateChanged(TuifDeviceState state) {
    post([state](Tuif& self) {
        EPC_TRACE(2, "Tuif::onDevicePowerStateChanged [state=%s]", toString(state));
        // Written on the active object where sendToStandby's work reads it, so it needs no lock.
        // It is stored before the client is told, so a standby command given in answer is chosen
        // by the new state.
        self.mInnerData.get()->mDeviceState = state;
        self.mClient.onDevicePowerStateChanged(state);
    });
}

void Tuif::onDeviceStatusNormal() {
    post([](Tuif& self) {
        EPC_TRACE(2, "Tuif::onDeviceStatusNormalReported");
        self.mClient.onDeviceStatusNormalReported();
    });
}

void Tuif::onDeviceStatusComplete() {
    post([](Tuif& self) {
        EPC_TRACE(2, "Tuif::onDeviceStatusComplete");
        self.mClient.onDeviceStatusComplete();
    });
}

void Tuif::onEnterBootrom() {
    post([](Tuif& self) {
        EPC_TRACE(2, "Tuif::onEnterBootrom");
        self.mClient.onEnterBootrom();
    });
}

void Tuif::onEngineIsRebooting() {
    post([](Tuif& self) {
        EPC_TRACE(2, "Tuif::onEngineIsRebooting");
        self.mClient.onEngineIsRebooting();
    });
}

void Tuif::onRequestRebootViaPowerSwitch() {
    post([](Tuif& self) {
        EPC_TRACE(2, "Tuif::onRequestRebootViaPowerSwitch");
        self.mClient.onRequestRebootViaPowerSwitch();
    });
}

const char* Tuif::toString(TuifDeviceState state) {
    switch (state) {
        case TuifStateLowPower:
            return "TuifStateLowPower";
        case TuifStateEnergySaver:
            return "TuifStateEnergySaver";
        case TuifStateSleep:
            return "TuifStateSleep";
        case TuifStateStandby:
            return "TuifStateStandby";
    }
    // Reached only by a value that matches no case, such as a raw number cast to the enum. Leaving
    // out a default case lets compiler warnings point out a newly added state that has no name
    // here.
    EPC_FATAL("Unknown TuifDeviceState");
    return "???";
}

}  // namespace zarn::dvcprx::epc_tavik
