// The engine's accessor side: the device connection, the ports and the
// answers to their initialisation messages, the admin login check, the
// connect and disconnect sequences, and the faults a scenario asks for.

#include <algorithm>
#include <cstdio>
#include <optional>

#include "Engine.h"
#include "zarn/iface/accessori/testing/FakeAccessor.h"

namespace sim::engine {

namespace {

using zarn::iface::accessori::PortType;
using zarn::iface::accessori::testing::FakeAccessor;
using zarn::iface::accessori::testing::ReplyFields;
using zarn::iface::accessori::testing::SentMessage;
using Step = sim::scenario::engine::Step;

// The engine's model identity. Its versions (EngineSettings) go in the admin
// reply: field 15 the firmware, field 12 the boot ROM, two BCD bytes each.
constexpr int32_t kDeviceId = 60;
// Results the engine gives: 1 success, 2 a refused login, 0 a message it does
// not know.
constexpr int32_t kResultOk = 1;
constexpr int32_t kResultLoginRefused = 2;
constexpr int32_t kResultUnknown = 0;

// The step a message initialises, by its port and command.
std::optional<Step> stepOf(PortType port, int32_t command) {
    // A command number counts only on its own port: 0x1 on Admin is a step, while 0x1 on Print
    // matches nothing. The Admin port carries two steps, told apart by the command alone.
    switch (port) {
        case zarn::iface::accessori::PortType_Admin:
            if (command == 0x1) return Step::Admin;
            if (command == 0x6) return Step::Events;
            break;
        case zarn::iface::accessori::PortType_Print:
            if (command == 0x1001) return Step::Print;
            break;
        case zarn::iface::accessori::PortType_Trans:
            if (command == 0x8001) return Step::Trans;
            break;
        case zarn::iface::accessori::PortType_Scan:
            if (command == 0x2001) return Step::Scan;
            break;
        default:
            break;
    }
    // A message without a step gets result 0 from onAccessorSend, and a Fail set by the scenario
    // cannot hit it, since faults are kept by step.
    return std::nullopt;
}

// The journal line gives a port by name only, so this reverses portName by trying the types 0 to 7
// in turn. A name that none of them has gives nullopt, and the caller then ignores the line.
std::optional<PortType> portOf(const std::string& name) {
    for (int32_t type = 0; type <= 7; ++type) {
        auto port = static_cast<PortType>(type);
        if (zarn::iface::accessori::testing::portName(port) == name) return port;
    }
    return std::nullopt;
}

// The cast makes a negative value print as its 32-bit pattern: -1 becomes 0xffffffff.
std::string hex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

// compare cuts the length to what the text holds, so a text shorter than the prefix is simply
// unequal and nothing is thrown.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The message's port, command and fields in setting order, as a judge compares
// them: "port=Admin cmd=0x1 data0/29 value3/4=0x0". Data fields give only
// their length, and "(padding)" when the words do not hold exactly the bytes
// with zero after them: the login token is a credential.
std::string messageImage(const SentMessage& message) {
    using zarn::iface::accessori::testing::FieldWrite;
    std::string text =
        "port=" + zarn::iface::accessori::testing::portName(message.port) + " cmd=" + hex(message.command);
    // Large enough for the longest field, two full-width integers and eight hex digits with their
    // labels, and reused for each write.
    char field[64];
    for (const auto& write : message.fields) {
        switch (write.kind) {
            case FieldWrite::Kind::Value:
                std::snprintf(field, sizeof field, " value%d/%d=0x%x", write.index, write.size,
                              static_cast<unsigned>(write.value));
                break;
            case FieldWrite::Kind::Flag:
                std::snprintf(field, sizeof field, " flag%d/%d=%d", write.index, write.size, write.value);
                break;
            case FieldWrite::Kind::Data: {
                // The word count must be the size rounded up to whole words: 29 bytes need (29 +
                // 3) / 4 = 8 words. A negative size fails at once, before the cast could turn it
                // into a huge number.
                bool padded =
                    write.size >= 0 && write.words.size() == (static_cast<std::size_t>(write.size) + 3) / 4;
                // Looks only at the bytes behind the data: with 29 bytes in 8 words these are
                // bytes 29, 30 and 31. The max keeps a negative size from wrapping, and the loop
                // ends at the first byte that is not zero.
                for (std::size_t byte = static_cast<std::size_t>(std::max(write.size, 0));
                     padded && byte < write.words.size() * 4; ++byte) {
                    // Bytes lie in a word lowest first: byte 29 is in word 7 (29 / 4), shifted
                    // down by 8 bits (29 % 4 = 1).
                    if ((write.words[byte / 4] >> (8 * (byte % 4))) & 0xFF) padded = false;
                }
                std::snprintf(field, sizeof field, " data%d/%d%s", write.index, write.size,
                              padded ? "" : "(padding)");
                break;
            }
        }
        text += field;
    }
    return text;
}

}  // namespace

// Callers use this just before they call the service, so that the exchange stands ahead of
// whatever the module does in response. It takes the engine's lock through exchange, so mMutex
// must not be held here.
void Engine::epc(const char* what) {
    // With no session open there is no one to receive the event, so it must not appear as handed
    // to the module.
    if (mAccessor->openSessions() == 0) return;
    Exchange seen;
    seen.kind = Exchange::Kind::AccessorEpc;
    seen.text = what;
    exchange(std::move(seen));
}

void Engine::installAccessor() {
    mAccessor = std::make_unique<FakeAccessor>();
    // Both hooks run on the module's threads. The Entry comes first so that stop can wait for the
    // call, and a call after the stop leaves no trace. The exchange is added before the engine
    // acts, which keeps each call ahead of its own answer.
    mAccessor->setSendHook([this](const SentMessage& message) {
        Entry entry(*this);
        if (!entry) return;
        Exchange seen;
        seen.kind = Exchange::Kind::AccessorSend;
        seen.number = message.number;
        seen.text = messageImage(message);
        exchange(std::move(seen));
        onAccessorSend(message);
    });
    mAccessor->setSessionHook([this](const std::string& line) {
        Entry entry(*this);
        if (!entry) return;
        Exchange seen;
        seen.kind = Exchange::Kind::AccessorCall;
        seen.text = line;
        exchange(std::move(seen));
        onAccessorCall(line);
    });
}

// A session call, as the service's journal line. Calls on a closed session
// reach no engine.
void Engine::onAccessorCall(const std::string& line) {
    if (line.size() >= 9 && line.compare(line.size() - 9, 9, " (closed)") == 0) return;

    if (line == "setEpc set") {
        // The service tells a new session that it is connected to the service.
        later(Lane::Accessor, mTiming.reply, [this] { mAccessor->sessionConnected(); });
    } else if (startsWith(line, "connectDevice ")) {
        int32_t id = -1;
        char address[64] = {};
        bool parsed = std::sscanf(line.c_str(), "connectDevice id=%d address=%63s", &id, address) == 2;
        bool ours = parsed && id == kDeviceId && mSettings.engineAddress == address;
        {
            std::lock_guard state(mMutex);
            ++mObserved.deviceConnects;
            if (mDeviceConnected && mSequenceComplete) ++mObserved.connectsWhileConnected;
            mSequenceComplete = false;
            mObserved.deviceLog.emplace_back(true, mNow ? mNow() : sim::scenario::Duration{});
            mDeviceConnected = ours;
            ++mDeviceEpoch;
            mOpenPorts.clear();
            mObserved.openPorts = 0;
        }
        note("<-", "accessor connectDevice id=" + std::to_string(id) + " address=" + address +
                       (ours ? "" : " (not this engine: its messages fail)"));
        // Replies held past their own device connection come 50 ms into this
        // one, as late successes.
        std::vector<std::shared_ptr<HeldReply>> released;
        {
            std::lock_guard state(mMutex);
            released.swap(mHeldReplies);
        }
        for (auto& held : released)
            later(Lane::Accessor, std::chrono::milliseconds(50), [this, held] { releaseHeld(held, true); });
    } else if (startsWith(line, "openPort ") || startsWith(line, "closePort ")) {
        bool open = line[0] == 'o';
        auto port = portOf(line.substr(line.find(' ') + 1));
        if (!port) return;
        std::lock_guard state(mMutex);
        if (open) {
            if (!mOpenPorts.insert(*port).second) ++mObserved.portsOpenedTwice;
        } else {
            mOpenPorts.erase(*port);
        }
        mObserved.openPorts = static_cast<int>(mOpenPorts.size());
        mObserved.maxOpenPorts = std::max(mObserved.maxOpenPorts, mObserved.openPorts);
    } else if (line == "completeConnectSequence") {
        uint64_t epoch;
        {
            std::lock_guard state(mMutex);
            epoch = mDeviceEpoch;
        }
        // The service owes the confirmation: it comes also when the device
        // was disconnected meanwhile, late, as the service delivers it.
        later(Lane::Accessor, mTiming.reply, [this, epoch] {
            bool current;
            {
                std::lock_guard state(mMutex);
                current = mDeviceConnected && epoch == mDeviceEpoch;
                if (current) mSequenceComplete = true;
            }
            note("->", current ? "accessor connectSequenceComplete"
                               : "accessor connectSequenceComplete (late: that device connection is gone)");
            epc("connectSequenceComplete");
            mAccessor->connectSequenceComplete();
            bool twice = false;
            {
                std::lock_guard state(mMutex);
                if (mConfirmationsTwice > 0) {
                    --mConfirmationsTwice;
                    twice = true;
                }
            }
            if (twice) {
                note("->", "fault accessor connectSequenceComplete delivered twice");
                epc("connectSequenceComplete");
                mAccessor->connectSequenceComplete();
            }
        });
    } else if (line == "startDisconnectSequence") {
        later(Lane::Accessor, mTiming.reply, [this] {
            note("->", "accessor disconnectSequenceComplete");
            epc("disconnectSequenceComplete");
            mAccessor->disconnectSequenceComplete();
        });
    } else if (line == "disconnectDevice") {
        bool wasConnected;
        std::string leftOpen;
        {
            std::lock_guard state(mMutex);
            wasConnected = mDeviceConnected;
            for (int32_t port : mOpenPorts) {
                if (!leftOpen.empty()) leftOpen += ", ";
                leftOpen += zarn::iface::accessori::testing::portName(static_cast<PortType>(port));
            }
            if (!leftOpen.empty()) mObserved.portsOpenAtDisconnect.push_back(leftOpen);
            mObserved.deviceLog.emplace_back(false, mNow ? mNow() : sim::scenario::Duration{});
            mDeviceConnected = false;
            mSequenceComplete = false;
            ++mDeviceEpoch;
            mOpenPorts.clear();
            mObserved.openPorts = 0;
        }
        if (!leftOpen.empty())
            note("<-", "accessor disconnectDevice with ports the module left open: " + leftOpen);
        else if (wasConnected)
            note("<-", "accessor disconnectDevice");
    }
}

void Engine::onAccessorSend(const SentMessage& message) {
    auto step = stepOf(message.port, message.command);
    const std::string what =
        step ? std::string(toString(*step))
             : zarn::iface::accessori::testing::portName(message.port) + " command " + hex(message.command);
    bool error = false;
    ReplyFields reply;
    std::string outcome;
    uint64_t epoch;
    {
        std::lock_guard state(mMutex);
        epoch = mDeviceEpoch;
        Fault* fault = step ? &mFaults[static_cast<int>(*step)] : nullptr;
        if (!mDeviceConnected) {
            error = true;
            outcome = "error (no device connected)";
        } else if (!mOpenPorts.count(message.port)) {
            error = true;
            outcome = "error (port not open)";
        } else if (fault && fault->times > 0) {
            --fault->times;
            error = fault->error;
            reply[0] = fault->result;
            outcome = (error ? std::string("error") : "result=" + std::to_string(fault->result)) +
                      " (fault, " + std::to_string(fault->times) + " more)";
        } else if (step == Step::Admin) {
            LoginIdentity identity = mSettings.identity;
            if (!mLoginCode.empty()) identity.code = mLoginCode;
            LoginVerdict verdict = checkLoginToken(message.data(0), identity, mClockSkew);
            if (verdict == LoginVerdict::Accepted) {
                reply = {{0, kResultOk},
                         {12, mSettings.bootromVersion},
                         {15, mSettings.firmwareVersion},
                         {16, mScanner ? 0 : 1}};
                outcome = std::string("result=1, login accepted") + (mScanner ? "" : ", no scanner");
            } else {
                reply[0] = kResultLoginRefused;
                outcome = "result=2, login " + std::string(toString(verdict));
            }
        } else if (step) {
            reply[0] = kResultOk;
            outcome = "result=1";
        } else {
            reply[0] = kResultUnknown;
            outcome = "result=0 (unknown message)";
        }
    }
    // Only what stands out: the login, failures, faults.
    if (step == Step::Admin || error || reply[0] != kResultOk)
        note("<-", "accessor " + what + ": " + outcome);

    int number = message.number;
    // The reply the engine would give on a connection that is still there,
    // for a late success.
    ReplyFields fine = reply;
    if (step && (error || fine[0] != kResultOk) && step != Step::Admin) fine = {{0, kResultOk}};
    bool held = false;
    if (step) {
        std::lock_guard state(mMutex);
        int& holds = mHeldSteps[static_cast<int>(*step)];
        if (holds > 0) {
            --holds;
            held = true;
        }
    }
    auto deliver = [this, number, epoch, error, reply, fine](bool heldLate) {
        bool current;
        bool late = false, twice = false;
        {
            std::lock_guard state(mMutex);
            current = epoch == mDeviceEpoch;
            if (!current && heldLate) {
                late = true;
            } else if (!current && mLateSuccesses > 0) {
                --mLateSuccesses;
                late = true;
            }
            if (mDuplicateReplies > 0 && current && !error) {
                --mDuplicateReplies;
                twice = true;
            }
        }
        // What the module is handed: an error when the device connection
        // this message was sent on is gone, unless the service delivers a
        // late success; a reply delivered twice is handed over twice.
        Exchange handed;
        handed.number = number;
        if (!late && (error || !current)) {
            handed.kind = Exchange::Kind::AccessorFail;
        } else {
            handed.kind = Exchange::Kind::AccessorReply;
            const ReplyFields& given = late ? fine : reply;
            auto field = [&given](int32_t index) {
                auto found = given.find(index);
                return found == given.end() ? 0 : found->second;
            };
            handed.value = field(0);
            handed.flag = field(16) != 0;
            if (given.count(12) || given.count(15)) {
                char fields[48];
                std::snprintf(fields, sizeof fields, "12=0x%x 15=0x%x", static_cast<unsigned>(field(12)),
                              static_cast<unsigned>(field(15)));
                handed.detail = fields;
            }
        }
        if (mAccessor->pendingCount() > 0) {
            exchange(Exchange(handed));
            if (twice) exchange(Exchange(handed));
        }
        if (late) {
            note("->",
                 "fault accessor reply " + std::to_string(number) + " succeeds after its connection went");
            mAccessor->reply(number, fine);
        } else if (error || !current) {
            mAccessor->fail(number);
        } else if (twice) {
            note("->", "fault accessor reply " + std::to_string(number) + " delivered twice");
            mAccessor->replyTwice(number, reply);
        } else {
            mAccessor->reply(number, reply);
        }
    };
    if (!held) {
        later(Lane::Accessor, mTiming.reply, [deliver] { deliver(false); });
        return;
    }
    auto holding = std::make_shared<HeldReply>();
    holding->epoch = epoch;
    holding->deliver = deliver;
    {
        std::lock_guard state(mMutex);
        mHeldReplies.push_back(holding);
    }
    note("->", "fault accessor reply " + std::to_string(number) + " held until the next device connection");
    // A device connection that never goes, or no next one: handed over as
    // usual, only late.
    later(Lane::Accessor, std::chrono::milliseconds(12000), [this, holding] { releaseHeld(holding, false); });
}

void Engine::releaseHeld(const std::shared_ptr<HeldReply>& held, bool late) {
    {
        std::lock_guard state(mMutex);
        if (held->done) return;
        held->done = true;
        std::erase(mHeldReplies, held);
    }
    held->deliver(late);
}

void Engine::accessorStimulus(const sim::scenario::engine::Action& action) {
    namespace e = sim::scenario::engine;
    if (auto* fail = std::get_if<e::Fail>(&action)) {
        std::lock_guard state(mMutex);
        // A new Fail for the same step replaces the earlier one, with its remaining count, and
        // does not add to it.
        Fault& fault = mFaults[static_cast<int>(fail->step)];
        // Without a result the message fails with an error; with one, the module gets a regular
        // reply carrying that number.
        fault.error = !fail->result.has_value();
        fault.result = fail->result.value_or(0);
        fault.times = fail->times;
    } else if (std::get_if<e::ConnectionError>(&action)) {
        // The zero delay still goes through the lane, so the module gets the error on the accessor
        // service's thread and not on the scenario's.
        later(Lane::Accessor, std::chrono::milliseconds(0), [this] {
            epc("connectionError");
            mAccessor->connectionError();
        });
    } else if (auto* scanner = std::get_if<e::Scanner>(&action)) {
        std::lock_guard state(mMutex);
        // Read when an admin message arrives, so a reply already waiting in the lane keeps the
        // earlier value.
        mScanner = scanner->present;
    } else if (auto* code = std::get_if<e::LoginCode>(&action)) {
        std::lock_guard state(mMutex);
        // An empty code brings back the one from the settings.
        mLoginCode = code->code;
    } else if (auto* skew = std::get_if<e::ClockSkew>(&action)) {
        std::lock_guard state(mMutex);
        // Sets the skew outright: 5 followed by 3 gives 3 minutes, not 8.
        mClockSkew = skew->minutes;
    }
}

}  // namespace sim::engine
