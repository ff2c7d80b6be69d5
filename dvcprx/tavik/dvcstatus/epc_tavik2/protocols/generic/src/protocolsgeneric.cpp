#include "protocolsgeneric.h"

#include <utility>

#include "accessor.h"
#include "board.h"
#include "dml/dus.h"
#include "fmvl.h"
#include "ping.h"
#include "tuif.h"
#include "zarn/dvcprx/epc_tavik/IConnector.h"
#include "zarn/iface/ao/IObjectFactory.h"
#include "zarn/proglibs/trace.h"

namespace zarn::dvcprx::epc_tavik {

namespace {

using zarn::iface::ao::IObjectFactory;
using zarn::iface::ssm2i::ISsmManager;
using zarn::iface::systemconfig::ISystemConfig;

constexpr const char* kPlugAndPlayFinished = "Plug and play finished, reboot required.";
constexpr int kPlugAndPlayFinishedEvent = 25;
// Goes to the controller client for plug and play states 2 and 3, while event 25 goes to the log
// for state 0.
constexpr int32_t kPlugAndPlayEventCode = 11561;

// The numbers IPrinterState::onPowerStateChanged receives; no device state is mapped to 2.
constexpr int32_t kPowerLowPower = 1;
constexpr int32_t kPowerSleep = 3;
constexpr int32_t kPowerStandby = 4;
constexpr int32_t kPowerUnknown = 5;

}  // namespace

// The name is needed to create the active object, and mInner is bound to that object. Members are
// initialised in the order the class declares them, so the declarations must keep this order.
// Nothing may be posted from here: shared_from_this works only once a shared_ptr owns the module.
Protocols::Protocols(const std::string& activeObjectName)
    : zarn::iface::pri2::Module(kProtocolsModuleName),
      mActiveObjectName(activeObjectName),
      mActiveObject(IObjectFactory::GetObjectFactory()->createObject(mActiveObjectName)),
      mInner(mActiveObject) {}

Protocols::~Protocols() {
    EPC_TRACE(2, "%s", "");
}

// The item holds a shared_ptr to the module, so the module lives at least until the work has run.
// The caller's module must already be owned by a shared_ptr, otherwise shared_from_this throws.
template <class Work>
void Protocols::postWork(Work work) {
    mActiveObject->post([self = shared_from_this(), work = std::move(work)]() { work(*self->mInner.get()); });
}

// Field picks the member of InnerData and Operation the method to call on it. The arguments are
// taken by value and moved into the item, so a text that came in by reference, as in
// onStartupEvent6, is still valid when the item runs.
template <auto Field, auto Operation, class... Args>
void Protocols::relay(Args... args) {
    postWork([... args = std::move(args)](InnerData& data) {
        // The target is looked up when the item runs, not when it is posted. A call whose turn
        // comes before connect or after disconnect finds a null pointer and is dropped without a
        // trace.
        if (const auto& target = data.*Field) {
            ((*target).*Operation)(args...);
        }
    });
}

// Work and confirmation share one item, so the confirmation cannot overtake the work. The work
// returns no result: connectModule, for instance, is confirmed even when a service could not be
// reached. The lambda is mutable because it gives up its own reference.
template <class Work>
void Protocols::postPhase(Work work, void (Protocols::*confirm)()) {
    mActiveObject->post([self = shared_from_this(), work = std::move(work), confirm]() mutable {
        work(*self, *self->mInner.get());
        // The framework may unload the library as soon as it holds the
        // confirmation. The library's owner is then to be the last one, so that
        // the module and its active object are released by the unloading
        // thread, never by this item on a thread still running the library's code.
        Protocols* module = self.get();
        // When this item is the only owner it keeps its reference, because dropping it would
        // destroy the module before confirm is called on it.
        if (self.use_count() > 1) {
            self.reset();
        }
        (module->*confirm)();
    });
}

// --- Phases ---

void Protocols::registerModule() {
    postPhase(
        [](Protocols& module, InnerData&) {
            EPC_TRACE(1, "Protocols::registerModule");
            // One object is entered twice, once for each client-facing interface. Without a
            // connector the entry is skipped and the phase is still confirmed.
            std::shared_ptr<Protocols> owner = module.shared_from_this();
            if (auto connector = IConnector::getConnector()) {
                connector->setControllerStateProtocols(owner);
            }
            if (auto connector = IConnector::getConnector()) {
                connector->setPrinterStateProtocols(owner);
            }
        },
        &Protocols::confirmRegisterModule);
}

void Protocols::connectModule() {
    postPhase(
        [](Protocols& module, InnerData& data) {
            EPC_TRACE(1, "Protocols::connectModule");
            const std::string& name = module.mActiveObjectName;
            // A service that cannot be reached is traced and its member stays empty, while the
            // steps below go on. An empty mConfig later makes triggerPlugAndPlayCommit return
            // early, and an empty mSsm makes it skip the reboot request.
            data.mSystemConfig = ISystemConfig::Connect();
            if (data.mSystemConfig) {
                data.mConfig = data.mSystemConfig->getModuleConfig(name);
            } else {
                EPC_TRACE(1, "ISystemConfig::Connect FAIL");
            }
            // Only the module's client is kept, not the manager connection.
            if (auto manager = ISsmManager::Connect()) {
                data.mSsm = manager->getClient(name);
            } else {
                EPC_TRACE(1, "ISsmManager::Connect FAIL");
            }

            // Accessor, Tuif, Board and Fmvl are used right after creation without a null test, so
            // their factories must return an object.
            data.mAccessor = module.createAccessor();
            data.mAccessor->connectIPC();
            data.mTuif = module.createTuif();
            data.mTuif->connectIPC();
            data.mBoard = module.createBoard();
            data.mBoard->connect();
            data.mFmvl = module.createFmvl();
            data.mFmvl->connectIPC();
            // The probe works only on request.
            data.mPing = module.createPing();
        },
        &Protocols::confirmConnectModule);
}

void Protocols::disconnectModule() {
    postPhase(
        [](Protocols&, InnerData& data) {
            EPC_TRACE(1, "Protocols::disconnectModule");
            // A probe waiting for its echo is cut short and waited for, so that
            // this release of the probe is its last and ends "EPC Ping" here:
            // once the framework holds the confirmations, no thread of the
            // probe runs the module's code.
            if (data.mPing) {
                data.mPing->stop();
                data.mPing.reset();
            }
            if (data.mFmvl) {
                data.mFmvl->disconnectIPC();
                data.mFmvl.reset();
            }
            if (data.mBoard) {
                data.mBoard->disconnect();
                data.mBoard.reset();
            }
            // After stop no work of "EPC Tuif" holds the control link, so this
            // release is its last and ends "EPC Tuif" here.
            if (data.mTuif) {
                data.mTuif->disconnectIPC();
                data.mTuif->stop();
                data.mTuif.reset();
            }
            // After disconnectIPC no queued work, owed reply or timer of the
            // link holds it, so this release is its last and ends
            // "EPC Accessor" here, before the confirmation.
            if (data.mAccessor) {
                data.mAccessor->disconnectIPC();
                data.mAccessor.reset();
            }
            // The clients register again after the next connect.
            data.mControllerState.reset();
            data.mPrinterState.reset();
            data.mSsm.reset();
            if (data.mConfig) {
                data.mConfig->release();
                data.mConfig.reset();
            }
            data.mSystemConfig.reset();
        },
        &Protocols::confirmDisconnectModule);
}

void Protocols::terminateModule() {
    postPhase(
        [](Protocols&, InnerData&) {
            EPC_TRACE(1, "Protocols::terminateModule");
            // Undoes registerModule: both entries are set to null before the confirmation, after
            // which the library may be unloaded.
            if (auto connector = IConnector::getConnector()) {
                connector->setControllerStateProtocols(nullptr);
            }
            if (auto connector = IConnector::getConnector()) {
                connector->setPrinterStateProtocols(nullptr);
            }
        },
        &Protocols::confirmTerminateModule);
}

// --- Factories ---

std::shared_ptr<Fmvl> Protocols::createFmvl() {
    return std::make_shared<Fmvl>();
}

// The probe keeps a plain reference to the module as its client and does not own it, so the module
// must outlive it. disconnectModule sees to that by stopping the probe before releasing it.
std::shared_ptr<Ping> Protocols::createPing() {
    return std::make_shared<Ping>(static_cast<IPingClient&>(*this));
}

// --- IControllerStateProtocols ---

void Protocols::setClient(std::shared_ptr<IControllerState> client) {
    postWork([client = std::move(client)](InnerData& data) {
        if (data.mControllerState) {
            EPC_FATAL("mControllerState already set");
        }
        // The assignment is not tied to the check above: a second client is reported, then takes
        // the place of the first.
        data.mControllerState = client;
    });
}

// The request makes two hops: this item finds the probe, and Ping::requestPing posts again to "EPC
// Ping". The wait for the echo therefore blocks that object and not the module's own.
void Protocols::requestPing(uint32_t timeoutMs) {
    relay<&InnerData::mPing, &Ping::requestPing>(timeoutMs);
}

void Protocols::connectTuifDevice() {
    relay<&InnerData::mTuif, &Tuif::connectDevice>();
}

void Protocols::disconnectTuifDevice() {
    relay<&InnerData::mTuif, &Tuif::disconnectDevice>();
}

void Protocols::gotoNormalMode() {
    relay<&InnerData::mTuif, &Tuif::gotoNormalMode>();
}

void Protocols::getVersions() {
    relay<&InnerData::mTuif, &Tuif::getVersions>();
}

void Protocols::enableWatchdog() {
    relay<&InnerData::mTuif, &Tuif::enableWatchdog>();
}

void Protocols::disableWatchdog() {
    relay<&InnerData::mTuif, &Tuif::disableWatchdog>();
}

void Protocols::connectAccessorDevice() {
    relay<&InnerData::mAccessor, &Accessor::connectDevice>();
}

void Protocols::disconnectAccessorDevice() {
    relay<&InnerData::mAccessor, &Accessor::disconnectDevice>();
}

void Protocols::triggerPlugAndPlayCommit() {
    postWork([](InnerData& data) {
        // Without a module configuration the item ends here, and the controller client gets no
        // call at all.
        if (!data.mConfig) {
            return;
        }
        // A configuration that gives no setting commits nothing, like an
        // unknown state.
        int32_t state = -1;
        if (auto setting = data.mConfig->getPlugAndPlay()) {
            state = setting->getState();
        }
        // State 0 logs the event, requests a reboot and reports true. States 2 and 3 send the
        // event code first and then report true, with no reboot request. Anything else, such as 1
        // or the preset -1, reports false.
        switch (state) {
            case 0:
                dus_syslog(kPlugAndPlayFinished);
                dus_sds_log(__FILE__, __LINE__, ZARN_TRACE_FUNCTION, EPC_COMPONENT,
                            dus_sds_event(kPlugAndPlayFinishedEvent, kPlugAndPlayFinished));
                // The log entries are written before the reboot is requested. The controller
                // client is told afterwards, whether or not there was an mSsm to ask.
                if (data.mSsm) {
                    data.mSsm->requestReboot();
                }
                if (data.mControllerState) {
                    data.mControllerState->onPlugAndPlayCommitted(true);
                }
                break;
            case 2:
            case 3:
                if (data.mControllerState) {
                    data.mControllerState->onPlugAndPlayEvent(kPlugAndPlayEventCode);
                    data.mControllerState->onPlugAndPlayCommitted(true);
                }
                break;
            default:
                if (data.mControllerState) {
                    data.mControllerState->onPlugAndPlayCommitted(false);
                }
                break;
        }
    });
}

// Board allows this call only between connect and disconnect. mBoard is set in just that span, so
// the null test in relay keeps the rule.
void Protocols::requestPrinterReady() {
    relay<&InnerData::mBoard, &Board::requestPrinterReady>();
}

// Two cases differ here: without mFmvl the request is dropped silently, but a link that holds no
// session reports it through EPC_FATAL.
void Protocols::fmvlRequest1() {
    relay<&InnerData::mFmvl, &Fmvl::request1>();
}

void Protocols::fmvlRequest2() {
    relay<&InnerData::mFmvl, &Fmvl::request2>();
}

// --- IPrinterStateProtocols ---

void Protocols::setClient(std::shared_ptr<IPrinterState> client) {
    // The client's type selects this overload. It follows the controller's rule: a client already
    // present is reported and then replaced.
    postWork([client = std::move(client)](InnerData& data) {
        if (data.mPrinterState) {
            EPC_FATAL("mPrinterState already set");
        }
        data.mPrinterState = client;
    });
}

// No wanted power state is recorded for this or the next two commands; the printer client hears of
// power states only through onDevicePowerStateChanged.
void Protocols::sendToStandby() {
    relay<&InnerData::mTuif, &Tuif::sendToStandby>();
}

void Protocols::sendToLowPower() {
    relay<&InnerData::mTuif, &Tuif::sendToLowPower>();
}

void Protocols::sendToSleep() {
    relay<&InnerData::mTuif, &Tuif::sendToSleep>();
}

void Protocols::sendShutdown() {
    relay<&InnerData::mTuif, &Tuif::sendShutdown>();
}

void Protocols::sendForcedShutdown() {
    relay<&InnerData::mTuif, &Tuif::sendForcedShutdown>();
}

void Protocols::sendReboot() {
    relay<&InnerData::mTuif, &Tuif::sendReboot>();
}

// --- IAccessorClient ---

void Protocols::onAccessorConnected() {
    relay<&InnerData::mControllerState, &IControllerState::onAccessorConnected>();
}

void Protocols::onAccessorDisconnected() {
    relay<&InnerData::mControllerState, &IControllerState::onAccessorDisconnected>();
}

// --- ITuifClient ---

void Protocols::onTuifDisconnected(int32_t reason) {
    relay<&InnerData::mControllerState, &IControllerState::onTuifDisconnected>(reason);
}

void Protocols::onTuifConnecting(int32_t reason) {
    // Traced on the calling thread before anything is posted, so the line appears even when no
    // controller client is set.
    EPC_TRACE(2, "EPC connecting");
    relay<&InnerData::mControllerState, &IControllerState::onTuifConnecting>(reason);
}

void Protocols::onTuifConnected() {
    // The printer learns first, so that its state is current when the
    // controller reacts to the connection.
    postWork([](InnerData& data) {
        // Each client is tested by itself, so a missing printer client does not keep the news from
        // the controller.
        if (data.mPrinterState) {
            data.mPrinterState->onTuifConnected();
        }
        if (data.mControllerState) {
            data.mControllerState->onTuifConnected();
        }
    });
}

void Protocols::onDevicePowerStateChanged(TuifDeviceState state) {
    postWork([state](InnerData& data) {
        // Preset for states the switch does not know: these are reported through EPC_FATAL, and
        // the printer client is still told 5. Low power and energy saver both become 1, so the
        // printer client cannot tell them apart.
        int32_t power = kPowerUnknown;
        switch (state) {
            case TuifStateLowPower:
            case TuifStateEnergySaver:
                power = kPowerLowPower;
                break;
            case TuifStateSleep:
                power = kPowerSleep;
                break;
            case TuifStateStandby:
                power = kPowerStandby;
                break;
            default:
                EPC_FATAL("Unknown TuifDeviceState");
                break;
        }
        if (data.mPrinterState) {
            data.mPrinterState->onPowerStateChanged(power);
        }
    });
}

void Protocols::onDeviceStatusNormalReported() {
    relay<&InnerData::mPrinterState, &IPrinterState::onDeviceStatusNormalReported>();
}

void Protocols::onDeviceStatusComplete() {
    relay<&InnerData::mPrinterState, &IPrinterState::onDeviceStatusComplete>();
}

void Protocols::onEnterBootrom() {
    relay<&InnerData::mControllerState, &IControllerState::onEnterBootrom>();
}

void Protocols::onEngineIsRebooting() {
    relay<&InnerData::mControllerState, &IControllerState::onEngineIsRebooting>();
}

void Protocols::onRequestRebootViaPowerSwitch() {
    relay<&InnerData::mControllerState, &IControllerState::onRequestRebootViaPowerSwitch>();
}

void Protocols::onStartupEvent1(bool value) {
    relay<&InnerData::mControllerState, &IControllerState::onStartupEvent1>(value);
}

void Protocols::onStartupEvent6(int32_t value, const std::string& text) {
    relay<&InnerData::mControllerState, &IControllerState::onStartupEvent6>(value, text);
}

void Protocols::onStartupEvent7() {
    relay<&InnerData::mControllerState, &IControllerState::onStartupEvent7>();
}

void Protocols::onStartupEvent8(bool value) {
    relay<&InnerData::mControllerState, &IControllerState::onStartupEvent8>(value);
}

// No client wants start-up notifications 2 to 5: nothing is posted for them.
void Protocols::onStartupEvent4(uint32_t) {}
void Protocols::onStartupEvent5(uint32_t) {}
void Protocols::onStartupEvent2(uint32_t) {}
void Protocols::onStartupEvent3(uint32_t) {}

// --- IPingClient ---

void Protocols::onPingFailed() {
    relay<&InnerData::mControllerState, &IControllerState::onEngineUnreachable>();
}

void Protocols::onPingSucceeded() {
    relay<&InnerData::mControllerState, &IControllerState::onEngineReachable>();
}

}  // namespace zarn::dvcprx::epc_tavik
