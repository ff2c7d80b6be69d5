/*
 * Answers the ICMP echo calls in memory through a table of functions that the constructor swaps
 * in. Each call takes a shared copy of the installed double's state, works on it under that
 * state's mutex, and reports failure through errno with 0 or the invalid handle as result. A send
 * takes its answer from the queue, else from the blocking wait, else from the handler or a default
 * success, and packs it into the caller's reply buffer. Close and cancel mark a handle number as
 * cut and wake the waiting sends. Two locks are in play: one for which double is installed, one
 * inside each state.
 */
#include "icmpapi/testing/FakeIcmp.h"

#include "zarn/platform/Trail.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "icmpinternal.h"

namespace icmpapi::testing {

namespace {

// A call the helper received: to the fake's journal and to the trail.
void trailed(std::vector<std::string>& journal, std::string line) {
    // Runs before the move below, which leaves the line empty. Callers hold the state's mutex, so
    // journal lines keep the order in which the calls took the lock.
    zarn::platform::trail::add("icmp", line);
    journal.push_back(std::move(line));
}

}  // namespace

// Everything the fake calls and the scripting methods share; each access takes the mutex. It is
// held by shared pointer, so a send still waiting keeps the mutex and the condition variable alive
// after its double is gone.
struct FakeIcmp::State {
    mutable std::mutex mutex;
    // Raised when a waiting send begins to wait or is cut short.
    mutable std::condition_variable changed;
    bool block = false;
    bool cancellable = true;
    std::size_t blocked = 0;
    // Handle numbers that were cancelled or closed. Entries are not removed, so one cancel also
    // cuts every later send on that handle while cuts are allowed.
    std::set<uintptr_t> cancelled;
    std::deque<EchoAnswer> answers;
    FakeIcmp::Handler handler;
    std::function<void()> cutHook;
    int createError = 0;
    int createFailures = 0;
    int closeError = 0;
    int closeFailures = 0;
    // Counts up without reuse, so a new handle can't inherit an old one's entry in the cancelled
    // set. Starting at 1 keeps the null handle from ever counting as open.
    uintptr_t nextHandle = 1;
    std::set<uintptr_t> open;
    std::vector<std::string> journal;
    std::vector<EchoRequest> requests;
};

namespace {

// The installed double's state; the calls keep it alive while they run.
std::mutex gInstalledMutex;
std::shared_ptr<FakeIcmp::State> gInstalled;

// Returns a copy taken under the lock, so the caller owns a share of the state even if the double
// is destroyed or replaced a moment later.
std::shared_ptr<FakeIcmp::State> installed() {
    std::lock_guard lock(gInstalledMutex);
    return gInstalled;
}

// Fake handles are small numbers, never valid addresses and never the
// invalid-handle value.
HANDLE toHandle(uintptr_t number) {
    return reinterpret_cast<HANDLE>(number);
}
uintptr_t toNumber(HANDLE handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

HANDLE fakeCreateFile() {
    auto state = installed();
    // A call can have entered through the fake table just as the destructor cleared the state; it
    // then fails instead of using a null pointer.
    if (!state) {
        errno = ENODEV;
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard lock(state->mutex);
    if (state->createFailures > 0) {
        --state->createFailures;
        trailed(state->journal, "IcmpCreateFile -> failed " + std::to_string(state->createError));
        errno = state->createError;
        return INVALID_HANDLE_VALUE;
    }
    const uintptr_t number = state->nextHandle++;
    state->open.insert(number);
    trailed(state->journal, "IcmpCreateFile -> " + std::to_string(number));
    return toHandle(number);
}

// An engine that does not answer: the send waits until it is cut short or its
// timeout has passed. Called and returning with the lock held.
EchoAnswer waitForCut(FakeIcmp::State& state, std::unique_lock<std::mutex>& lock, uintptr_t number,
                      DWORD timeout) {
    const std::string line = "IcmpSendEcho2Ex " + std::to_string(number);
    const auto cut = [&] { return state.cancellable && state.cancelled.count(number) != 0; };
    ++state.blocked;
    // Wakes waitForBlockedSend, which shares this condition variable with the waiting sends; hence
    // notify_all and a condition that each waiter checks for itself.
    state.changed.notify_all();
    // Releases the lock while waiting, so that cancel and close can get in. The result is the
    // condition's last value: true for a cut, false once the timeout has passed without one.
    const bool wasCut = state.changed.wait_for(lock, std::chrono::milliseconds(timeout), cut);
    --state.blocked;
    if (wasCut) {
        trailed(state.journal, line + " -> cut short");
        return EchoAnswer::none(ECANCELED);
    }
    trailed(state.journal, line + " -> timed out");
    // The address is given explicitly as 0; left empty, it would be filled with the destination
    // later on.
    return EchoAnswer::reply(IP_REQ_TIMED_OUT, IPAddr{0}, timeout);
}

DWORD fakeSendEcho(HANDLE icmpHandle, HANDLE, PIO_APC_ROUTINE, void*, IPAddr sourceAddress,
                   IPAddr destinationAddress, void* requestData, WORD requestSize,
                   IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, DWORD replySize, DWORD timeout) {
    auto state = installed();
    if (!state) {
        errno = ENODEV;
        return 0;
    }
    EchoRequest request;
    request.source = sourceAddress;
    request.destination = destinationAddress;
    // Null data gives an empty request whatever the size says, while the journal line still shows
    // the size as passed.
    if (requestData != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(requestData);
        request.data.assign(bytes, bytes + requestSize);
    }
    request.replySize = replySize;
    request.timeout = timeout;
    request.withOptions = requestOptions != nullptr;

    std::optional<EchoAnswer> answer;
    FakeIcmp::Handler handler;
    bool known = false;
    {
        std::unique_lock lock(state->mutex);
        const uintptr_t number = toNumber(icmpHandle);
        known = state->open.count(number) != 0;
        trailed(state->journal,
                "IcmpSendEcho2Ex " + std::to_string(number) + " " + addressText(sourceAddress) + " -> " +
                    addressText(destinationAddress) + " size=" + std::to_string(requestSize) +
                    " reply=" + std::to_string(replySize) + " timeout=" + std::to_string(timeout));
        state->requests.push_back(request);
        if (known && state->cancelled.count(number) != 0 && state->cancellable) {
            // Cut short before it began: nothing is sent.
            trailed(state->journal, "IcmpSendEcho2Ex " + std::to_string(number) + " -> cut short");
            errno = ECANCELED;
            return 0;
        }
        // A queued answer comes before blocking and before the handler. It is used up even when
        // the handle or buffer check further down fails the call.
        if (!state->answers.empty()) {
            answer = state->answers.front();
            state->answers.pop_front();
        } else if (state->block && known) {
            answer = waitForCut(*state, lock, number, timeout);
            if (answer->replies == 0) {
                errno = answer->error;
                return 0;
            }
        } else {
            handler = state->handler;
        }
    }
    // The same checks as the system's helper, so that a caller's fault shows
    // under the double too.
    if (!known) {
        errno = EBADF;
        return 0;
    }
    if (replyBuffer == nullptr || replySize < sizeof(ICMP_ECHO_REPLY)) {
        errno = ENOBUFS;
        return 0;
    }
    if (!answer) {
        // Runs without the state's lock, so a handler may use the double or cancel this very send
        // without deadlock. That is why the cut is checked again afterwards.
        answer = handler ? handler(request) : EchoAnswer::reply(IP_SUCCESS);
        // A send that the caller cut short while the handler answered ends
        // as the system's helper ends it.
        std::lock_guard lock(state->mutex);
        const uintptr_t number = toNumber(icmpHandle);
        if (state->cancellable && state->cancelled.count(number) != 0) {
            trailed(state->journal, "IcmpSendEcho2Ex " + std::to_string(number) + " -> cut short");
            errno = ECANCELED;
            return 0;
        }
    }
    if (answer->replies == 0) {
        errno = answer->error;
        return 0;
    }
    auto* out = static_cast<uint8_t*>(replyBuffer);
    ICMP_ECHO_REPLY record{};
    record.Address = answer->address.value_or(destinationAddress);
    record.Status = answer->status;
    record.RoundTripTime = answer->roundTripTime;
    std::size_t copied = 0;
    if (answer->status == IP_SUCCESS) {
        // Can't wrap below zero, as the buffer was checked to hold the record. With 12 request
        // bytes and room for 8 after the record, 8 are copied and DataSize says 8.
        copied = std::min(request.data.size(), static_cast<std::size_t>(replySize) - sizeof record);
    }
    record.DataSize = static_cast<uint16_t>(copied);
    // Points into the caller's own buffer, right behind the record, so the data is valid as long
    // as that buffer is.
    record.Data = copied != 0 ? out + sizeof record : nullptr;
    std::memcpy(out, &record, sizeof record);
    if (copied != 0) {
        std::memcpy(out + sizeof record, request.data.data(), copied);
    }
    return 1;
}

// Both expect the state's mutex to be held and leave their error in errno.
BOOL closeHandleLocked(FakeIcmp::State& state, HANDLE icmpHandle);
BOOL cancelEchoLocked(FakeIcmp::State& state, HANDLE icmpHandle);

// Runs the call under the double's lock, then tells the hook of a cut (the
// simulated engine's waiting echo) outside it.
template <class Call>
BOOL withCutHook(HANDLE icmpHandle, Call call) {
    auto state = installed();
    if (!state) {
        errno = ENODEV;
        return 0;
    }
    BOOL result;
    std::function<void()> hook;
    int error;
    {
        std::lock_guard lock(state->mutex);
        result = call(*state, icmpHandle);
        // Kept because the hook may change errno before the caller reads it.
        error = errno;
        if (state->cancelled.count(toNumber(icmpHandle)) != 0) hook = state->cutHook;
    }
    if (hook) hook();
    errno = error;
    return result;
}

BOOL fakeCloseHandle(HANDLE icmpHandle) {
    return withCutHook(icmpHandle, closeHandleLocked);
}

BOOL fakeCancelEcho(HANDLE icmpHandle) {
    return withCutHook(icmpHandle, cancelEchoLocked);
}

BOOL closeHandleLocked(FakeIcmp::State& stateRef, HANDLE icmpHandle) {
    auto* state = &stateRef;
    const uintptr_t number = toNumber(icmpHandle);
    const std::string line = "IcmpCloseHandle " + std::to_string(number);
    // The handle is taken out before a scripted failure is looked at, so it counts as closed
    // either way. A second close gives EBADF and uses up no scripted failure.
    if (state->open.erase(number) == 0) {
        trailed(state->journal, line + " -> failed " + std::to_string(EBADF));
        errno = EBADF;
        return 0;
    }
    // A send still waiting on the handle is cut short, as by the system's helper.
    state->cancelled.insert(number);
    state->changed.notify_all();
    if (state->closeFailures > 0) {
        --state->closeFailures;
        trailed(state->journal, line + " -> failed " + std::to_string(state->closeError));
        errno = state->closeError;
        return 0;
    }
    trailed(state->journal, line);
    return 1;
}

BOOL cancelEchoLocked(FakeIcmp::State& stateRef, HANDLE icmpHandle) {
    auto* state = &stateRef;
    const uintptr_t number = toNumber(icmpHandle);
    const std::string line = "IcmpCancelEcho " + std::to_string(number);
    if (state->open.count(number) == 0) {
        trailed(state->journal, line + " -> failed " + std::to_string(EBADF));
        errno = EBADF;
        return 0;
    }
    trailed(state->journal, line);
    state->cancelled.insert(number);
    state->changed.notify_all();
    return 1;
}

const icmpapi::detail::Functions kFakeFunctions{fakeCreateFile, fakeSendEcho, fakeCloseHandle,
                                                fakeCancelEcho};

}  // namespace

EchoAnswer EchoAnswer::none(int error) {
    EchoAnswer answer;
    answer.replies = 0;
    answer.error = error;
    return answer;
}

EchoAnswer EchoAnswer::reply(uint32_t status, std::optional<IPAddr> from, uint32_t roundTripTime) {
    EchoAnswer answer;
    answer.status = status;
    answer.address = from;
    answer.roundTripTime = roundTripTime;
    return answer;
}

// The state is installed before the table is switched, so the first call through the fake
// functions already finds it.
FakeIcmp::FakeIcmp() : mState(std::make_shared<State>()) {
    {
        std::lock_guard lock(gInstalledMutex);
        gInstalled = mState;
    }
    icmpapi::detail::setFunctions(&kFakeFunctions);
}

FakeIcmp::~FakeIcmp() {
    std::lock_guard lock(gInstalledMutex);
    // A double that a newer one has replaced must leave both the newer state and the function
    // table alone.
    if (gInstalled == mState) {
        gInstalled.reset();
        icmpapi::detail::setFunctions(nullptr);
    }
}

void FakeIcmp::queueAnswer(EchoAnswer answer) {
    std::lock_guard lock(mState->mutex);
    mState->answers.push_back(answer);
}

void FakeIcmp::setHandler(Handler handler) {
    std::lock_guard lock(mState->mutex);
    mState->handler = std::move(handler);
}

void FakeIcmp::passToTheSystem() {
    std::lock_guard lock(gInstalledMutex);
    // The state stays installed, so a send already under way in the double finishes there.
    if (gInstalled == mState) {
        icmpapi::detail::setFunctions(nullptr);
    }
}

void FakeIcmp::setCutHook(std::function<void()> hook) {
    std::lock_guard lock(mState->mutex);
    mState->cutHook = std::move(hook);
}

void FakeIcmp::blockSends(bool cancellable) {
    std::lock_guard lock(mState->mutex);
    mState->block = true;
    mState->cancellable = cancellable;
}

bool FakeIcmp::waitForBlockedSend(std::chrono::milliseconds bound) const {
    std::unique_lock lock(mState->mutex);
    return mState->changed.wait_for(lock, bound, [this] { return mState->blocked > 0; });
}

std::size_t FakeIcmp::blockedSends() const {
    std::lock_guard lock(mState->mutex);
    return mState->blocked;
}

void FakeIcmp::failCreate(int error, int times) {
    std::lock_guard lock(mState->mutex);
    mState->createError = error;
    // Replaces what was left of an earlier count; 0 ends the failures.
    mState->createFailures = times;
}

void FakeIcmp::failClose(int error, int times) {
    std::lock_guard lock(mState->mutex);
    mState->closeError = error;
    mState->closeFailures = times;
}

std::vector<std::string> FakeIcmp::journal() const {
    std::lock_guard lock(mState->mutex);
    return mState->journal;
}

// Empties the list of requests too; open handles, queued answers and cut marks stay.
void FakeIcmp::clearJournal() {
    std::lock_guard lock(mState->mutex);
    mState->journal.clear();
    mState->requests.clear();
}

std::vector<EchoRequest> FakeIcmp::requests() const {
    std::lock_guard lock(mState->mutex);
    return mState->requests;
}

std::size_t FakeIcmp::openHandles() const {
    std::lock_guard lock(mState->mutex);
    return mState->open.size();
}

std::string addressText(IPAddr address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr value{};
    value.s_addr = address;
    return inet_ntop(AF_INET, &value, text, sizeof text) != nullptr ? std::string(text) : std::string("?");
}

IPAddr addressOf(const std::string& text) {
    in_addr value{};
    return inet_pton(AF_INET, text.c_str(), &value) == 1 ? value.s_addr : 0;
}

}  // namespace icmpapi::testing
