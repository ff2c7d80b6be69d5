// The accessor link's connect sequence on the deterministic platform: the
// service calls and message fields in order, the login token, the engine
// numbers, the scanner decision and the failure of each step.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "accessorfixture.h"

namespace accessortest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using zarn::iface::accessori::PortType;
using zarn::iface::accessori::PortType_Admin;
using zarn::iface::accessori::PortType_Print;
using zarn::iface::accessori::PortType_PrintData;
using zarn::iface::accessori::PortType_Scan;
using zarn::iface::accessori::PortType_Trans;

// Starting only opens the session: ElementsAre checks both order and completeness, so an extra
// service call, such as a port opened or a message sent this early, fails the test. The client
// must hear nothing yet.
TEST_F(AccessorTest, ConstructionTracesTheIdentityAndConnectIpcOpensTheSession) {
    start();
    EXPECT_TRUE(mPlatform.capture().hasTrace(1, "[ID=60, IP=127.0.0.9]"));
    EXPECT_TRUE(mPlatform.capture().hasTrace(1, "Accessor::connectIPC"));
    EXPECT_THAT(mService.journal(), ElementsAre("Connect", "openSession EPC -> session 1", "setEpc set"));
    EXPECT_THAT(configCalls(), ElementsAre("getModuleConfig EPC Accessor"));
    EXPECT_THAT(mClient.lines(), IsEmpty());
}

// The connect has two phases. The first run takes the accessor through its ports and messages up
// to CONNECTED while the client's record stays empty; only the confirmation sent by hand
// afterwards sets the connected state and produces onAccessorConnected.
TEST_F(AccessorTest, FullSequenceWithScannerConnectsOnlyWhenTheServiceConfirms) {
    startAndClear();
    answerAllWithSuccess();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();

    EXPECT_THAT(mService.journal(), ElementsAreArray(sequenceLines(true)));
    EXPECT_THAT(configCalls(), ElementsAre("getEngineData", "setNumbers 1 2 3 4"));
    EXPECT_TRUE(mPlatform.capture().hasTrace(1, "CONNECTED"));
    EXPECT_TRUE(mPlatform.capture().hasTrace(1, "Accessor::initScanReply [result=1]."));
    EXPECT_THAT(mClient.lines(), IsEmpty()) << "the link is up only once the service confirms";

    // The queue is run again before the client is checked, because the confirmation may be handled
    // as posted work rather than inside this call.
    ASSERT_TRUE(mService.connectSequenceComplete());
    mPlatform.runUntilIdle();
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorConnected"));
    EXPECT_TRUE(mPlatform.capture().hasTrace(2, "connectSequenceComplete"));
    const auto snapshot = state();
    EXPECT_TRUE(snapshot.connected);
    // This is the order of opening, not of the port numbers: PrintData comes before Print, and
    // Scan, present only with a scanner, comes last.
    EXPECT_THAT(snapshot.openPorts, ElementsAre(PortType_Admin, PortType_PrintData, PortType_Print,
                                                PortType_Trans, PortType_Scan));
}

TEST_F(AccessorTest, StepTracesComeInOrderAtTheirLevels) {
    startAndClear();
    answerAllWithSuccess();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();

    // Of the step replies only the scan reply is traced at level 1; the admin, print, trans and
    // event replies appear in the level 2 list below.
    EXPECT_THAT(mPlatform.capture().traceMessages(1),
                ElementsAre("Accessor::connectDevice", "Accessor::initScanReply [result=1].", "CONNECTED"));
    // The numbers follow the opening order Admin 0, PrintData 4, Print 1, Trans 7, Scan 2. No init
    // step follows "openPort 4", since PrintData opens without a message of its own and Print is
    // opened straight after it.
    EXPECT_THAT(
        mPlatform.capture().traceMessages(2),
        ElementsAre("Accessor::openPorts", "Accessor::openPort 0", "Accessor::initAdminPort",
                    "Accessor::initAdminPort [result=1][hasScanner=yes]", "Accessor::openPort 4",
                    "Accessor::openPort 1", "Accessor::initPrintPort", "Accessor::initPrintReply [result=1].",
                    "Accessor::openPort 7", "Accessor::initTransPort", "Accessor::initTransReply [result=1].",
                    "Accessor::openPort 2", "Accessor::initScanPort", "Accessor::setEventNotifications",
                    "Accessor::setEventNotificationsReply [result=1]."));
    // Posted work is traced under the operation that posted it.
    for (const auto& record : mPlatform.capture().traces()) {
        EXPECT_EQ(record.component, "EPC_TAVIK2");
        // rfind with start position 0 can match only at the very beginning, so a result of 0 means
        // the function name starts with this prefix.
        EXPECT_EQ(record.function.rfind("zarn::dvcprx::epc_tavik::Accessor::", 0), 0u) << record.function;
        // The thread name shows that the steps run on the accessor's own thread, including those
        // started by a reply.
        EXPECT_EQ(record.thread, "EPC Accessor") << record.message;
    }
}

// A scanner is used only when the model has one and field 16 of the admin reply is 0. For a model
// without a scanner, field 16 must not even be read, which expectTestValue checks separately from
// the result.
TEST_F(AccessorTest, ScannerDecisionOfTheAdminReply) {
    struct Case {
        bool modelHasScanner;
        int32_t field16;
        bool expectScanner;
        bool expectTestValue;
    };
    const Case cases[] = {
        {true, 0, true, true},
        {true, 1, false, true},
        {false, 0, false, false},
        {false, 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "model scanner " << c.modelHasScanner << ", field 16 " << c.field16);
        // An accessor left by the previous case is disconnected and its queued work run before it
        // is replaced, so that none of its late calls land in the journals of the next case.
        if (mAccessor) {
            mAccessor->disconnectIPC();
            mPlatform.runUntilIdle();
        }
        if (c.modelHasScanner) {
            startAndClear();
        } else {
            // The model is chosen by the accessor's type, so this branch builds the scannerless
            // one itself. It then clears the service journal and the traces, because the counts
            // below must cover this case's connect only.
            mAccessor = std::make_shared<AccessorWithoutScanner>(mClient);
            mAccessor->connectIPC();
            mService.clearJournal();
            mPlatform.capture().clear();
        }
        // Field 0 with value 1 is the success result. Without it the sequence would stop at the
        // admin step and the scanner decision would never show in later messages.
        mAdminReply = {{0, 1}, {16, c.field16}};
        answerAllWithSuccess();
        mAccessor->connectDevice();
        mPlatform.runUntilIdle();

        // With a scanner the five messages are admin, print, trans, scan and events. Without one
        // only the scan message drops out, leaving four, and the Scan port is not opened.
        EXPECT_THAT(journalStartingWith("send").size(), c.expectScanner ? 5u : 4u);
        EXPECT_THAT(journalStartingWith("openPort Scan").size(), c.expectScanner ? 1u : 0u);
        EXPECT_EQ(mPlatform.capture().hasTrace(2, "No scanner present. Skipping SJOB port."),
                  !c.expectScanner);
        EXPECT_TRUE(
            mPlatform.capture().hasTrace(2, std::string("Accessor::initAdminPort [result=1][hasScanner=") +
                                                (c.expectScanner ? "yes" : "no") + "]"));
        // The read log has lines such as "message 1 testValue 16 -> false", so a search for the
        // middle part finds the read whatever its outcome was.
        bool testedField16 = false;
        for (const auto& read : mService.replyReads()) {
            testedField16 |= read.find("testValue 16") != std::string::npos;
        }
        EXPECT_EQ(testedField16, c.expectTestValue);
        EXPECT_EQ(state().hasScanner, c.expectScanner);
    }
}

// Here the model has a scanner but field 16 is 1, which switches it off. The trans reply must then
// lead directly to the event notifications; if that step hung on the scan reply alone, the
// sequence would never complete.
TEST_F(AccessorTest, WithoutScannerTheEventNotificationsFollowTheTransReply) {
    startAndClear();
    mAdminReply = {{0, 1}, {16, 1}};
    answerAllWithSuccess();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    EXPECT_THAT(mService.journal(), ElementsAreArray(sequenceLines(false)));
    EXPECT_THAT(state().openPorts,
                ElementsAre(PortType_Admin, PortType_PrintData, PortType_Print, PortType_Trans));
}

TEST_F(AccessorTest, TheAdminReplyFieldsAreReadInOrder) {
    startAndClear();
    answerAllWithSuccess();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    const Lines reads = mService.replyReads();
    // The range below takes the first four reads, so a shorter list has to stop the test here,
    // before an iterator runs past the end.
    ASSERT_GE(reads.size(), 4u);
    // The result is read first, then the scanner field, then the engine numbers. 258 is 0x0102 and
    // 772 is 0x0304, the values behind "setNumbers 1 2 3 4".
    EXPECT_THAT(Lines(reads.begin(), reads.begin() + 4),
                ElementsAre("message 1 getValue 0 -> 1", "message 1 testValue 16 -> false",
                            "message 1 getValue 15 -> 258", "message 1 getValue 12 -> 772"));
}

// Each byte gives one number, high nibble times ten plus low nibble, with the high byte first.
// Field 15 holds the first two numbers and field 12 the last two. For example, 0x1A0F gives
// 1*10+10 = 20 and 0*10+15 = 15, and 0xFF gives 15*10+15 = 165.
TEST_F(AccessorTest, EngineNumbersAreDecodedFromBinaryCodedDecimal) {
    struct Case {
        int32_t field15;
        int32_t field12;
        const char* numbers;
    };
    const Case cases[] = {
        {0x0102, 0x0304, "setNumbers 1 2 3 4"},
        {0x1234, 0x9900, "setNumbers 12 34 99 0"},
        // Nibbles above 9 count as they are.
        {0x1A0F, 0xFFFF, "setNumbers 20 15 165 165"},
        // Only the low 16 bits carry the numbers.
        {static_cast<int32_t>(0xABCD0102), 0x7F0000, "setNumbers 1 2 0 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.numbers);
        if (mAccessor) {
            mAccessor->disconnectIPC();
            mPlatform.runUntilIdle();
        }
        startAndClear();
        mAdminReply = {{0, 1}, {15, c.field15}, {12, c.field12}};
        answerAllWithSuccess();
        mAccessor->connectDevice();
        mPlatform.runUntilIdle();
        // The engine data is fetched once and the numbers are set once per connect; the exact
        // match also fails on a second setNumbers.
        EXPECT_THAT(configCalls(), ElementsAre("getEngineData", c.numbers));
    }
}

// --- the login token ---------------------------------------------------

TEST_F(AccessorTest, AdminMessageCarriesTheTokenPackedIntoWordsWithZeroFill) {
    startAndClear();
    // No answers are set up in this test, so the sequence waits after the admin message, and that
    // is the only message in the sent list.
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();

    const auto sent = mService.sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto* data = sent[0].dataWrite(0);
    ASSERT_NE(data, nullptr);

    uint8_t expected[36] = {};
    // The length goes in as the buffer's capacity, 36, and comes back as the bytes used, 29.
    uint32_t length = sizeof expected;
    ASSERT_TRUE(zarn::dvcprx::epc_tavik::buildLoginToken(kName, kCode, kDevice, expected, length));
    ASSERT_EQ(length, 29u);
    EXPECT_EQ(data->size, 29);
    // 29 bytes need eight words of four bytes, 32 in all, so the last word carries only byte 28.
    ASSERT_EQ(data->words.size(), 8u);
    // Packing puts the lowest byte first: a token beginning "Tst1" has the bytes 0x54, 0x73, 0x74,
    // 0x31 and gives the first word 0x31747354.
    for (uint32_t word = 0; word < 8; ++word) {
        uint32_t packed = 0;
        for (uint32_t byte = 0; byte < 4; ++byte) {
            // Positions from length on count as zero here, whatever the builder may have left in
            // its buffer beyond the token.
            const uint32_t at = word * 4 + byte;
            packed |= (at < length ? static_cast<uint32_t>(expected[at]) : 0u) << (8 * byte);
        }
        EXPECT_EQ(data->words[word], packed) << "word " << word;
    }
    EXPECT_EQ(data->words[7] >> 8, 0u) << "the last word's three unused bytes are zero";
    const auto bytes = sent[0].data(0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "Tst1+");
    // Field 3 follows the token.
    ASSERT_EQ(sent[0].fields.size(), 2u);
    EXPECT_EQ(sent[0].fields[0].index, 0);
    EXPECT_EQ(sent[0].value(3), 0);
}

TEST_F(AccessorTest, TokenThatCannotBeBuiltIsReportedAndTheLoginGoesOutEmpty) {
    // A name this long leaves no room for the token in the admin buffer.
    const std::string longName(32, 'n');
    // The name is set before the accessor starts, so the test does not depend on when the accessor
    // reads the setting.
    mConfig.setSetting("login.name", longName);
    startAndClear();
    answerAllWithSuccess();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();

    const auto fatals = mPlatform.capture().fatals();
    ASSERT_EQ(fatals.size(), 1u);
    // The size in the message is the capacity of the admin buffer, not the length of the name,
    // which is 32 here.
    EXPECT_EQ(fatals[0].message, "Failed to get password [name=" + longName + "][size=36]");
    EXPECT_EQ(fatals[0].severity, 1);
    EXPECT_EQ(fatals[0].code, 11504);

    const auto sent = mService.sent();
    ASSERT_FALSE(sent.empty());
    const auto* data = sent[0].dataWrite(0);
    ASSERT_NE(data, nullptr);
    // Field 0 is still written, with size 0 and no words, so the message keeps its shape when
    // there is no token.
    EXPECT_EQ(data->size, 0);
    EXPECT_THAT(data->words, IsEmpty());
    // The step goes on as with any token.
    EXPECT_EQ(mService.journal().back(), "completeConnectSequence");
}

// --- failures of the steps --------------------------------------------

TEST_F(AccessorTest, FailureOfEachStepTracesRetriesAndGoesNoFurther) {
    // Five steps times three outcomes are run through one fixture. Whatever step fails, the ending
    // is the same: the ports opened so far are closed, the device is disconnected and one retry
    // timer is started. Only the list of open ports and the failure trace differ.
    struct Step {
        Command command;
        const char* failTrace;
        std::vector<PortType> openBeforeFailure;
    };
    // PrintData is already open when the print step fails, because it is opened just ahead of
    // Print. The events step opens no port, so its list equals that of the scan step.
    const Step steps[] = {
        {kAdmin, "Accessor::initAdminPort FAIL", {PortType_Admin}},
        {kPrint, "Accessor::initPrintReply FAIL", {PortType_Admin, PortType_PrintData, PortType_Print}},
        {kTrans,
         "Accessor::initTransReply FAIL",
         {PortType_Admin, PortType_PrintData, PortType_Print, PortType_Trans}},
        {kScan,
         "Accessor::initScanReply FAIL",
         {PortType_Admin, PortType_PrintData, PortType_Print, PortType_Trans, PortType_Scan}},
        {kEvents,
         "Accessor::setEventNotificationsReply FAIL",
         {PortType_Admin, PortType_PrintData, PortType_Print, PortType_Trans, PortType_Scan}},
    };
    // Result 2 is tested beside 0 because only 1 counts as success; a check for "not zero" would
    // wrongly let it through.
    const Outcome outcomes[] = {Outcome::Result0, Outcome::Result2, Outcome::Error};
    for (const auto& step : steps) {
        for (const Outcome outcome : outcomes) {
            SCOPED_TRACE(::testing::Message() << step.failTrace << ", outcome " << static_cast<int>(outcome));
            if (mAccessor) {
                mAccessor->disconnectIPC();
                mPlatform.runUntilIdle();
                // 20000 ms is longer than the 10000 ms retry delay, so a timer left by the
                // previous case falls due here and not in the middle of the next one.
                mPlatform.advance(20000);
            }
            startAndClear();
            // The timer journal is compared in full below, so it must hold nothing from the start
            // or from an earlier case.
            mPlatform.virtualTime().clearJournal();
            answerWith([&](const SentMessage& message) {
                return message.command == step.command ? outcome : Outcome::Success;
            });
            mAccessor->connectDevice();
            mPlatform.runUntilIdle();

            // An error reported by the service has no trace of its own.
            EXPECT_EQ(mPlatform.capture().hasTrace(1, step.failTrace), outcome != Outcome::Error);
            Lines closing;
            // The ports close in the order they were opened, and disconnectDevice comes after the
            // last of them. Only the journal's tail is compared, as the successful steps before it
            // depend on which step fails.
            for (const PortType type : step.openBeforeFailure) {
                closing.push_back("closePort " + zarn::iface::accessori::testing::portName(type));
            }
            closing.push_back("disconnectDevice");
            const Lines journal = mService.journal();
            ASSERT_GE(journal.size(), closing.size());
            EXPECT_THAT(Lines(journal.end() - static_cast<long>(closing.size()), journal.end()),
                        ElementsAreArray(closing))
                << "the failed message is the last one sent; the ports close and the engine is let go";
            // Since the failed step's message is still the last one sent, no later step was
            // started after the failure.
            EXPECT_EQ(mService.sent().back().command, step.command);
            EXPECT_TRUE(journalStartingWith("completeConnectSequence").empty());
            EXPECT_THAT(mPlatform.virtualTime().journal(),
                        ElementsAre("startTimer name=EPC Tavik Retry Accessor Connection delay=10000"));
            EXPECT_TRUE(mPlatform.capture().hasTrace(
                2, "Accessor: scheduleRetry() Retrying in 10000ms (mInner->mConnectionRetryCount 12)."));
            EXPECT_THAT(state().openPorts, IsEmpty());
            EXPECT_THAT(mClient.lines(), IsEmpty());
        }
    }
}

// From a failed reply to the restart: the ports closed by name, the pause
// scheduled, and retry itself adds no trace while retries remain.
TEST_F(AccessorTest, RetryTracesClosingThePortsByNameAndTheRestart) {
    startAndClear();
    int eventMessages = 0;
    answerWith([&](const SentMessage& message) {
        // The counter is raised only for event messages, because && skips its right side for other
        // commands. So the first event message fails and the one sent after the restart succeeds.
        return message.command == kEvents && ++eventMessages == 1 ? Outcome::Result0 : Outcome::Success;
    });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    // Advancing by exactly the retry delay makes the timer due, which starts the second attempt.
    mPlatform.advance(10000);

    std::vector<std::pair<int, std::string>> traces;
    bool failed = false;
    for (const auto& record : mPlatform.capture().traces()) {
        // The flag stays set once the failing reply is seen, so the list also collects the traces
        // of the second attempt. That is why only its beginning is compared below.
        failed |= record.message == "Accessor::setEventNotificationsReply [result=0].";
        if (failed) {
            traces.emplace_back(record.level, record.message);
        }
    }
    // The Scan port goes by "SJOB port" in the closing traces. The restart passes from startRetry
    // straight to openPorts, with no second connectDevice trace.
    const std::vector<std::pair<int, std::string>> expected{
        {2, "Accessor::setEventNotificationsReply [result=0]."},
        {1, "Accessor::setEventNotificationsReply FAIL"},
        {2, "Accessor::closeAllPorts"},
        {2, "ADMIN port"},
        {2, "PRINTDATA port"},
        {2, "PRINT port"},
        {2, "TRANS port"},
        {2, "SJOB port"},
        {2, "Accessor: scheduleRetry()"},
        {2, "Accessor: scheduleRetry() Retrying in 10000ms (mInner->mConnectionRetryCount 12)."},
        {2, "Accessor: startRetry()"},
        {2, "Accessor::openPorts"},
    };
    ASSERT_GE(traces.size(), expected.size());
    EXPECT_EQ(decltype(traces)(traces.begin(), traces.begin() + static_cast<long>(expected.size())),
              expected);
}

// --- the service's session callbacks ----------------------------------

TEST_F(AccessorTest, NotificationsAreAcknowledgedWithoutATrace) {
    startAndClear();
    ASSERT_TRUE(mService.notify1());
    ASSERT_TRUE(mService.notify2());
    mPlatform.runUntilIdle();
    EXPECT_THAT(mService.journal(), ElementsAre("acknowledge notification 1", "acknowledge notification 2"));
    EXPECT_THAT(mPlatform.capture().traces(), IsEmpty());

    // The trace is checked without running the queue first, so it must exist by the time the
    // callback returns.
    ASSERT_TRUE(mService.sessionConnected());
    const auto traces = mPlatform.capture().traces();
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].level, 2);
    EXPECT_EQ(traces[0].message, "");
}

TEST_F(AccessorTest, AReplyWithoutAMessageCountsAsAFailure) {
    startAndClear();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    // The admin message is the first one sent, hence number 1. With no message to read, the result
    // is taken as 0, and with no field 16 to switch it off, the model's scanner stays on.
    ASSERT_TRUE(mService.replyWithoutMessage(1));
    mPlatform.runUntilIdle();
    EXPECT_TRUE(mPlatform.capture().hasTrace(2, "Accessor::initAdminPort [result=0][hasScanner=yes]"));
    EXPECT_TRUE(mPlatform.capture().hasTrace(1, "Accessor::initAdminPort FAIL"));
    // The one pending timer is the retry, so a missing message takes the same path as a failed
    // result.
    EXPECT_EQ(mPlatform.virtualTime().pendingTimers().size(), 1u);
}

// --- answers the service hands over twice -------------------------------

// Each result object acts on its first answer only: a repeated reply of any
// step neither runs the next step twice nor, for a failure, restarts twice.
TEST_F(AccessorTest, AReplyHandedOverTwiceActsOnce) {
    const Command commands[] = {kAdmin, kPrint, kTrans, kScan, kEvents};
    for (const Command command : commands) {
        for (const bool success : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << "command 0x" << std::hex << command << (success ? " ok" : " fail"));
            if (mAccessor) {
                mAccessor->disconnectIPC();
                mPlatform.runUntilIdle();
                mPlatform.advance(20000);
            }
            startAndClear();
            mPlatform.virtualTime().clearJournal();
            // The step under test gets its answer twice, the other steps once and with success.
            // Admin needs the full mAdminReply rather than a bare result, because the scanner
            // decision and the engine numbers come from its other fields.
            mService.setSendHook([&](const SentMessage& message) {
                ReplyFields fields = message.command == kAdmin ? mAdminReply : ReplyFields{{0, 1}};
                if (message.command != command) {
                    mService.reply(message.number, fields);
                } else {
                    mService.replyTwice(message.number, success ? fields : ReplyFields{{0, 0}});
                }
            });
            mAccessor->connectDevice();
            mPlatform.runUntilIdle();

            if (success) {
                // Comparing the whole sequence catches a step run twice: a second print message,
                // for instance, would be an extra line.
                EXPECT_THAT(mService.journal(), ElementsAreArray(sequenceLines(true)));
                EXPECT_TRUE(mPlatform.virtualTime().pendingTimers().empty());
            } else {
                // Handling the failure twice would show in three places: a second
                // disconnectDevice, a second timer, and a retry count lowered twice.
                EXPECT_THAT(journalStartingWith("disconnectDevice"), ElementsAre("disconnectDevice"));
                EXPECT_THAT(mPlatform.virtualTime().journal(),
                            ElementsAre("startTimer name=EPC Tavik Retry Accessor Connection delay=10000"));
                // The count goes from 12 to 11 with one scheduled retry; the trace
                // "mConnectionRetryCount 12" shows the value before it is lowered. A second
                // restart would leave 10.
                EXPECT_EQ(state().retryCount, 11);
            }
        }
    }
}

// A result object answered more than once, in any order, calls one handler once.
TEST(OnMessageReplyTest, TheFirstAnswerDecides) {
    using zarn::dvcprx::epc_tavik::OnMessageReply;
    enum class Answer { Reply, Error };
    const std::vector<std::vector<Answer>> cases{
        {Answer::Reply, Answer::Reply},
        {Answer::Reply, Answer::Error},
        {Answer::Error, Answer::Reply},
        {Answer::Error, Answer::Error, Answer::Reply},
    };
    for (const auto& answers : cases) {
        Lines calls;
        // The handlers only note their name, so the list shows both which one ran and how often.
        // No platform is needed, as the calls are made directly.
        OnMessageReply result([&](auto) { calls.push_back("reply"); }, [&] { calls.push_back("error"); });
        for (const Answer answer : answers) {
            // A reply with a null message still counts as the first answer and goes to the reply
            // handler, not to the error handler.
            answer == Answer::Reply ? result.onReply(nullptr) : result.onError();
        }
        EXPECT_THAT(calls, ElementsAre(answers.front() == Answer::Reply ? "reply" : "error"));
    }
}

// A confirmation the service repeats tells the controller of the link once.
TEST_F(AccessorTest, AConfirmationHandedOverTwiceConnectsOnce) {
    startAndClear();
    answerAllWithSuccess();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_TRUE(mService.connectSequenceComplete());
    // The repeat is also accepted, returning true, and comes before the queue has run. The guard
    // must therefore hold even when both confirmations are outstanding together.
    ASSERT_TRUE(mService.connectSequenceComplete());
    mPlatform.runUntilIdle();
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorConnected"));
}

}  // namespace
}  // namespace accessortest
