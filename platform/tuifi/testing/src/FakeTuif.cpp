/*
 * Gives tests and the simulator their controls over a fake library, which holds the journal, the
 * hook and the open sessions. Nearly every method forwards to the library its object shares,
 * packing payload bytes into words or wrapping a notification in a lambda on the way. Installing
 * comes first, since it makes a library both the process's and the returned object's. Uninstalling
 * works on whichever library the process has at that moment.
 */
#include "zarn/iface/tuifi/testing/FakeTuif.h"

#include "tuiflibrary.h"

namespace zarn::iface::tuifi::testing {

namespace {

// Rounds up to whole words and leaves the padding zero: 5 bytes give (5 + 3) / 4 = 2 words, the
// last three bytes 0. Bytes are copied in memory order, so a word's numeric value follows the
// host's byte order. Empty input gives no words.
std::vector<uint32_t> wordsOf(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> words((bytes.size() + 3) / 4, 0);
    auto* image = reinterpret_cast<uint8_t*>(words.data());
    for (size_t i = 0; i < bytes.size(); ++i) image[i] = bytes[i];
    return words;
}

}  // namespace

FakeTuif::FakeTuif(std::shared_ptr<detail::Library> library) : mLibrary(std::move(library)) {}

std::shared_ptr<FakeTuif> FakeTuif::install() {
    auto library = std::make_shared<detail::Library>();
    detail::setProcessLibrary(library);
    return std::make_shared<FakeTuif>(library);
}

void FakeTuif::uninstall() {
    // Must come before the library is replaced, as the sessions to close are found through the
    // process's current library.
    detail::processLibrary()->closeAll();
    detail::setProcessLibrary(nullptr);
}

std::vector<std::string> FakeTuif::journal() const {
    return mLibrary->journal();
}

void FakeTuif::clearJournal() {
    mLibrary->clearJournal();
}

void FakeTuif::setRequestHook(std::function<void(const Request&)> hook) {
    // An empty function is caught here because the lambda below would never be empty itself: the
    // library would call it, and the call inside would throw std::bad_function_call.
    if (!hook) {
        mLibrary->setHook(nullptr);
        return;
    }
    mLibrary->setHook([hook = std::move(hook)](const std::string& operation, uint32_t suid,
                                               uint32_t byteCount, const std::vector<uint32_t>& words,
                                               const std::string& text, uint32_t flags) {
        Request request;
        request.operation = operation;
        request.flags = flags;
        request.suid = suid;
        request.byteCount = byteCount;
        request.words = words;
        // The request keeps the byte count as given, while the payload ends with the words: a
        // count of 12 with two words leaves 8 bytes here.
        request.bytes = detail::payloadBytes(words, byteCount);
        request.text = text;
        hook(request);
    });
}

std::size_t FakeTuif::deliverEvent(uint32_t suid, const std::vector<uint8_t>& bytes) {
    // The count travels beside the words because padding hides the true length: 5 bytes fill two
    // words, and only the count of 5 tells payload from padding.
    return mLibrary->deliverEvent(suid, wordsOf(bytes), static_cast<uint32_t>(bytes.size()));
}

std::size_t FakeTuif::deliverEvent(uint32_t suid, std::vector<uint32_t> words, uint32_t byteCount) {
    return mLibrary->deliverEvent(suid, std::move(words), byteCount);
}

std::shared_ptr<IEvent> FakeTuif::makeEvent(uint32_t suid, const std::vector<uint8_t>& bytes) {
    return detail::makeEvent(suid, wordsOf(bytes), static_cast<uint32_t>(bytes.size()));
}

std::shared_ptr<IEvent> FakeTuif::makeEvent(uint32_t suid, std::vector<uint32_t> words, uint32_t byteCount) {
    return detail::makeEvent(suid, std::move(words), byteCount);
}

std::vector<std::shared_ptr<IEventClient>> FakeTuif::eventClients(uint32_t suid) const {
    return mLibrary->eventClients(suid);
}

std::size_t FakeTuif::notifyConnecting(int32_t reason) {
    return mLibrary->deliverSessionNotification([reason](ISessionClient& c) { c.onConnecting(reason); });
}
std::size_t FakeTuif::notifyDisconnected(int32_t reason) {
    return mLibrary->deliverSessionNotification([reason](ISessionClient& c) { c.onDisconnected(reason); });
}
std::size_t FakeTuif::notifyConnected() {
    return mLibrary->deliverSessionNotification([](ISessionClient& c) { c.onConnected(); });
}

std::size_t FakeTuif::notifyStartupEvent1(bool value) {
    return mLibrary->deliverStartupNotification(
        [value](IEngineStartupEventClient& c) { c.onStartupEvent1(value); });
}
std::size_t FakeTuif::notifyStartupEvent2(uint32_t value) {
    return mLibrary->deliverStartupNotification(
        [value](IEngineStartupEventClient& c) { c.onStartupEvent2(value); });
}
std::size_t FakeTuif::notifyStartupEvent3(uint32_t value) {
    return mLibrary->deliverStartupNotification(
        [value](IEngineStartupEventClient& c) { c.onStartupEvent3(value); });
}
std::size_t FakeTuif::notifyStartupEvent4(uint32_t value) {
    return mLibrary->deliverStartupNotification(
        [value](IEngineStartupEventClient& c) { c.onStartupEvent4(value); });
}
std::size_t FakeTuif::notifyStartupEvent5(uint32_t value) {
    return mLibrary->deliverStartupNotification(
        [value](IEngineStartupEventClient& c) { c.onStartupEvent5(value); });
}
std::size_t FakeTuif::notifyStartupEvent6(int32_t value, const std::string& text) {
    return mLibrary->deliverStartupNotification(
        [value, text](IEngineStartupEventClient& c) { c.onStartupEvent6(value, text); });
}
std::size_t FakeTuif::notifyStartupEvent7() {
    return mLibrary->deliverStartupNotification([](IEngineStartupEventClient& c) { c.onStartupEvent7(); });
}
std::size_t FakeTuif::notifyStartupEvent8(bool value) {
    return mLibrary->deliverStartupNotification(
        [value](IEngineStartupEventClient& c) { c.onStartupEvent8(value); });
}

std::size_t FakeTuif::openSessionCount() const {
    return mLibrary->openSessionCount();
}

void FakeTuif::closeAll() {
    // Acts on this object's own library, which after a later install or uninstall is no longer the
    // process's.
    mLibrary->closeAll();
}

void FakeTuif::failConnect(bool fail) {
    // The library takes both flags at once, so each setter remembers its own and resends the
    // other: failConnect(true), then failCreateSession(true), passes true for both.
    mFailConnect = fail;
    mLibrary->setFailures(mFailConnect, mFailCreateSession);
}

void FakeTuif::failCreateSession(bool fail) {
    mFailCreateSession = fail;
    mLibrary->setFailures(mFailConnect, mFailCreateSession);
}

}  // namespace zarn::iface::tuifi::testing
