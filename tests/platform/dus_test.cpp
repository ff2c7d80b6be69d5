// The diagnostic service: message bounds, level switching, the fields the
// capture sink keeps, output to a file, thread names and the C exports that the
// assertion hook looks up at run time.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dml/dus.h"
#include "dml/dus_testing.h"
#include "zarn/proglibs/trace.h"

namespace {

using dml::testing::CaptureSink;
using dml::testing::RecordKind;
namespace control = dml::testing::control;

// Each test gets its own fixture and so its own sink, which is why tests can compare exact record
// counts and indices. Trace level and output target are shared by the process, so the destructor
// puts them back, also after an ASSERT has ended a test early.
class DusTest : public ::testing::Test {
  protected:
    // The old level is read in the initializer, before the body overwrites it. Level 2 lets both
    // major and detail traces through to the sink.
    DusTest() : mPreviousLevel(control::traceLevel()) { control::setTraceLevel(2); }
    ~DusTest() override {
        control::setTraceLevel(mPreviousLevel);
        control::outputToStderr();
    }

    int mPreviousLevel;
    CaptureSink mCapture;
};

struct BoundCase {
    std::size_t length;
    bool kept;
};

// GoogleTest finds this overload through the argument's type and shows, for example, "0 kept" for
// a failing case instead of raw bytes.
void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.length << (c.kept ? " kept" : " replaced");
}

// DusTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DusBoundTest : public DusTest, public ::testing::WithParamInterface<BoundCase> {};

// A message of exactly DUS_MAX_MESSAGE characters comes through whole. One character more and the
// entire text gives way to DUS_MALFORMED; it is not cut to fit. The bound holds alike for trace
// messages, fatal reports and events.
TEST_P(DusBoundTest, MessageIsKeptWholeOrReplaced) {
    std::string text(GetParam().length, 'x');
    std::string expected = GetParam().kept ? text : std::string(DUS_MALFORMED);
    EXPECT_EQ(std::string(dus_trc_msg("%s", text.c_str())), expected);
    // Building a report only formats it; the record is made when dus_sds_log gets it. Hence two
    // records below, although text was formatted three times.
    dus_report_t report = dus_sds_fatal(1, 11504, "%s", text.c_str());
    dus_sds_log("f.cpp", 1, "f", "EPC_TAVIK2", report);
    dus_sds_log("f.cpp", 1, "f", "EPC_TAVIK2", dus_sds_event(25, text.c_str()));
    auto records = mCapture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, expected);
    EXPECT_EQ(records[1].message, expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, DusBoundTest,
                         ::testing::Values(BoundCase{0, true}, BoundCase{DUS_MAX_MESSAGE - 1, true},
                                           BoundCase{DUS_MAX_MESSAGE, true},
                                           BoundCase{DUS_MAX_MESSAGE + 1, false},
                                           BoundCase{3 * DUS_MAX_MESSAGE, false}),
                         [](const ::testing::TestParamInfo<BoundCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them distinct, so the lengths in the list must
                             // differ.
                             return "Length" + std::to_string(info.param.length);
                         });

TEST_F(DusTest, FailingFormatGivesTheReplacementText) {
    // A wide character that the C locale cannot convert makes vsnprintf fail.
    const wchar_t unconvertible[] = {static_cast<wchar_t>(0x20AC), 0};
    EXPECT_STREQ(dus_trc_msg("%ls", unconvertible), DUS_MALFORMED);
    // Reading the pointer through volatile keeps the compiler from seeing a constant null format
    // at the calls below, which it could warn about or reject.
    const char* volatile noFormat = nullptr;
    EXPECT_STREQ(dus_trc_msg(noFormat), DUS_MALFORMED);
    dus_sds_log("f.cpp", 1, "f", "EPC_TAVIK2", dus_sds_fatal(1, 11504, noFormat));
    EXPECT_TRUE(mCapture.hasFatal(DUS_MALFORMED));
}

TEST_F(DusTest, TraceEnabledFollowsTheLevel) {
    struct Case {
        int current;
        int asked;
        bool enabled;
    };
    // A level is enabled when it is at least 1 and not above the current one. The last case pins
    // the lower end: asking for 0 is refused even at level 2.
    const Case cases[] = {{0, 1, false}, {0, 2, false}, {1, 1, true}, {1, 2, false},
                          {2, 1, true},  {2, 2, true},  {2, 0, false}};
    for (const Case& c : cases) {
        control::setTraceLevel(c.current);
        EXPECT_EQ(trace_enabled(c.asked) != 0, c.enabled) << "current " << c.current << " asked " << c.asked;
    }
}

TEST_F(DusTest, LevelSwitchFiltersTracesButNeverReports) {
    for (int level : {0, 1, 2}) {
        control::setTraceLevel(level);
        // The sink outlives the loop's rounds, so it is emptied here; otherwise the counts of one
        // expected below would add up from level to level.
        mCapture.clear();
        EPC_TRACE(1, "major [level=%d]", level);
        EPC_TRACE(2, "detail [level=%d]", level);
        EPC_FATAL("fatal [level=%d]", level);
        dus_sds_log(__FILE__, __LINE__, "f", EPC_COMPONENT, dus_sds_event(25, "event"));
        dus_syslog("syslog");

        // Level 0 leaves this list empty, 1 gives the major line alone, and 2 gives both in the
        // order they were traced.
        std::vector<std::string> expected;
        if (level >= 1) expected.push_back("major [level=" + std::to_string(level) + "]");
        if (level >= 2) expected.push_back("detail [level=" + std::to_string(level) + "]");
        EXPECT_EQ(mCapture.traceMessages(), expected) << "level " << level;
        EXPECT_EQ(mCapture.fatals().size(), 1u);
        EXPECT_EQ(mCapture.events().size(), 1u);
        EXPECT_EQ(mCapture.syslogs().size(), 1u);
    }
}

TEST_F(DusTest, ADisabledTraceFormatsNothing) {
    control::setTraceLevel(1);
    int formatted = 0;
    // The increment is a probe: it runs only if the macro evaluates its arguments. Code that
    // passes arguments with side effects to a trace therefore behaves differently by level.
    EPC_TRACE(2, "detail [count=%d]", ++formatted);
    EXPECT_EQ(formatted, 0) << "the level is asked before the message is formatted";
    EPC_TRACE(1, "major [count=%d]", ++formatted);
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(mCapture.traceMessages(), std::vector<std::string>{"major [count=1]"});
}

// Indices count from the oldest captured record. With 40 records, 0 to 39, a visit from 37 sees
// three, and its end does not move when the callback adds more.
TEST_F(DusTest, VisitFromReadsTheRecordsInPlaceFromAnIndex) {
    for (int i = 0; i < 40; ++i) EPC_TRACE(1, "record [i=%d]", i);
    std::vector<std::pair<std::size_t, std::string>> seen;
    // These point into the sink's own records. They are read again after 200 more traces, so
    // growth of the sink must not relocate a record.
    std::vector<const dml::testing::Record*> where;
    mCapture.visitFrom(37, [&](std::size_t index, const dml::testing::Record& record) {
        seen.emplace_back(index, record.message);
        where.push_back(&record);
        // A record made while the visit runs is captured, not visited, and
        // moves none of those visited.
        EPC_TRACE(1, "during [index=%zu]", index);
    });
    const std::vector<std::pair<std::size_t, std::string>> expected = {
        {37, "record [i=37]"}, {38, "record [i=38]"}, {39, "record [i=39]"}};
    EXPECT_EQ(seen, expected);
    for (int i = 0; i < 200; ++i) EPC_TRACE(1, "later [i=%d]", i);
    EXPECT_EQ(where[0]->message, "record [i=37]");
    EXPECT_EQ(where[2]->message, "record [i=39]");
    // 40 from the first loop, 3 made by the callback and 200 later ones. Index 40 is thus the
    // first record made during the visit.
    ASSERT_EQ(mCapture.size(), 243u);
    EXPECT_EQ(mCapture.records()[40].message, "during [index=37]");
    int visited = 0;
    // 243 is one past the last record and 5000 far beyond it; a start past the end visits nothing.
    mCapture.visitFrom(243, [&](std::size_t, const dml::testing::Record&) { ++visited; });
    mCapture.visitFrom(5000, [&](std::size_t, const dml::testing::Record&) { ++visited; });
    EXPECT_EQ(visited, 0);
}

TEST_F(DusTest, CaptureKeepsEveryField) {
    // The expected line is the one right after this, so the macro call must stay directly below.
    // Even a comment put between them makes the line check fail; the fatal call further down is
    // tied in the same way.
    const int traceLine = __LINE__ + 1;
    EPC_TRACE(2, "Accessor::connectIPC [result=%d]", 7);
    const int fatalLine = __LINE__ + 1;
    EPC_FATAL("Wrong size [%u]", 3u);
    dus_syslog("Plug and play finished, reboot required.");
    // Called directly, the log entry takes file, line and function from its arguments, so the
    // record shows these made-up values and not this place in the test.
    dus_sds_log("src/protocols.cpp", 99, "zarn::Protocols::commit", "EPC_TAVIK2",
                dus_sds_event(25, "Plug and play finished, reboot required."));

    auto records = mCapture.records();
    ASSERT_EQ(records.size(), 4u);

    const auto& trace = records[0];
    EXPECT_EQ(trace.kind, RecordKind::Trace);
    EXPECT_EQ(trace.level, 2);
    EXPECT_EQ(trace.file, __FILE__);
    EXPECT_EQ(trace.line, traceLine);
    // The class name is what GoogleTest joins from fixture and test name, and {anonymous} is GCC's
    // spelling of an unnamed namespace. Renaming the test or the fixture changes this text.
    EXPECT_EQ(trace.function, "{anonymous}::DusTest_CaptureKeepsEveryField_Test::TestBody");
    EXPECT_EQ(trace.component, "EPC_TAVIK2");
    EXPECT_EQ(trace.message, "Accessor::connectIPC [result=7]");

    const auto& fatal = records[1];
    EXPECT_EQ(fatal.kind, RecordKind::Fatal);
    EXPECT_EQ(fatal.line, fatalLine);
    // Severity and code come from EPC_FATAL itself, since the call above passes only the format
    // and its argument.
    EXPECT_EQ(fatal.severity, 1);
    EXPECT_EQ(fatal.code, 11504);
    EXPECT_EQ(fatal.message, "Wrong size [3]");

    EXPECT_EQ(records[2].kind, RecordKind::Syslog);
    EXPECT_EQ(records[2].message, "Plug and play finished, reboot required.");

    const auto& event = records[3];
    EXPECT_EQ(event.kind, RecordKind::Event);
    EXPECT_EQ(event.event, 25);
    EXPECT_EQ(event.file, "src/protocols.cpp");
    EXPECT_EQ(event.line, 99);
    EXPECT_EQ(event.function, "zarn::Protocols::commit");
    EXPECT_EQ(event.message, "Plug and play finished, reboot required.");

    EXPECT_TRUE(mCapture.contains("result=7"));
    // The level must match exactly: a level 2 trace is not found when asked for at level 1.
    EXPECT_TRUE(mCapture.hasTrace(2, "Accessor::connectIPC [result=7]"));
    EXPECT_FALSE(mCapture.hasTrace(1, "Accessor::connectIPC [result=7]"));
    mCapture.clear();
    EXPECT_TRUE(mCapture.records().empty());
}

TEST_F(DusTest, FileOutputHasOneLinePerRecord) {
    // Process id and time keep runs that share the temporary folder from writing to the same file.
    auto path = std::filesystem::temp_directory_path() /
                ("dus_test_" + std::to_string(::getpid()) + "_" + std::to_string(::time(nullptr)) + ".log");
    ASSERT_TRUE(control::outputToFile(path.string()));
    EPC_TRACE(1, "first line\nsecond part");
    EPC_FATAL("broken [value=%d]", 4);
    // Output is switched away from the file before it is read back and removed.
    control::outputToStderr();

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove(path);

    // Two lines for two records, although the first message contains a newline: it is written as a
    // backslash and an n, which keeps one record on one line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" L1 EPC_TAVIK2 "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("dus_test.cpp:"), std::string::npos) << lines[0];
    // "2026-01-02 10:11:12.345 +0.031s [thread] ...": the run's time beside
    // the wall clock, and the source path relative to the repository.
    EXPECT_EQ(lines[0].substr(23, 2), " +") << lines[0];
    // The date and time take 23 characters and " +" the next two, so the search for the end of the
    // seconds starts at 25.
    EXPECT_NE(lines[0].find("s [", 25), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" tests/platform/dus_test.cpp:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("first line\\nsecond part"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" FATAL EPC_TAVIK2 "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("severity=1 code=11504 broken [value=4]"), std::string::npos) << lines[1];
}

TEST_F(DusTest, UnwritableFileKeepsTheOutput) {
    // The parent folder does not exist, so the file cannot be opened; the caller learns this from
    // the return value.
    EXPECT_FALSE(control::outputToFile("/nonexistent-folder/dus.log"));
}

TEST_F(DusTest, RecordNamesTheThread) {
    std::thread worker([] {
        // Linux limits a thread name to 15 characters plus the terminating null and refuses a
        // longer one, leaving the old name in place.
        pthread_setname_np(pthread_self(), "EPC Worker");
        EPC_TRACE(1, "from worker");
    });
    // Joining first fixes the order, so the worker's record is at index 0.
    worker.join();

    // A provider's name takes precedence over the one the system holds for the thread. When it
    // returns an empty string, as the next one does, the record falls back to the system's name.
    control::setThreadNameProvider([] { return std::string("EPC Protocols"); });
    EPC_TRACE(1, "from provider");
    control::setThreadNameProvider([] { return std::string(); });
    EPC_TRACE(1, "empty provider");
    // Removes the provider before any check can end the test, so later tests do not inherit it.
    control::setThreadNameProvider(nullptr);

    auto records = mCapture.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].thread, "EPC Worker");
    EXPECT_EQ(records[1].thread, "EPC Protocols");
    char own[64] = {};
    pthread_getname_np(pthread_self(), own, sizeof own);
    EXPECT_EQ(records[2].thread, own);
}

// Eight threads with 200 traces each must give 1600 records. Fatals come at items 0, 50, 100 and
// 150, four per thread and 32 in all. The joins come before the counting, so no thread is still
// adding records.
TEST_F(DusTest, RecordsFromManyThreadsAreAllKept) {
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                EPC_TRACE(2, "thread %d item %d", t, i);
                if (i % 50 == 0) EPC_FATAL("thread %d fatal %d", t, i);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mCapture.traces(2).size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(mCapture.fatals().size(), static_cast<std::size_t>(kThreads * 4));
    // Each thread's messages were formatted in its own buffer.
    EXPECT_TRUE(mCapture.hasTrace(2, "thread 7 item 199"));
    EXPECT_TRUE(mCapture.hasFatal("thread 3 fatal 150"));
}

struct NameCase {
    const char* pretty;
    const char* name;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.pretty;
}

class QualifiedNameTest : public ::testing::TestWithParam<NameCase> {};

// Return type, parameters, trailing qualifiers and lambda parts are dropped. "std::map<int, int>
// zarn::A::h()" must give "zarn::A::h", so a space inside template arguments does not end the
// return type, and the parentheses in "operator()" belong to the name.
TEST_P(QualifiedNameTest, KeepsTheQualifiedNameOfTheFunctionOrOfTheMethodThatMadeTheLambda) {
    EXPECT_EQ(zarn::proglibs::trace::qualifiedName(GetParam().pretty), GetParam().name);
}

// Function texts as GCC and Clang write them.
INSTANTIATE_TEST_SUITE_P(
    Texts, QualifiedNameTest,
    ::testing::Values(NameCase{"void zarn::A::f(int) const", "zarn::A::f"},
                      NameCase{"zarn::A::A()", "zarn::A::A"}, NameCase{"zarn::A::~A()", "zarn::A::~A"},
                      NameCase{"int main()", "main"}, NameCase{"", ""},
                      NameCase{"std::map<int, int> zarn::A::h()", "zarn::A::h"},
                      NameCase{"const char* zarn::A::g()", "zarn::A::g"},
                      NameCase{"const char *zarn::A::g()", "zarn::A::g"},
                      NameCase{"T* zarn::iface::ao::Inner<T>::get() [with T = int]",
                               "zarn::iface::ao::Inner<T>::get"},
                      NameCase{"zarn::A::f(int) const::<lambda()>", "zarn::A::f"},
                      NameCase{"zarn::A::f(int) const::<lambda()>::<lambda(int)>", "zarn::A::f"},
                      NameCase{"auto zarn::A::f(int)::(anonymous class)::operator()() const", "zarn::A::f"},
                      NameCase{"void zarn::(anonymous namespace)::f()", "zarn::(anonymous namespace)::f"},
                      NameCase{"void zarn::A::operator()()", "zarn::A::operator()"},
                      NameCase{"void zarn::A::operator()()::<lambda()>", "zarn::A::operator()"},
                      NameCase{"bool zarn::A::operator<(const zarn::A&) const", "zarn::A::operator<"},
                      NameCase{"T* zarn::{anonymous}::Inner<T>::operator->() [with T = int]",
                               "zarn::{anonymous}::Inner<T>::operator->"},
                      NameCase{"zarn::A::operator bool() const", "zarn::A::operator bool"}));

}  // namespace

namespace zarn::testing_names {

// Work made in a method and run later, as posted work is.
class Poster {
  public:
    std::function<void()> makeWork() {
        // The compiler fixes the function text where the lambda is written, so it names makeWork
        // whoever runs the work later.
        return [] { EPC_TRACE(1, "posted"); };
    }
};

}  // namespace zarn::testing_names

namespace {

TEST_F(DusTest, PostedWorkTracesUnderTheNameOfTheMethodThatMadeIt) {
    // The Poster is a temporary, gone at the end of this statement. The work captures nothing, so
    // it can still run afterwards.
    auto work = zarn::testing_names::Poster().makeWork();
    work();
    auto traces = mCapture.traces(1);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].function, "zarn::testing_names::Poster::makeWork");
}

TEST(DusExportTest, AssertionHookFindsTheReportEntriesByName) {
    // Opening a library that is already loaded gives a handle to that same copy, which the address
    // comparison below relies on. RTLD_NOW resolves its symbols here, so a missing one shows as a
    // failed open.
    void* library = dlopen("libdml.dus.so", RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    // The lookup uses the plain name, so the function must be exported with C linkage; a mangled
    // C++ name would not be found.
    EXPECT_NE(dlsym(library, "dus_sds_log"), nullptr);
    EXPECT_NE(dlsym(library, "dus_sds_fatal"), nullptr);
    // The same library the process already uses, so reports reach the same sink.
    EXPECT_EQ(dlsym(library, "dus_sds_fatal"), reinterpret_cast<void*>(&dus_sds_fatal));
}

}  // namespace
