// The TUIF library stand-in's test controls, which the control link's tests
// and the simulated engine rely on: the journal and the hook of every call,
// deliveries to the registered clients only, and the release of the clients
// at close, with no delivery still running once close has returned.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zarn/iface/tuifi/Tuif.h"
#include "zarn/iface/tuifi/testing/FakeTuif.h"
#include "zarn/testing/waiting.h"

namespace {

using namespace zarn::iface::tuifi;
using zarn::iface::tuifi::testing::FakeTuif;
using zarn::iface::tuifi::testing::Request;

// A client of every kind that records what it is told.
struct Clients : ISessionClient, IEngineStartupEventClient, IEventClient {
    // Each recorded line is the method's name and then its arguments, separated by spaces. The
    // tests compare whole lines, so a change of wording here breaks their expectations.
    void onConnecting(int32_t reason) override { add("onConnecting " + std::to_string(reason)); }
    void onDisconnected(int32_t reason) override { add("onDisconnected " + std::to_string(reason)); }
    void onConnected() override { add("onConnected"); }
    // std::to_string has no overload for bool, so the value is promoted to int and recorded as 1
    // or 0.
    void onStartupEvent1(bool value) override { add("onStartupEvent1 " + std::to_string(value)); }
    void onStartupEvent2(uint32_t value) override { add("onStartupEvent2 " + std::to_string(value)); }
    void onStartupEvent3(uint32_t value) override { add("onStartupEvent3 " + std::to_string(value)); }
    void onStartupEvent4(uint32_t value) override { add("onStartupEvent4 " + std::to_string(value)); }
    void onStartupEvent5(uint32_t value) override { add("onStartupEvent5 " + std::to_string(value)); }
    void onStartupEvent6(int32_t value, const std::string& text) override {
        add("onStartupEvent6 " + std::to_string(value) + " " + text);
    }
    void onStartupEvent7() override { add("onStartupEvent7"); }
    void onStartupEvent8(bool value) override { add("onStartupEvent8 " + std::to_string(value)); }
    // The suid is written in decimal, so 0x0241 shows as 577. The size shown is the byte count the
    // event reports, not one worked out from the words.
    void eventNotify(std::shared_ptr<IEvent> event) override {
        std::vector<uint32_t> words;
        uint32_t count = 0;
        event->getData(words, count);
        add("event " + std::to_string(event->getSuid()) + " bytes=" + std::to_string(count));
        // Runs after add has released the mutex, so a hook that blocks or closes the session does
        // not hold up seen(). The line is already recorded by then.
        if (onEvent) onEvent();
    }

    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    // Returns a copy made under the lock, so a test can compare it while another thread may still
    // be adding lines.
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return lines;
    }

    // Optional, and read without the mutex. Set it before the delivery starts; the threaded tests
    // set it before they create the delivering thread.
    std::function<void()> onEvent;
    std::mutex mutex;
    std::vector<std::string> lines;
};

class FakeTuifTest : public ::testing::Test {
  protected:
    FakeTuifTest() : fake(FakeTuif::install()), clients(std::make_shared<Clients>()) {}
    // Runs before the members are released, so a session that a test left open is still held by
    // the fixture at this point. It is also the second uninstall in the test that calls it itself.
    ~FakeTuifTest() override { FakeTuif::uninstall(); }

    // Makes the first three journal entries: Connect, createSession and
    // createEngineStartupService. One Clients object serves both the session and the startup
    // service, so both have to let it go before it can expire. Call it before using session or
    // service, which are null until then.
    std::shared_ptr<ISession> open() {
        session = ITuif::Connect()->createSession(clients, "EPC");
        service = session->createEngineStartupService(clients, "EPC");
        return session;
    }

    std::shared_ptr<FakeTuif> fake;
    std::shared_ptr<Clients> clients;
    std::shared_ptr<ISession> session;
    std::shared_ptr<IEngineStartupService> service;
};

TEST_F(FakeTuifTest, JournalsEveryCallAndShowsItToTheHook) {
    std::vector<Request> requests;
    // Set before open(), so that requests[i] and journal entry i describe the same call; the index
    // checks below depend on that.
    fake->setRequestHook([&](const Request& request) { requests.push_back(request); });
    open();
    session->registerEventClient(clients, 0x0241);
    session->connectDevice("127.0.0.9");
    // Words are journalled as little-endian bytes: 0x00000002 becomes 02 00 00 00, so two words
    // fill the 8 bytes given.
    session->send(0x100, 0x0301, 8, {0x00000002, 0x00000002});
    // A byte count beyond the words: the bytes are only those the words hold.
    session->send(0x100, 0x0300, 9, {0x00010001});
    session->enableWatchdog();
    session->disableWatchdog();
    service->getVersions();
    service->gotoNormalMode();
    service->generateEngineReports();
    service->generateEngineLogging();
    service->getEngineReports();
    service->getEngineLogging();
    service->reboot();
    session->disconnectDevice();
    session->unregisterEventClients();
    session->close();

    const std::vector<std::string> expected = {
        "Connect",
        "createSession EPC",
        "createEngineStartupService EPC",
        "registerEventClient suid=0x241",
        "connectDevice 127.0.0.9",
        "send flags=0x100 suid=0x301 bytes=8 data=02 00 00 00 02 00 00 00",
        "send flags=0x100 suid=0x300 bytes=9 data=01 00 01 00",
        "enableWatchdog",
        "disableWatchdog",
        "getVersions",
        "gotoNormalMode",
        "generateEngineReports",
        "generateEngineLogging",
        "getEngineReports",
        "getEngineLogging",
        "reboot",
        "disconnectDevice",
        "unregisterEventClients",
        "close",
    };
    EXPECT_EQ(fake->journal(), expected);
    // An assertion, not an expectation: the indexing that follows would run past the end of a
    // shorter vector.
    ASSERT_EQ(requests.size(), expected.size());
    EXPECT_EQ(requests[3].operation, "registerEventClient");
    EXPECT_EQ(requests[3].suid, 0x0241u);
    EXPECT_EQ(requests[4].text, "127.0.0.9");
    EXPECT_EQ(requests[5].operation, "send");
    EXPECT_EQ(requests[5].flags, 0x100u);
    EXPECT_EQ(requests[5].suid, 0x0301u);
    EXPECT_EQ(requests[5].byteCount, 8u);
    EXPECT_EQ(requests[5].words, (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(requests[5].bytes, (std::vector<uint8_t>{2, 0, 0, 0, 2, 0, 0, 0}));
    // The count is kept as the caller gave it, 9, while the bytes stop at the 4 held by the single
    // word 0x00010001.
    EXPECT_EQ(requests[6].byteCount, 9u);
    EXPECT_EQ(requests[6].bytes, (std::vector<uint8_t>{1, 0, 1, 0}));
    EXPECT_EQ(requests[1].text, "EPC");
}

TEST_F(FakeTuifTest, DeliversToTheClientsOfTheOpenSessionsOnly) {
    open();
    session->registerEventClient(clients, 0x0241);
    // The result is the number of clients reached. The one registered for this suid gives 1, and
    // the suid on the next line, which has no client, gives 0.
    EXPECT_EQ(fake->deliverEvent(0x0241, {0x03, 0x00, 0x00, 0x00}), 1u);
    EXPECT_EQ(fake->deliverEvent(0x0A12, {0x00}), 0u);
    EXPECT_EQ(fake->notifyConnecting(4), 1u);
    EXPECT_EQ(fake->notifyStartupEvent6(2, "x"), 1u);
    EXPECT_EQ(clients->seen(),
              (std::vector<std::string>{"event 577 bytes=4", "onConnecting 4", "onStartupEvent6 2 x"}));

    std::weak_ptr<Clients> weak = clients;
    // Drops the fixture's own reference, so that only references held on the library side can keep
    // the client alive. The fixture still holds session and service, so expiry shows that close
    // itself releases the clients, including the startup service's.
    clients.reset();
    session->close();
    EXPECT_TRUE(weak.expired()) << "close releases every client";
    EXPECT_EQ(fake->deliverEvent(0x0241, {0x03, 0x00, 0x00, 0x00}), 0u);
    EXPECT_EQ(fake->notifyConnected(), 0u);
    EXPECT_EQ(fake->notifyStartupEvent7(), 0u);
    EXPECT_EQ(fake->openSessionCount(), 0u);
}

// The hook calls back into the fake while send is still running, so the fake must not hold a
// non-recursive lock around the hook. The result is checked straight after send, with no wait, so
// the delivery has to be complete by then.
TEST_F(FakeTuifTest, TheHookMayAnswerACommandWithAnEvent) {
    open();
    session->registerEventClient(clients, 0x0241);
    fake->setRequestHook([this](const Request& request) {
        if (request.operation == "send") fake->deliverEvent(0x0241, {0x02, 0x00, 0x00, 0x00});
    });
    session->send(0x100, 0x0301, 8, {2, 2});
    EXPECT_EQ(clients->seen(), std::vector<std::string>{"event 577 bytes=4"});
}

TEST_F(FakeTuifTest, AClientMayCloseItsSessionFromItsOwnDelivery) {
    open();
    session->registerEventClient(clients, 0x0241);
    // Here close runs inside the delivery it would otherwise wait for. It must not wait for a
    // delivery on its own thread, or it would never return.
    clients->onEvent = [this] { session->close(); };
    EXPECT_EQ(fake->deliverEvent(0x0241, {0x03, 0x00, 0x00, 0x00}), 1u);
    EXPECT_EQ(fake->openSessionCount(), 0u);
}

TEST_F(FakeTuifTest, CloseReturnsOnlyAfterADeliveryOnAnotherThreadHasEnded) {
    open();
    session->registerEventClient(clients, 0x0241);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    zarn::testing::Signal entered;
    std::mutex orderMutex;
    std::vector<std::string> order;
    clients->onEvent = [&] {
        entered.raise();
        // Waits before taking orderMutex. With the lock held during the wait, a close that
        // returned too early could not record itself first, and the test would pass wrongly.
        released.wait();
        std::lock_guard lock(orderMutex);
        order.push_back("delivery ended");
    };

    std::thread library([this] { fake->deliverEvent(0x0241, {0x03, 0x00, 0x00, 0x00}); });
    // Makes sure the delivery is inside the client before the closer starts; otherwise close might
    // find nothing to wait for.
    ASSERT_TRUE(entered.waitFor());
    std::thread closer([&] {
        session->close();
        std::lock_guard lock(orderMutex);
        order.push_back("close returned");
    });
    // close lets the clients go before it waits: once the session no longer
    // counts as open, close is waiting for the delivery.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The deadline keeps a close that never drops the session from hanging the loop. The delivery
    // is released either way, so that both threads can be joined.
    while (fake->openSessionCount() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    release.set_value();
    library.join();
    closer.join();
    EXPECT_EQ(order, (std::vector<std::string>{"delivery ended", "close returned"}));
}

TEST_F(FakeTuifTest, OnceCloseHasReturnedNoDeliveryHoldsAClient) {
    // A delivery on another thread is running when the session closes: the
    // owner of the client that it took goes before close returns, so that
    // the client's owner, letting go after close, is its last one.
    open();
    session->registerEventClient(clients, 0x0241);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    zarn::testing::Signal entered;
    // Must be set while the fixture still holds the client, as clients is reset below and can no
    // longer be used to reach it.
    clients->onEvent = [&] {
        entered.raise();
        released.wait();
    };
    std::weak_ptr<Clients> weak = clients;
    clients.reset();

    std::thread library([this] { fake->deliverEvent(0x0241, {0x03, 0x00, 0x00, 0x00}); });
    ASSERT_TRUE(entered.waitFor());
    // Starts as true, so the test passes only if the closer has really seen the client gone.
    bool heldAfterClose = true;
    std::thread closer([&] {
        session->close();
        // Read on the closing thread right after close returns; checking after the joins would
        // also accept a client released late. The join of closer makes the plain bool readable by
        // the main thread.
        heldAfterClose = !weak.expired();
    });
    // Once the session no longer counts as open, close is waiting for the
    // delivery.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fake->openSessionCount() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    release.set_value();
    closer.join();
    library.join();
    EXPECT_FALSE(heldAfterClose);
}

TEST_F(FakeTuifTest, UninstallClosesSessionsLeftOpen) {
    open();
    session->registerEventClient(clients, 0x0241);
    std::weak_ptr<Clients> weak = clients;
    clients.reset();
    // The session is still held by the fixture and was never closed by the test, so the client can
    // only go through uninstall. The fake itself lives on through the fixture's pointer, which is
    // why it can still be asked below.
    FakeTuif::uninstall();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(fake->openSessionCount(), 0u);
    EXPECT_EQ(fake->deliverEvent(0x0241, {0x03, 0x00, 0x00, 0x00}), 0u);
}

}  // namespace

namespace {

// The event's words replace what the vector held, its capacity kept; the byte
// count is given as made, also one the words do not hold.
TEST(FakeTuifEventTest, DataReplacesTheWordsGiven) {
    struct Case {
        std::vector<uint32_t> words;
        uint32_t byteCount;
    };
    // The counts cover no data, an exact fit (one word, 4 bytes), fewer bytes than the words hold
    // (6 of 8) and more (12 against 4).
    const Case cases[] = {{{}, 0}, {{0x00000003u}, 4}, {{0x11223344u, 0x55u}, 6}, {{0x1u}, 12}};
    for (const Case& c : cases) {
        std::shared_ptr<IEvent> event = FakeTuif::makeEvent(0x241, c.words, c.byteCount);
        // Four words are more than any case needs, so filling the vector never requires a new
        // allocation and its data pointer must stay the same. Leftover words would show up in the
        // comparison.
        std::vector<uint32_t> words{0xdeadbeefu, 1u, 2u, 3u};
        const uint32_t* storage = words.data();
        // Matches none of the cases, so a count that getData failed to write would be noticed,
        // even where 0 is expected.
        uint32_t byteCount = 99;
        event->getData(words, byteCount);
        EXPECT_EQ(words, c.words);
        EXPECT_EQ(words.data(), storage) << "a vector large enough is filled in place";
        EXPECT_EQ(byteCount, c.byteCount);
    }
}

}  // namespace
