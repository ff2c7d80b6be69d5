/*
 * Checks the classifier from both ends: how the console text is taken out of an event's data
 * words, and how that text is split into lines and matched against the patterns to give typed
 * messages with captures and outcome flags. Tables of cases drive most of the checks, and the
 * deterministic platform's capture shows which traces and fatal reports the two steps leave. In
 * use the steps follow each other, getBootromString() first and parse() on its result, and several
 * tests run them in that order. The read drops line ends, so an event with two lines reaches the
 * parser as one.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bootrom.h"
#include "testevent.h"
#include "zarn/testing/deterministicplatform.h"

namespace zarn::dvcprx::tuif {

// Readable failures: the message as type, captures and flags.
void PrintTo(const Bootrom::Message& m, std::ostream* os) {
    // Uses find() and not at(), so that a message with a type outside the table prints as "?"
    // instead of throwing in the middle of a failure report.
    auto name = Bootrom::messageTypeNames.find(m.messageType);
    *os << (name == Bootrom::messageTypeNames.end() ? "?" : name->second) << " {";
    // Quotes around each capture keep an empty one visible.
    for (const auto& s : m.submatches) *os << " \"" << s << '"';
    *os << " } succeeded=" << m.succeeded << " failed=" << m.failed;
}

namespace {

using testing::consoleEvent;
using testing::consolePayload;
using testing::FakeTuif;
using testing::packWords;
using Message = Bootrom::Message;
using Messages = std::vector<Message>;

// Builds an expected message with the type first and the rest optional, as most cases have neither
// captures nor an outcome. Message itself takes the captures before the type, so the order changes
// in the return.
Message msg(MessageType type, std::vector<std::string> submatches = {}, bool succeeded = false,
            bool failed = false) {
    return Message{std::move(submatches), type, succeeded, failed};
}

TEST(BootromTables, PatternsAndNamesByType) {
    std::vector<MessageType> patterned;
    // Collects the types in the table's own order, so the comparison below checks the order as
    // well as the content. The order matters because a line that two patterns match gives its
    // messages in type order. MessageType_Other has a name but no pattern, hence 13 types here and
    // 14 names below.
    for (const auto& [type, pattern] : Bootrom::messagePatterns) patterned.push_back(type);
    EXPECT_EQ(patterned,
              (std::vector<MessageType>{
                  MessageType_BootromError, MessageType_DownloadModeOrange, MessageType_DownloadMode,
                  MessageType_DownloadShell, MessageType_WritingBootrom, MessageType_UploadingFile,
                  MessageType_UploadingFileFailed, MessageType_FileProgress, MessageType_Rebooting,
                  MessageType_RequestRebootViaResetKey, MessageType_RequestRebootViaPowerSwitch,
                  MessageType_DeepSleepEnter, MessageType_DeepSleepLeave}));
    // The pattern is compared as text, so a changed quantifier or escape fails here even if the
    // parse cases still pass. The closing .* is what lets more text follow on the line.
    EXPECT_EQ(Bootrom::messagePatterns.at(MessageType_WritingBootrom),
              "(?:DLM|EXT),\\[BOOTROM\\] Writing... Don't cut power.*");
    // At least three slashes are needed on both sides, and the file name is the one capture.
    EXPECT_EQ(Bootrom::messagePatterns.at(MessageType_UploadingFile),
              "(?:DLM|EXT),/{3,}Upload '(.*)'\\. Do not cut power./{3,}.*");

    std::map<MessageType, std::string> names = {
        {MessageType_BootromError, "MessageType_BootromError"},
        {MessageType_DownloadModeOrange, "MessageType_DownloadModeOrange"},
        {MessageType_DownloadMode, "MessageType_DownloadMode"},
        {MessageType_DownloadShell, "MessageType_DownloadShell"},
        {MessageType_WritingBootrom, "MessageType_WritingBootrom"},
        {MessageType_UploadingFile, "MessageType_UploadingFile"},
        {MessageType_UploadingFileFailed, "MessageType_UploadingFileFailed"},
        {MessageType_FileProgress, "MessageType_FileProgress"},
        {MessageType_Rebooting, "MessageType_Rebooting"},
        {MessageType_RequestRebootViaResetKey, "MessageType_RequestRebootViaResetKey"},
        {MessageType_RequestRebootViaPowerSwitch, "MessageType_RequestRebootViaPowerSwitch"},
        {MessageType_DeepSleepEnter, "MessageType_DeepSleepEnter"},
        {MessageType_DeepSleepLeave, "MessageType_DeepSleepLeave"},
        {MessageType_Other, "MessageType_Other"},
    };
    // Compares the whole map, so a surplus name fails just as a missing one does.
    EXPECT_EQ(Bootrom::messageTypeNames, names);
}

// One input text with the messages expected from it, in order; why is printed when the case fails.
struct ParseCase {
    const char* why;
    std::string text;
    Messages expected;
};

// The outcome flags come from words in the second capture, and a match with one capture keeps both
// flags false: 'app NG.bin' in an upload line does not fail. The words are found inside other
// words, so LOADING fails through its NG. NOK holds OK but counts as failed only, while "Upgrading
// complete with error" sets both flags. The thread test below takes the entry at index 1, so a
// case added before that one changes what it runs.
const ParseCase kParseCases[] = {
    {"empty text", "", {}},
    {"two patterns match one line, in type order",
     "DLM,[BOOTROM] Writing... Don't cut power",
     {msg(MessageType_WritingBootrom),
      msg(MessageType_FileProgress, {"BOOTROM", "Writing... Don't cut power"})}},
    {"progress that completed",
     "EXT,[MAIN] Upgrading complete",
     {msg(MessageType_FileProgress, {"MAIN", "Upgrading complete"}, true, false)}},
    {"failed upload; the slash keeps the progress pattern out",
     "DLM,[fw.bin /Upload] NG!",
     {msg(MessageType_UploadingFileFailed, {"fw.bin", "NG"}, false, true)}},
    {"NOK fails although it holds OK",
     "DLM,[X] NOK",
     {msg(MessageType_FileProgress, {"X", "NOK"}, false, true)}},
    {"LOADING fails: it holds NG",
     "DLM,[X] LOADING",
     {msg(MessageType_FileProgress, {"X", "LOADING"}, false, true)}},
    {"OK succeeds", "EXT,[X] OK", {msg(MessageType_FileProgress, {"X", "OK"}, true, false)}},
    {"an error word fails",
     "DLM,[X] flash error",
     {msg(MessageType_FileProgress, {"X", "flash error"}, false, true)}},
    {"failed, yet complete",
     "DLM,[X] Upgrading complete with error",
     {msg(MessageType_FileProgress, {"X", "Upgrading complete with error"}, true, true)}},
    {"no outcome word", "DLM,[X] busy", {msg(MessageType_FileProgress, {"X", "busy"})}},
    {"empty captures", "DLM,[] ", {msg(MessageType_FileProgress, {"", ""})}},
    {"boot ROM error", "ECODE,E123,45", {msg(MessageType_BootromError, {"123", "45"})}},
    {"the error's second capture is its number only",
     "ECODE,E7,8 error OK",
     {msg(MessageType_BootromError, {"7", "8"})}},
    {"the error line has no tag", "DLM,ECODE,E1,2", {}},
    {"download mode banner", "EXT,--- Download Mode ---", {msg(MessageType_DownloadModeOrange)}},
    {"banner with too few dashes", "EXT,-- Download Mode ---", {}},
    {"download mode version", "DLM,Download Mode Version 2.10", {msg(MessageType_DownloadMode)}},
    {"download shell", "DLM,<<<<<<<<<< download-shell >>>>>>>>>>", {msg(MessageType_DownloadShell)}},
    {"upload with one capture keeps its flags",
     "DLM,///Upload 'app NG.bin'. Do not cut power.///",
     {msg(MessageType_UploadingFile, {"app NG.bin"})}},
    {"reboot", "DLM,+++ REBOOT +++", {msg(MessageType_Rebooting)}},
    {"reset key request",
     "DLM,--- Please hit Reset Key to start shutdown. ---",
     {msg(MessageType_RequestRebootViaResetKey)}},
    {"power switch request",
     "EXT,+++ Switch OFF the power then ON. +++",
     {msg(MessageType_RequestRebootViaPowerSwitch)}},
    {"deep sleep in", "DLM,DEEPSLEEP IN", {msg(MessageType_DeepSleepEnter)}},
    {"deep sleep out", "EXT,DEEPSLEEP OUT", {msg(MessageType_DeepSleepLeave)}},
    {"the whole line must match: trailing blank", "DLM,DEEPSLEEP IN ", {}},
    {"the whole line must match: leading text", "XDLM,DEEPSLEEP IN", {}},
    {"case counts", "dlm,DEEPSLEEP IN", {}},
    {"a carriage return stays part of the line", "DLM,DEEPSLEEP IN\r", {}},
    {"two lines joined into one match nothing", "DLM,DEEPSLEEP INDLM,DEEPSLEEP OUT", {}},
    {"each line on its own, trailing line feed",
     "DLM,DEEPSLEEP IN\n\nEXT,[A] OK\nEXT,DEEPSLEEP OUT\n",
     {msg(MessageType_DeepSleepEnter), msg(MessageType_FileProgress, {"A", "OK"}, true, false),
      msg(MessageType_DeepSleepLeave)}},
    {"an unknown line", "DLM,hello", {}},
};

// GoogleTest builds a new fixture object for each test, so the platform is set up and torn down
// around every one of them.
class BootromParseTest : public ::testing::Test {
  protected:
    zarn::testing::DeterministicPlatform mPlatform;
};

TEST_F(BootromParseTest, LinesToMessages) {
    for (const ParseCase& c : kParseCases) {
        // EXPECT rather than ASSERT, so that one failing case does not hide those after it.
        // Equality covers the captures, the type and both flags.
        EXPECT_EQ(Bootrom::parse(c.text), c.expected) << c.why << ": \"" << c.text << '"';
    }
}

// The line matches a single pattern, as the slash keeps the progress pattern out, so there is one
// type record. The expected order is the text, the type, then the captures counted from 1.
TEST_F(BootromParseTest, TracesTextTypeAndSubmatches) {
    Bootrom::parse("DLM,[fw.bin /Upload] NG!");
    std::vector<std::string> messages;
    for (const auto& r : mPlatform.capture().traces(2)) {
        EXPECT_EQ(r.component, "TAVIK");
        EXPECT_EQ(r.function, "zarn::dvcprx::tuif::Bootrom::parse");
        messages.push_back(r.message);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"[message=DLM,[fw.bin /Upload] NG!]",
                                                  "[MessageType=MessageType_UploadingFileFailed]",
                                                  "[Submatch[1]=fw.bin]", "[Submatch[2]=NG]"}));
    EXPECT_TRUE(mPlatform.capture().fatals().empty());
}

// The tables are read-only, so lines may be classified on several threads at
// once (the checker builds see any shared state written).
TEST_F(BootromParseTest, ParsesOnSeveralThreadsAtOnce) {
    // The line that matches two patterns, one of them with captures, so each call builds two
    // messages.
    const ParseCase& c = kParseCases[1];
    // One counter per thread, sized before the threads start: no two threads write the same
    // element, and no lock or atomic is needed that could hide a race in the classifier.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Takes t by value because the loop goes on changing it; the rest may be captured by
        // reference because the threads are joined before those locals go.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                if (Bootrom::parse(c.text) != c.expected) ++mismatches[t];
            }
        });
    }
    // The joins must come before the counters are read.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

struct EventCase {
    const char* why;
    std::shared_ptr<zarn::iface::tuifi::IEvent> event;
    std::string text;
};

// Sets the event's byte count independently of the bytes, so that a test can make it disagree with
// both the declared length and the number of words. The bytes are packed into 32-bit words, and a
// last word that is not full is filled up with zeros.
std::shared_ptr<zarn::iface::tuifi::IEvent> rawEvent(const std::vector<uint8_t>& bytes, uint32_t byteCount) {
    return FakeTuif::makeEvent(Bootrom::kSuid, packWords(bytes), byteCount);
}

class BootromEventTest : public ::testing::Test {
  protected:
    zarn::testing::DeterministicPlatform mPlatform;
};

// The text ends at the declared length or at the end of the words, whichever comes first; the byte
// count has no say. With "0123456789" declared as 100 bytes, the 4 bytes of length and 10 of text
// fill four words, 16 bytes. After the length field 12 are left, so the result is the ten digits
// and two NULs. A zero or negative length gives an empty text.
TEST_F(BootromEventTest, ConsoleTextFromEventData) {
    // 18 characters and the line end make the declared 20.
    const std::vector<uint8_t> reboot = consolePayload("DLM,+++ REBOOT +++\r\n", 20);
    // A payload of 14 bytes, used below with byte counts of 3 and 7: both are too small, and both
    // still give all ten digits.
    const std::vector<uint8_t> tenBytes = consolePayload("0123456789", 10);
    const EventCase cases[] = {
        {"line end dropped", consoleEvent("DLM,+++ REBOOT +++\r\n"), "DLM,+++ REBOOT +++"},
        {"two lines become one", consoleEvent("DLM,DEEPSLEEP IN\r\nDLM,DEEPSLEEP OUT\n"),
         "DLM,DEEPSLEEP INDLM,DEEPSLEEP OUT"},
        {"bytes past the declared length ignored", rawEvent(consolePayload("abcdef", 3), 10), "abc"},
        {"zero length", rawEvent(consolePayload("abc", 0), 7), ""},
        {"negative length", rawEvent(consolePayload("abcd", -4), 8), ""},
        {"no data at all", FakeTuif::makeEvent(Bootrom::kSuid, std::vector<uint32_t>{}, 0), ""},
        {"byte count below the length field", rawEvent(tenBytes, 3), "0123456789"},
        {"words shorter than the length field",
         FakeTuif::makeEvent(Bootrom::kSuid, std::vector<uint32_t>{}, 64), ""},
        {"declared length beyond the words: the zero fill of the last word is all there is",
         rawEvent(consolePayload("0123456789", 100), 14), std::string("0123456789\0\0", 12)},
        {"byte count shorter than the declared length", rawEvent(tenBytes, 7), "0123456789"},
        {"byte count beyond the words", rawEvent(consolePayload("0123456789", 100), 400),
         std::string("0123456789\0\0", 12)},
        {"byte count shorter than the text", rawEvent(reboot, 6), "DLM,+++ REBOOT +++"},
    };
    for (const EventCase& c : cases) {
        EXPECT_EQ(Bootrom::getBootromString(c.event), c.text) << c.why;
    }
    // Odd lengths are not reported: none of the cases, not even the event without data, leaves a
    // fatal record.
    EXPECT_TRUE(mPlatform.capture().fatals().empty());
}

// TUIF libraries fill in the byte count differently: the payload's size (4+N),
// the text's length only (N), or nothing (0). The same words give the same text
// and the same messages either way.
TEST_F(BootromEventTest, TheByteCountDoesNotChangeTheText) {
    const std::string line = "DLM,+++ REBOOT +++";
    const std::vector<uint8_t> payload = consolePayload(line + "\r\n", static_cast<int32_t>(line.size() + 2));
    // The line has 18 characters, so n is 20 with its line end, and the loop tries the byte counts
    // 0, 20 and 24.
    const auto n = static_cast<uint32_t>(line.size() + 2);
    for (const uint32_t byteCount : {0u, n, 4 + n}) {
        const std::string text = Bootrom::getBootromString(rawEvent(payload, byteCount));
        EXPECT_EQ(text, line) << "byte count " << byteCount;
        // Parsing the result as well shows that no leftover line end or fill byte keeps the
        // pattern from matching the whole line.
        EXPECT_EQ(Bootrom::parse(text), Messages{msg(MessageType_Rebooting)}) << "byte count " << byteCount;
    }
    EXPECT_TRUE(mPlatform.capture().fatals().empty());
}

TEST_F(BootromEventTest, TracesTheTextAndFeedsTheParser) {
    std::string text = Bootrom::getBootromString(consoleEvent("DLM,+++ REBOOT +++\r\n"));
    EXPECT_TRUE(mPlatform.capture().hasTrace(2, "[getBootromString=DLM,+++ REBOOT +++]"));
    auto traces = mPlatform.capture().traces(2);
    // front() on an empty vector is undefined, so the test has to stop here if nothing was traced.
    ASSERT_FALSE(traces.empty());
    // The read traces under another component than parse(), which uses "TAVIK".
    EXPECT_EQ(traces.front().component, "EPC_TAVIK2");
    EXPECT_EQ(traces.front().function, "zarn::dvcprx::tuif::Bootrom::getBootromString");
    EXPECT_EQ(Bootrom::parse(text), Messages{msg(MessageType_Rebooting)});
}

// A wrong suid leads to one fatal report, but the report does not end the read: the text is still
// returned and traced.
TEST_F(BootromEventTest, OtherSuidIsReportedAndReadAllTheSame) {
    EXPECT_EQ(Bootrom::getBootromString(consoleEvent("DLM,DEEPSLEEP IN", 0x5701)), "DLM,DEEPSLEEP IN");
    auto fatals = mPlatform.capture().fatals();
    ASSERT_EQ(fatals.size(), 1u);
    EXPECT_EQ(fatals[0].message, "Not a bootrom message");
    EXPECT_EQ(fatals[0].component, "EPC_TAVIK2");
    EXPECT_EQ(fatals[0].severity, 1);
    EXPECT_EQ(fatals[0].code, 11504);
    EXPECT_TRUE(mPlatform.capture().hasTrace(2, "[getBootromString=DLM,DEEPSLEEP IN]"));
}

// A null event gives the same report as a wrong suid, and an empty text. parse() makes no messages
// of an empty text, so a caller can pass the result on without a check.
TEST_F(BootromEventTest, MissingEventIsReportedAndGivesNoText) {
    EXPECT_EQ(Bootrom::getBootromString(nullptr), "");
    EXPECT_TRUE(mPlatform.capture().hasFatal("Not a bootrom message"));
}

// Console text reaches the records escaped (an escape sequence, bytes that are
// no UTF-8, a NUL), so that nothing of the engine's reaches a terminal as a
// command; the classifier still reads the raw bytes.
TEST_F(BootromEventTest, TheRecordsShowTheConsoleTextEscapedAndTheClassifierReadsItRaw) {
    // A hex escape in a literal runs on for as long as hex digits follow. Here each one is
    // followed by a character that is not a hex digit, which ends it after two.
    const std::string raw = "DLM,[\x1b[31mfw\xff\xc3.bin] OK";
    // The doubled backslashes stand for single ones in the record, so the byte 0x1b appears as the
    // four characters \x1b. The [31m after it is printable and stays as it is.
    const std::string shown = "DLM,[\\x1b[31mfw\\xff\\xc3.bin] OK";
    const std::string text = Bootrom::getBootromString(consoleEvent(raw + "\r\n"));
    EXPECT_EQ(text, raw);
    EXPECT_EQ(Bootrom::parse(text),
              Messages{msg(MessageType_FileProgress, {"\x1b[31mfw\xff\xc3.bin", "OK"}, true, false)});
    // Lists the records of both calls in order, one from the read and four from the parser, so the
    // captures are checked for escaping as well as the whole line.
    EXPECT_EQ(mPlatform.capture().traceMessages(2),
              (std::vector<std::string>{"[getBootromString=" + shown + "]", "[message=" + shown + "]",
                                        "[MessageType=MessageType_FileProgress]",
                                        "[Submatch[1]=\\x1b[31mfw\\xff\\xc3.bin]", "[Submatch[2]=OK]"}));
    for (const auto& record : mPlatform.capture().records()) {
        for (const char c : record.message) {
            // Allows 0x20 to 0x7E, the printable ASCII range. The casts matter where char is
            // signed: there a byte such as 0xff is negative and would never compare as 0x7F or
            // more.
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                << record.message;
        }
    }
}

TEST_F(BootromEventTest, TheRecordShowsANulOfTheConsoleTextAndWhatFollowsIt) {
    // The length is given because a string built from the bare literal would end at the NUL, after
    // "DLM,". The 10 are four characters, the NUL, the byte 0x07 and "tail".
    const std::string text = Bootrom::getBootromString(consoleEvent(std::string("DLM,\0\x07tail", 10)));
    EXPECT_EQ(text, std::string("DLM,\0\x07tail", 10));
    // The tail has to appear in the record, which shows that the trace is not cut off at the NUL
    // as a C string would be.
    EXPECT_TRUE(mPlatform.capture().hasTrace(2, "[getBootromString=DLM,\\0\\x07tail]"));
}

}  // namespace
}  // namespace zarn::dvcprx::tuif
