/*
 * Plays the accessor service for a client and records what the client does with it. Creating a
 * FakeAccessor makes a shared State and installs a provider for its service; openSession, getPort,
 * createMessage and send then give objects that write back into that State. A sent message goes to
 * the journal, to the sent list and, with a result object, to the pending list, from which reply,
 * fail and their variants take it exactly once. One mutex guards the State and the fields of its
 * sessions. Hooks, result objects, clients and the Epc are called only after it is released, since
 * they may call straight back into the fake.
 */
#include "zarn/iface/accessori/testing/FakeAccessor.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <utility>

#include "accessorinternal.h"
#include "zarn/platform/Trail.h"

namespace zarn::iface::accessori::testing {

namespace {

// A call the service received: to the fake's journal and to the trail.
void trailed(std::vector<std::string>& journal, const char* service, std::string line) {
    // The trail gets the line first, because the next statement moves it into the journal.
    zarn::platform::trail::add(service, line);
    journal.push_back(std::move(line));
}

}  // namespace

namespace {
// Declared ahead because State holds pointers to both classes, while their own code needs the
// complete State.
class FakeService;
class FakeSession;
}  // namespace

// What the fake and the objects it hands out share. The fake, its ports and its sessions own it,
// so it can outlive the FakeAccessor while a client still holds one of them. The service, replies
// and notifications refer to it weakly.
struct FakeAccessor::State {
    mutable std::mutex mutex;
    bool failConnect = false;
    bool failOpenSession = false;
    int failGetPort = 0;        // the next getPort calls that give nothing
    int failCreateMessage = 0;  // the next createMessage calls that give nothing
    SendHook hook;
    SessionHook sessionHook;
    std::vector<std::string> journal;
    std::vector<SentMessage> sent;
    // A message still to be answered. The result is never null here, as send adds an entry only
    // when it was given a result object.
    struct Pending {
        SentMessage message;
        std::shared_ptr<IMessageResult> result;
    };
    std::vector<Pending> pending;
    std::vector<std::string> replyReads;
    // The three counters only go up, and clearJournal leaves them alone, so a number is not used
    // twice during the fake's life.
    int nextSession = 1;
    int nextMessage = 1;
    int nextNotification = 1;
    // In opening order, which the search for the latest session relies on. Entries are not removed
    // when a session closes or dies, so a reader has to check both. They are weak because a
    // session owns the State, and a strong pointer would make a cycle.
    std::vector<std::weak_ptr<FakeSession>> sessions;
    std::shared_ptr<FakeService> service;
};

using State = FakeAccessor::State;

// Scans to the end, so the last write wins, and values and flags share one set of indices:
// setValue(3, 4, 5) followed by setFlag(3, 1, 0) gives 0 for index 3.
std::optional<int32_t> SentMessage::value(int32_t index) const {
    std::optional<int32_t> result;
    for (const auto& field : fields) {
        if (field.index == index && field.kind != FieldWrite::Kind::Data) {
            result = field.value;
        }
    }
    return result;
}

// The pointer leads into this message's own fields, so it must not be used after the message is
// gone or its fields have changed. With several writes to one index the last one is given.
const FieldWrite* SentMessage::dataWrite(int32_t index) const {
    const FieldWrite* result = nullptr;
    for (const auto& field : fields) {
        if (field.index == index && field.kind == FieldWrite::Kind::Data) {
            result = &field;
        }
    }
    return result;
}

// Byte i is taken from word i / 4, shifted right by 8 * (i % 4). A length of 6 with the words
// 0x04030201 and 0x00000605 gives the bytes 1, 2, 3, 4, 5, 6.
std::vector<uint8_t> SentMessage::data(int32_t index) const {
    std::vector<uint8_t> bytes;
    const FieldWrite* field = dataWrite(index);
    // A zero or negative length counts as no data, so the index arithmetic below only sees i from
    // 0 up.
    if (!field || field->size <= 0) {
        return bytes;
    }
    for (int32_t i = 0; i < field->size; ++i) {
        const auto word = static_cast<std::size_t>(i / 4);
        if (word >= field->words.size()) {
            break;  // the sender claimed more bytes than it gave
        }
        bytes.push_back(static_cast<uint8_t>(field->words[word] >> (8 * (i % 4))));
    }
    return bytes;
}

std::string portName(PortType type) {
    switch (type) {
        case PortType_Admin:
            return "Admin";
        case PortType_Print:
            return "Print";
        case PortType_Scan:
            return "Scan";
        case PortType_Fax:
            return "Fax";
        case PortType_PrintData:
            return "PrintData";
        case PortType_Report:
            return "Report";
        case PortType_Diag:
            return "Diag";
        case PortType_Trans:
            return "Trans";
    }
    // Reached for a number outside the enumerators, which a PortType can hold because its
    // underlying type is fixed: 9 gives "9".
    return std::to_string(static_cast<int32_t>(type));
}

namespace {

// The cast prints a negative value as its 32-bit pattern, so -1 gives "0xffffffff". The longest
// text is ten characters and the end mark, which fits the buffer.
std::string hex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

// Builds the journal line of a send, with the fields in setting order. Values are written in
// hexadecimal and flags in decimal: 255 set as a 2-byte value at index 1 gives " value1/2=0xff".
// For data only the index and length appear.
std::string describe(const SentMessage& message) {
    std::string line = "send port=" + portName(message.port) + " cmd=" + hex(message.command);
    for (const auto& field : message.fields) {
        const std::string where = std::to_string(field.index) + "/" + std::to_string(field.size);
        switch (field.kind) {
            case FieldWrite::Kind::Value:
                line += " value" + where + "=" + hex(field.value);
                break;
            case FieldWrite::Kind::Flag:
                line += " flag" + where + "=" + std::to_string(field.value);
                break;
            case FieldWrite::Kind::Data:
                line += " data" + where;
                break;
        }
    }
    return line;
}

// A message being filled in by its sender.
class FakeMessage : public IMessage {
  public:
    explicit FakeMessage(int32_t command) : mCommand(command) {}

    void setValue(int32_t index, int32_t size, int32_t value) override {
        // Each write is appended, never merged with an earlier one to the same index, so that the
        // record shows repeats and their order.
        mFields.push_back({FieldWrite::Kind::Value, index, size, value, {}});
    }
    void setFlag(int32_t index, int32_t size, int32_t value) override {
        mFields.push_back({FieldWrite::Kind::Flag, index, size, value, {}});
    }
    void setData(int32_t index, int32_t length, const std::vector<uint32_t>& words) override {
        mFields.push_back({FieldWrite::Kind::Data, index, length, 0, words});
    }
    // Follows the rule of SentMessage::value, except that a field never set reads as 0 and cannot
    // be told from one set to 0.
    int32_t getValue(int32_t index) const override {
        int32_t result = 0;
        for (const auto& field : mFields) {
            if (field.index == index && field.kind != FieldWrite::Kind::Data) {
                result = field.value;
            }
        }
        return result;
    }
    bool testValue(int32_t index) const override { return getValue(index) != 0; }

    int32_t command() const { return mCommand; }
    const std::vector<FieldWrite>& fields() const { return mFields; }

  private:
    int32_t mCommand;
    std::vector<FieldWrite> mFields;
};

// A reply as the test wrote it; its reads are recorded.
class FakeReply : public IMessage {
  public:
    // The state is held weakly, so a receiver may keep a reply longer than the fake: its fields
    // still read the same, and only the recording stops.
    FakeReply(std::weak_ptr<State> state, int number, ReplyFields fields)
        : mState(std::move(state)), mNumber(number), mFields(std::move(fields)) {}

    // The setters do nothing: a reply's fields are fixed when it is made, and a receiver cannot
    // change what later reads give.
    void setValue(int32_t, int32_t, int32_t) override {}
    void setFlag(int32_t, int32_t, int32_t) override {}
    void setData(int32_t, int32_t, const std::vector<uint32_t>&) override {}
    int32_t getValue(int32_t index) const override {
        const int32_t value = lookup(index);
        record("getValue " + std::to_string(index) + " -> " + std::to_string(value));
        return value;
    }
    bool testValue(int32_t index) const override {
        const bool value = lookup(index) != 0;
        record("testValue " + std::to_string(index) + " -> " + (value ? "true" : "false"));
        return value;
    }

  private:
    // Kept apart from getValue so that testValue can look up a field without also recording a
    // getValue read.
    int32_t lookup(int32_t index) const {
        const auto found = mFields.find(index);
        return found == mFields.end() ? 0 : found->second;
    }
    // Takes the state's mutex, so a reply must not be read by code that already holds it. This is
    // one reason why onReply is called outside the lock.
    void record(const std::string& what) const {
        if (auto state = mState.lock()) {
            std::lock_guard lock(state->mutex);
            state->replyReads.push_back("message " + std::to_string(mNumber) + " " + what);
            zarn::platform::trail::add("accessor", state->replyReads.back());
        }
    }

    std::weak_ptr<State> mState;
    int mNumber;
    ReplyFields mFields;
};

class FakeNotification : public ISessionNotification {
  public:
    FakeNotification(std::weak_ptr<State> state, int number) : mState(std::move(state)), mNumber(number) {}
    // Each call adds a journal line, so a repeated acknowledge shows up as a second one. Once the
    // state is gone the call does nothing.
    void acknowledge() override {
        if (auto state = mState.lock()) {
            std::lock_guard lock(state->mutex);
            trailed(state->journal, "accessor", "acknowledge notification " + std::to_string(mNumber));
        }
    }

  private:
    std::weak_ptr<State> mState;
    int mNumber;
};

class FakePort : public IAccessorPort {
  public:
    FakePort(std::shared_ptr<State> state, int session, PortType type)
        : mState(std::move(state)), mSession(session), mType(type) {}

    std::shared_ptr<IMessage> createMessage(int32_t command) override {
        {
            // Each refused call uses up one of the ordered failures and leaves no journal line.
            // With a count of 2, two calls give nothing and the third gives a message.
            std::lock_guard lock(mState->mutex);
            if (mState->failCreateMessage > 0) {
                --mState->failCreateMessage;
                return nullptr;
            }
        }
        return std::make_shared<FakeMessage>(command);
    }

    // Records the message under the lock, then offers it to the hook. The port does not ask
    // whether its session is still open, so a send after close is recorded like any other.
    void send(std::shared_ptr<IMessage> message, std::shared_ptr<IMessageResult> result) override {
        SentMessage sent;
        FakeAccessor::SendHook hook;
        {
            std::lock_guard lock(mState->mutex);
            // Only a FakeMessage carries the command and field list to be recorded. Null or
            // another implementation's message is journalled as such, takes no number and enters
            // neither list.
            auto filled = std::dynamic_pointer_cast<FakeMessage>(message);
            if (!filled) {
                trailed(mState->journal, "accessor",
                        "send port=" + portName(mType) + " (message not from this port)");
                return;
            }
            sent.number = mState->nextMessage++;
            sent.session = mSession;
            sent.port = mType;
            sent.command = filled->command();
            // The fields are copied, so a sender that goes on changing its message does not alter
            // the record.
            sent.fields = filled->fields();
            trailed(mState->journal, "accessor", describe(sent) + (result ? "" : " (no result object)"));
            mState->sent.push_back(sent);
            // Without a result object there is nobody to answer, so the message is listed as sent
            // but never as pending.
            if (result) {
                mState->pending.push_back({sent, std::move(result)});
            }
            // The hook is copied here and called after the lock: it may call reply or fail, which
            // lock the same non-recursive mutex, or replace the hook while this copy is still
            // running.
            hook = mState->hook;
        }
        if (hook) {
            hook(sent);
        }
    }

  private:
    std::shared_ptr<State> mState;
    int mSession;
    PortType mType;
};

class FakeSession : public IAccessorSession {
  public:
    FakeSession(std::shared_ptr<State> state, int number, std::shared_ptr<ISessionClient> client)
        : mState(std::move(state)), mNumber(number), mClient(std::move(client)) {}

    // The new Epc is in place before the hook runs, so a hook may call connectSequenceComplete at
    // once and reach it.
    void setEpc(std::shared_ptr<IEpc> epc) override {
        std::shared_ptr<IEpc> previous;
        FakeAccessor::SessionHook hook;
        std::string line = std::string("setEpc ") + (epc ? "set" : "empty");
        {
            std::lock_guard lock(mState->mutex);
            line = journal(line, hook);
            // The old Epc moves to a local declared outside the locked block. If this was its last
            // reference, its destructor then runs without the mutex held.
            previous.swap(mEpc);
            mEpc = std::move(epc);
        }
        if (hook) {
            hook(line);
        }
    }
    void connectDevice(int32_t id, const std::string& address) override {
        record("connectDevice id=" + std::to_string(id) + " address=" + address);
    }
    void openPort(PortType type) override { record("openPort " + portName(type)); }
    std::shared_ptr<IAccessorPort> getPort(PortType type) override {
        {
            std::lock_guard lock(mState->mutex);
            if (mState->failGetPort > 0) {
                --mState->failGetPort;
                return nullptr;
            }
        }
        // Makes a new port object on each call, whether or not openPort was called for the type.
        // The ports of a session share only its number and the State.
        return std::make_shared<FakePort>(mState, mNumber, type);
    }
    void closePort(PortType type) override { record("closePort " + portName(type)); }
    void completeConnectSequence() override { record("completeConnectSequence"); }
    void startDisconnectSequence() override { record("startDisconnectSequence"); }
    void disconnectDevice() override { record("disconnectDevice"); }
    // The Epc is already out of the session when the hook runs, so a completion signalled from
    // that hook no longer reaches it. The local keeps the object alive until after the hook.
    void detach() override {
        std::shared_ptr<IEpc> epc;
        FakeAccessor::SessionHook hook;
        std::string line;
        {
            std::lock_guard lock(mState->mutex);
            line = journal("detach", hook);
            epc.swap(mEpc);
        }
        if (hook) {
            hook(line);
        }
    }
    void close() override {
        std::shared_ptr<ISessionClient> client;
        std::shared_ptr<IEpc> epc;
        FakeAccessor::SessionHook hook;
        std::string line;
        {
            std::lock_guard lock(mState->mutex);
            // Journalled before mClosed is set, since otherwise the first close would itself be
            // marked " (closed)". A second close does get the mark.
            line = journal("close", hook);
            mClosed = true;
            // Client and Epc leave the session under the lock but are let go at the end of the
            // method, after the hook, so their destructors may call the fake.
            client.swap(mClient);
            epc.swap(mEpc);
        }
        if (hook) {
            hook(line);
        }
    }

    // Under the state's lock.
    bool closed() const { return mClosed; }
    // Gives an owning copy, so the caller can go on using the object after the lock even if the
    // session is closed meanwhile.
    std::shared_ptr<IEpc> epc() const { return mEpc; }
    std::shared_ptr<ISessionClient> client() const { return mClient; }

  private:
    // The path of the calls that change nothing in the session. They trigger no answer by
    // themselves: a completion comes only when the hook or the test asks for it.
    void record(const std::string& what) {
        FakeAccessor::SessionHook hook;
        std::string line;
        {
            std::lock_guard lock(mState->mutex);
            line = journal(what, hook);
        }
        if (hook) {
            hook(line);
        }
    }
    // Under the state's lock: journals the call and gives its line and the hook.
    std::string journal(const std::string& what, FakeAccessor::SessionHook& hook) {
        std::string line = mClosed ? what + " (closed)" : what;
        trailed(mState->journal, "accessor", line);
        hook = mState->sessionHook;
        return line;
    }

    std::shared_ptr<State> mState;
    int mNumber;
    // The service keeps the session's two sides until detach and close.
    std::shared_ptr<ISessionClient> mClient;
    std::shared_ptr<IEpc> mEpc;
    bool mClosed = false;
};

class FakeService : public IAccessor {
  public:
    explicit FakeService(std::weak_ptr<State> state) : mState(std::move(state)) {}

    std::shared_ptr<IAccessorSession> openSession(std::shared_ptr<ISessionClient> client,
                                                  const std::string& name) override {
        // A client may still hold the service after the fake has gone; it then gets no session.
        auto state = mState.lock();
        if (!state) {
            return nullptr;
        }
        std::lock_guard lock(state->mutex);
        if (state->failOpenSession) {
            trailed(state->journal, "accessor", "openSession " + name + " -> failed");
            return nullptr;
        }
        // The number is taken only on success, so a refused openSession leaves no gap in the
        // numbering.
        const int number = state->nextSession++;
        auto session = std::make_shared<FakeSession>(state, number, std::move(client));
        state->sessions.push_back(session);
        trailed(state->journal, "accessor", "openSession " + name + " -> session " + std::to_string(number));
        return session;
    }

  private:
    // Weak: the fake's state holds the service, not the other way round.
    std::weak_ptr<State> mState;
};

// The latest session not closed yet; under the state's lock. The sessions
// locked on the way are kept in keep, so that a last reference is let go only
// after the lock.
std::shared_ptr<FakeSession> latestOpenSession(State& state,
                                               std::vector<std::shared_ptr<FakeSession>>& keep) {
    // Walks back from the newest and passes over closed and released sessions: of sessions 1, 2
    // and 3, with 3 closed and 2 released, it gives 1.
    for (auto it = state.sessions.rbegin(); it != state.sessions.rend(); ++it) {
        auto session = it->lock();
        // The lock on the weak pointer may leave this as the last reference. Dropping it here
        // would destroy the session, and with it perhaps the client and Epc, while the mutex is
        // held.
        keep.push_back(session);
        if (session && !session->closed()) {
            return session;
        }
    }
    return nullptr;
}

}  // namespace

FakeAccessor::FakeAccessor() : mState(std::make_shared<State>()) {
    // The state owns the service, and both the service and the provider get only weak pointers
    // back. A strong one in the service would be a cycle that keeps the state alive for good.
    mState->service = std::make_shared<FakeService>(mState);
    detail::setProvider(
        zarn::platform::journallingProvider<IAccessor>(std::weak_ptr<State>(mState), "accessor"));
}

// The provider goes first, so that no new connection is led to a fake being torn down. The hooks
// are emptied because sessions and ports still held by a client keep the state alive and would
// otherwise go on calling them.
FakeAccessor::~FakeAccessor() {
    detail::setProvider(nullptr);
    std::vector<State::Pending> pending;
    SendHook hook;
    SessionHook sessionHook;
    {
        std::lock_guard lock(mState->mutex);
        // Moved to locals outside the block, so that result objects and whatever the hooks
        // captured are destroyed after the lock is released.
        pending.swap(mState->pending);
        hook.swap(mState->hook);
        sessionHook.swap(mState->sessionHook);
    }
}

void FakeAccessor::failConnect(bool fail) {
    std::lock_guard lock(mState->mutex);
    mState->failConnect = fail;
}

void FakeAccessor::failOpenSession(bool fail) {
    std::lock_guard lock(mState->mutex);
    mState->failOpenSession = fail;
}

void FakeAccessor::setSendHook(SendHook hook) {
    // Must stay declared before the lock: locals are destroyed in reverse order, so the old hook
    // and its captures go only after the mutex is free.
    SendHook previous;
    std::lock_guard lock(mState->mutex);
    previous.swap(mState->hook);
    mState->hook = std::move(hook);
}

void FakeAccessor::setSessionHook(SessionHook hook) {
    // Before the lock for the same reason as in setSendHook.
    SessionHook previous;
    std::lock_guard lock(mState->mutex);
    previous.swap(mState->sessionHook);
    mState->sessionHook = std::move(hook);
}

std::vector<std::string> FakeAccessor::journal() const {
    std::lock_guard lock(mState->mutex);
    return mState->journal;
}

// Clears the recorded reply reads as well, but not the sent or pending messages, which can still
// be answered.
void FakeAccessor::clearJournal() {
    std::lock_guard lock(mState->mutex);
    mState->journal.clear();
    mState->replyReads.clear();
}

std::vector<SentMessage> FakeAccessor::sent() const {
    std::lock_guard lock(mState->mutex);
    return mState->sent;
}

std::vector<SentMessage> FakeAccessor::pending() const {
    std::lock_guard lock(mState->mutex);
    std::vector<SentMessage> result;
    for (const auto& entry : mState->pending) {
        result.push_back(entry.message);
    }
    return result;
}

std::size_t FakeAccessor::pendingCount() const {
    std::lock_guard lock(mState->mutex);
    return mState->pending.size();
}

std::vector<std::string> FakeAccessor::replyReads() const {
    std::lock_guard lock(mState->mutex);
    return mState->replyReads;
}

namespace {

// Takes the result object of a pending message; index -1 takes the oldest.
std::shared_ptr<IMessageResult> takePending(State& state, int number, int& taken) {
    // Finding and removing the entry under one lock means that two threads answering the same
    // message cannot both get its result object.
    std::lock_guard lock(state.mutex);
    for (auto it = state.pending.begin(); it != state.pending.end(); ++it) {
        // Real numbers start at 1, so a negative one is free to mean the first entry, which is the
        // oldest because send appends.
        if (number < 0 || it->message.number == number) {
            auto result = std::move(it->result);
            // Tells the caller the real number when it asked for the oldest. It has to be read
            // before the erase, which destroys the entry.
            taken = it->message.number;
            state.pending.erase(it);
            return result;
        }
    }
    return nullptr;
}

}  // namespace

// The entry leaves the pending list before onReply is called, so a receiver that sends its next
// message from there finds the old one already settled. A number that is unknown or already
// answered gives false.
bool FakeAccessor::reply(int number, const ReplyFields& fields) {
    int taken = 0;
    auto result = takePending(*mState, number, taken);
    if (!result) {
        return false;
    }
    // Uses the number taken, not the one passed in, which is -1 for replyOldest; the recorded
    // reads then name the actual message.
    result->onReply(std::make_shared<FakeReply>(mState, taken, fields));
    return true;
}

bool FakeAccessor::replyTwice(int number, const ReplyFields& fields) {
    int taken = 0;
    auto result = takePending(*mState, number, taken);
    if (!result) {
        return false;
    }
    result->onReply(std::make_shared<FakeReply>(mState, taken, fields));
    // A second reply object with the same fields, delivered directly, because the message is no
    // longer pending and could not be taken again.
    result->onReply(std::make_shared<FakeReply>(mState, taken, fields));
    return true;
}

// The sum is made in 64 bits and held between 0 and INT32_MAX. With 2 still to come, adding 3
// gives 5 and adding -5 gives 0, and a huge count stays at the top instead of wrapping.
void FakeAccessor::failGetPort(int times) {
    std::lock_guard lock(mState->mutex);
    // Each call adds to the failures still to come, as two lines of a scenario mean.
    mState->failGetPort =
        static_cast<int>(std::clamp<int64_t>(int64_t{mState->failGetPort} + times, 0, INT32_MAX));
}

// Counts and limits as failGetPort does, with a counter of its own.
void FakeAccessor::failCreateMessage(int times) {
    std::lock_guard lock(mState->mutex);
    // Each call adds to the failures still to come, as two lines of a scenario mean.
    mState->failCreateMessage =
        static_cast<int>(std::clamp<int64_t>(int64_t{mState->failCreateMessage} + times, 0, INT32_MAX));
}

bool FakeAccessor::replyWithoutMessage(int number) {
    int taken = 0;
    auto result = takePending(*mState, number, taken);
    if (!result) {
        return false;
    }
    result->onReply(nullptr);
    return true;
}

bool FakeAccessor::fail(int number) {
    int taken = 0;
    auto result = takePending(*mState, number, taken);
    if (!result) {
        return false;
    }
    result->onError();
    return true;
}

bool FakeAccessor::replyOldest(const ReplyFields& fields) {
    return reply(-1, fields);
}

bool FakeAccessor::failOldest() {
    return fail(-1);
}

namespace {

// Calls what pick takes from the latest open session (its Epc or its
// client), outside the lock; false when there is no such session.
template <class Pick, class Call>
bool callLatestSession(State& state, Pick pick, Call call) {
    // Outside the locked block, so the sessions collected in it are let go after the mutex, and
    // after the call as well.
    std::vector<std::shared_ptr<FakeSession>> keep;
    // Has the type pick returns, a shared pointer to the Epc or the client, and starts empty.
    decltype(pick(std::declval<const FakeSession&>())) target;
    {
        std::lock_guard lock(state.mutex);
        if (auto session = latestOpenSession(state, keep)) {
            target = pick(*session);
        }
    }
    // Covers a missing session as well as a latest session without an Epc, either never set or
    // detached. An older open session that has one is not tried.
    if (!target) {
        return false;
    }
    call(*target);
    return true;
}

std::shared_ptr<IEpc> epcOf(const FakeSession& session) {
    return session.epc();
}

}  // namespace

bool FakeAccessor::connectSequenceComplete() {
    return callLatestSession(*mState, epcOf, [](IEpc& epc) { epc.connectSequenceComplete(); });
}

bool FakeAccessor::disconnectSequenceComplete() {
    return callLatestSession(*mState, epcOf, [](IEpc& epc) { epc.disconnectSequenceComplete(); });
}

bool FakeAccessor::connectionError() {
    return callLatestSession(*mState, epcOf, [](IEpc& epc) { epc.connectionError(); });
}

bool FakeAccessor::sessionConnected() {
    return callLatestSession(
        *mState, [](const FakeSession& session) { return session.client(); },
        [](ISessionClient& client) { client.connected(); });
}

namespace {

template <class Call>
bool notifyClient(const std::shared_ptr<State>& state, Call call) {
    // Serves the same purpose as in callLatestSession; here the notification must also be numbered
    // under the lock that finds the client.
    std::vector<std::shared_ptr<FakeSession>> keep;
    std::shared_ptr<ISessionClient> client;
    std::shared_ptr<ISessionNotification> notification;
    {
        std::lock_guard lock(state->mutex);
        if (auto session = latestOpenSession(*state, keep)) {
            client = session->client();
        }
        // A number is used only when there is a client to receive the notification, so failed
        // attempts leave no gap.
        if (client) {
            notification = std::make_shared<FakeNotification>(state, state->nextNotification++);
        }
    }
    if (!client) {
        return false;
    }
    call(*client, std::move(notification));
    return true;
}

}  // namespace

bool FakeAccessor::notify1() {
    return notifyClient(mState,
                        [](ISessionClient& client, std::shared_ptr<ISessionNotification> notification) {
                            client.onNotification1(std::move(notification));
                        });
}

bool FakeAccessor::notify2() {
    return notifyClient(mState,
                        [](ISessionClient& client, std::shared_ptr<ISessionNotification> notification) {
                            client.onNotification2(std::move(notification));
                        });
}

std::size_t FakeAccessor::openSessions() const {
    // Declared before the lock so that it is destroyed after it: the strong references taken while
    // counting may turn out to be the last ones.
    std::vector<std::shared_ptr<FakeSession>> keep;
    std::lock_guard lock(mState->mutex);
    std::size_t count = 0;
    for (const auto& weak : mState->sessions) {
        auto session = weak.lock();
        count += (session && !session->closed()) ? 1 : 0;
        keep.push_back(std::move(session));
    }
    return count;
}

// Also counts closed sessions that someone still holds: with two sessions held and one of them
// closed, this gives 2 and openSessions gives 1.
std::size_t FakeAccessor::liveSessions() const {
    std::lock_guard lock(mState->mutex);
    std::size_t count = 0;
    for (const auto& session : mState->sessions) {
        // Asking expired takes no reference, so no session can die here and nothing has to be kept
        // past the lock.
        count += session.expired() ? 0 : 1;
    }
    return count;
}

}  // namespace zarn::iface::accessori::testing
