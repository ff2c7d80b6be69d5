// The reference model's judgement of what the module hands the platform's
// services, across services: wrong runs written by hand, each of which the
// model caught nothing of before the stand-ins' trail reached it, and one
// sound run of each kind that it passes.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ReferenceModel.h"
#include "dml/dus_testing.h"

namespace {

using sim::engine::Engine;
using sim::model::ModelSettings;
using sim::model::ReferenceModel;
using sim::scenario::Client;
using sim::scenario::Duration;
using Kind = Engine::Exchange::Kind;
using Lines = std::vector<std::pair<std::string, std::string>>;

// The trail of a sound connect phase: the hub's configuration and state
// manager, then the accessor, TUIF, board, FMVL and probe, each created and
// started in that order.
Lines connectPhase() {
    // The numbers after the arrows tie this trail to the rest: config 1 is the hub's and config 2
    // the accessor's, and client 1 and session 1 come back in disconnectPhase and in the FMVL and
    // timer tests. The tests pick lines out by their whole text, so a changed word here must be
    // changed in every call of with and moved that names the line, or these record "no line".
    return {{"pri2", "call Connect EPC_PROTOCOLS Module"},
            {"sysconfig", "Connect"},
            {"sysconfig", "getModuleConfig EPC Protocols -> config 1"},
            {"ssm", "Connect"},
            {"ssm", "getClient EPC Protocols"},
            {"ao", "createObject EPC Accessor"},
            {"accessor", "Connect"},
            {"accessor", "openSession EPC -> session 1"},
            {"accessor", "setEpc set"},
            {"sysconfig", "Connect"},
            {"sysconfig", "getModuleConfig EPC Accessor -> config 2"},
            {"connector", "getTimeService"},
            {"ao", "createObject EPC Tuif"},
            {"tuif", "Connect"},
            {"tuif", "createSession EPC"},
            {"tuif", "createEngineStartupService EPC"},
            {"tuif", "registerEventClient suid=0x241"},
            {"ao", "createObject EPC Board"},
            {"transfer", "Connect"},
            {"transfer", "registerStatusClient DDIPrinterReadyClient client 1"},
            {"ao", "createObject EPC Fmvl"},
            {"fmvl", "Connect"},
            {"fmvl", "openSession EPC -> session 1"},
            {"ao", "createObject EPC Ping"},
            {"connector", "isEngineLocal -> false"},
            {"connector", "isEngineLocal -> false"},
            {"pri2", "confirm Connect EPC_PROTOCOLS Module"}};
}

// The trail of a sound disconnect phase: FMVL, board, TUIF, accessor, then
// the hub's own configuration.
Lines disconnectPhase() {
    // Releases by number what connectPhase obtained: FMVL session 1, status client 1, then config
    // 2 and, after the accessor has closed, config 1. It makes sense to the model only after the
    // connect trail, which is why the tests below put that one first.
    return {{"pri2", "call Disconnect EPC_PROTOCOLS Module"},
            {"fmvl", "session 1 released"},
            {"transfer", "unregisterStatusClient client 1"},
            {"tuif", "unregisterEventClients"},
            {"tuif", "close"},
            {"sysconfig", "release config 2"},
            {"accessor", "detach"},
            {"accessor", "close"},
            {"sysconfig", "release config 1"},
            {"pri2", "confirm Disconnect EPC_PROTOCOLS Module"}};
}

// Replaces the first line equal to `from` by `to` (nothing when `to` is
// empty), or moves it before the line `before`.
Lines with(Lines lines, const std::pair<std::string, std::string>& from,
           std::optional<Lines::value_type> to) {
    // Works on its own copy of the lines, so the caller's trail stays as it was. Only the first
    // equal line is touched: a line that stands twice, such as "isEngineLocal -> false", needs one
    // call for each occurrence.
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        // Service and text must both match exactly; there is no match on a part of a line.
        if (*it != from) continue;
        // An absent `to` drops the line, which is how the tests write a step that never happened.
        if (to) {
            *it = *to;
        } else {
            // Erasing invalidates the iterator, which does no harm because the function returns
            // before the loop can advance it.
            lines.erase(it);
        }
        return lines;
    }
    // A misspelt `from` would otherwise leave a sound trail behind, and the test would then blame
    // the model for finding nothing. The failure names the line that was not there.
    ADD_FAILURE() << "no line " << from.first << " " << from.second;
    return lines;
}

// Takes the line out and puts it back directly in front of `before`; in a trail a, b, c, moving c
// before a gives c, a, b. The other lines keep their order.
Lines moved(Lines lines, const Lines::value_type& line, const Lines::value_type& before) {
    // The line has to come out before the search, so that the insertion leaves one copy of it and
    // works whether it moves forwards or backwards.
    lines = with(std::move(lines), line, std::nullopt);
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (*it == before) {
            // The insertion invalidates the iterator, so the function has to return here rather
            // than go on looping.
            lines.insert(it, line);
            return lines;
        }
    }
    // Reached when `before` is not in the trail. The line has been taken out by then, so what is
    // returned lacks it, and the recorded failure is what tells this apart from a step left out on
    // purpose.
    ADD_FAILURE() << "no line " << before.first << " " << before.second;
    return lines;
}

// Feeds one ReferenceModel by hand, in place of a running module. Each feeding method stamps what
// it passes on with the clock mNow and returns the Judge, so a run reads as one chain in the order
// it happened. The model's verdict is read with finding(), where an empty text means that it found
// nothing wrong.
class Judge {
  public:
    // A connected module whose links made their opening calls, as the other
    // rows see them.
    explicit Judge(int traceLevel = 0) : mModel(settings(traceLevel), mReach) {
        // The model has to know the module as connected before the opening calls arrive. They are
        // given here as TUIF, transfer and accessor exchanges, not as service lines, so a test
        // that is not about the trail can leave it out and still be sound, as the setClient test
        // does.
        mModel.moduleConnected(Duration{});
        for (const char* call : {"Connect", "createSession", "createEngineStartupService"}) {
            Engine::Exchange opening;
            opening.kind = Kind::TuifRequest;
            opening.text = call;
            // "Connect" carries no name, while the two calls after it carry the client name "EPC",
            // just as in the trail of the connect phase.
            if (opening.text != "Connect") opening.detail = "EPC";
            mModel.exchange(opening);
        }
        // One registration for each suid; the first, 0x0241, is the one the connect trail also
        // shows as a service line.
        for (uint32_t suid : {0x0241u, 0x0A12u, 0x0020u, 0x0010u, 0x5700u}) {
            Engine::Exchange registration;
            registration.kind = Kind::TuifRequest;
            registration.text = "registerEventClient";
            registration.suid = suid;
            mModel.exchange(registration);
        }
        // The helper can be used this early because mNow and mLine, declared after mModel, have
        // their initial values by the time the constructor's body runs.
        exchange(Kind::Transfer, "register DDIPrinterReadyClient");
        exchange(Kind::AccessorCall, "setEpc set");
    }

    // The engine and the controller get two different addresses, neither of them the loopback one
    // that a local engine is probed on. The echo tests can therefore tell from the addresses alone
    // which way a probe went. It is static because the constructor calls it while the members are
    // still being initialised.
    static ModelSettings settings(int traceLevel) {
        ModelSettings settings;
        settings.engineAddress = "127.0.0.2";
        settings.controllerAddress = "127.0.0.3";
        settings.traceLevel = traceLevel;
        return settings;
    }

    Judge& trail(const Lines& lines) {
        // The pair's first half, the service, becomes the exchange's text and the second half its
        // detail. All lines of one call share the same time, so a trail that spreads over time
        // needs a call of at() between its parts.
        for (const auto& [service, line] : lines) {
            Engine::Exchange exchange;
            exchange.kind = Kind::Service;
            exchange.text = service;
            exchange.detail = line;
            exchange.at = mNow;
            mModel.exchange(exchange);
        }
        return *this;
    }
    Judge& exchange(Kind kind, std::string text, int32_t number = 0, int32_t value = 0,
                    std::string detail = {}) {
        // What text, number, value and detail stand for depends on the kind. For a login, number
        // pairs a reply with its send; for an echo, text holds the two addresses and detail the
        // timeout.
        Engine::Exchange exchange;
        // The probe's echo carries "Data Buffer" and its zero.
        if (kind == Kind::Echo) exchange.bytes = {'D', 'a', 't', 'a', ' ', 'B', 'u', 'f', 'f', 'e', 'r', 0};
        // The bytes set above are 12 in all, eleven characters and the zero, which agrees with the
        // size=12 in the lines of probeOpened.
        exchange.kind = kind;
        exchange.text = std::move(text);
        exchange.number = number;
        exchange.value = value;
        exchange.detail = std::move(detail);
        exchange.at = mNow;
        mModel.exchange(exchange);
        return *this;
    }
    Judge& call(Client client, const std::string& operation, std::vector<std::string> args = {}) {
        sim::scenario::Command command{++mLine, sim::scenario::Call{client, operation, std::move(args)},
                                       operation};
        mModel.command(command, mNow);
        return *this;
    }
    Judge& heard(Client client, const std::string& name) {
        // The event goes in without arguments; a remark on who received it, such as "(to a
        // replaced client)", is part of the name.
        mModel.clientEvent(sim::scenario::Event{client, name, {}, mNow});
        return *this;
    }
    Judge& trace(int level, const std::string& message, const std::string& function = {}) {
        // Builds the record a trace would leave. The level is the trace's own and is independent
        // of the level in the settings, which a test picks through the constructor.
        dml::testing::Record record;
        record.kind = dml::testing::RecordKind::Trace;
        record.level = level;
        record.message = message;
        record.component = "EPC_TAVIK2";
        // The prefix is added only to a function that was given, so a trace without one keeps the
        // record's default instead of a bare namespace.
        if (!function.empty()) record.function = "zarn::dvcprx::epc_tavik::" + function;
        mModel.record(record, mNow);
        return *this;
    }
    // The connect phase's level-1 records: the components' identities and starts.
    Judge& connectRecords() {
        // The ID and the addresses have to agree with the rest of the run: 60 is the id that
        // connectDevice uses in the login tests, and the address is the engine's from settings().
        // A run judged at trace level 1 supplies these records so that a finding can come only
        // from the trace under test.
        trace(1, "[ID=60, IP=127.0.0.2]", "AccessorR742MNP::AccessorR742MNP");
        trace(1, "Accessor::connectIPC", "Accessor::connectIPC");
        trace(1, "[IP=127.0.0.2]", "Tuif::Tuif");
        trace(1, "Tuif::connectIPC", "Tuif::connectIPC");
        return trace(1, "Fmvl::connectIPC", "Fmvl::connectIPC");
    }
    Judge& fatal(const std::string& message) {
        // Severity, code and component are the same for each fatal record these tests feed; only
        // the message tells one report from another.
        dml::testing::Record record;
        record.component = "EPC_TAVIK2";
        record.kind = dml::testing::RecordKind::Fatal;
        record.severity = 1;
        record.code = 11504;
        record.message = message;
        mModel.record(record, mNow);
        return *this;
    }
    Judge& at(Duration now) {
        // Moves the clock but tells the model nothing. The new time reaches it with the next thing
        // fed in or with settle(), so at() has to come before what it is meant to date.
        mNow = now;
        return *this;
    }
    Judge& settle() {
        // Gives the model the current time with no new event. A run whose fault is silence needs
        // this: in the setClient test the report that never came is looked for after at(5000 ms)
        // and settle().
        mModel.settle(mNow);
        return *this;
    }

    // Folds "no finding" into an empty string, so that tests can compare with "" or search the
    // text without first asking whether there is a finding.
    std::string finding() const { return mModel.finding() ? mModel.finding()->text : std::string(); }

  private:
    // Has to stay declared before mModel: members are initialised in the order of declaration, and
    // the constructor hands this one to the model.
    sim::host::Reach mReach;
    ReferenceModel mModel;
    // Starts at zero, so times given to at() count from the start of the run. Nothing here stops a
    // test from setting it back.
    Duration mNow{};
    int mLine = 0;
};

using std::chrono::milliseconds;

// ---- Sound runs ------------------------------------------------------------

TEST(ServiceTrail, ASoundConnectAndDisconnectPhasePass) {
    // The baseline for the wrong runs: they differ from these two trails by an edit or a few added
    // lines, so if this test fails, their findings prove nothing.
    Judge judge;
    judge.trail(connectPhase()).trail(disconnectPhase());
    EXPECT_EQ(judge.finding(), "");
}

// ---- Given to a service, judged by nobody ------------------------------------

struct WrongLine {
    // Serves both as the printed value and, with its other characters replaced, as the test's
    // name, so it must be different for each entry.
    const char* what;
    // The whole trail, not just the wrong line, because the model judges a line by what came
    // before it.
    Lines lines;
    const char* finding;  // a part of the model's text
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in WrongLine's namespace.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const WrongLine& wrong, std::ostream* out) {
    *out << wrong.what;
}

// The cases run under the suite name "Lines/GivenToAService", with the prefix of the
// instantiation. That keeps them apart from the plain tests further down that use the bare name
// and have no fixture of this type.
class GivenToAService : public testing::TestWithParam<WrongLine> {};

// Asks for a part of the text and not just for any finding, so a case cannot pass because the
// model tripped over something else. settle() is not called: even a step left out has to be
// noticed from the lines alone, by the time the last of them has been fed.
TEST_P(GivenToAService, IsCaught) {
    Judge judge;
    judge.trail(GetParam().lines);
    EXPECT_NE(judge.finding().find(GetParam().finding), std::string::npos) << judge.finding();
}

// One sound trail shared by the edits below. with() takes its lines by value, so each case changes
// a copy.
const auto kConnect = connectPhase();

// The faults come in three forms: a line altered, a line dropped, and a line added after the phase
// was confirmed. Those built in a lambda need several steps, and the lambda is called on the spot
// to yield the finished trail.
INSTANTIATE_TEST_SUITE_P(
    Lines, GivenToAService,
    testing::Values(
        WrongLine{"FMVL session under another client name",
                  with(kConnect, {"fmvl", "openSession EPC -> session 1"},
                       Lines::value_type{"fmvl", "openSession EPD -> session 1"}),
                  "expected fmvl openSession EPC; seen fmvl openSession EPD"},
        WrongLine{"the accessor's session under another name",
                  with(kConnect, {"accessor", "openSession EPC -> session 1"},
                       Lines::value_type{"accessor", "openSession EPC Accessor -> session 1"}),
                  "expected accessor openSession EPC"},
        WrongLine{"the printer-ready client under another name",
                  with(kConnect, {"transfer", "registerStatusClient DDIPrinterReadyClient client 1"},
                       Lines::value_type{"transfer", "registerStatusClient PrinterReadyClient client 1"}),
                  "expected transfer registerStatusClient DDIPrinterReadyClient"},
        WrongLine{"the accessor's configuration under the hub's name",
                  with(kConnect, {"sysconfig", "getModuleConfig EPC Accessor -> config 2"},
                       Lines::value_type{"sysconfig", "getModuleConfig EPC Tavik -> config 2"}),
                  "expected getModuleConfig with \"EPC Protocols\""},
        WrongLine{
            "the printer-ready client never registered",
            with(kConnect, {"transfer", "registerStatusClient DDIPrinterReadyClient client 1"}, std::nullopt),
            "missing: transfer registerStatusClient DDIPrinterReadyClient"},
        WrongLine{"the retry timer for 1 s",
                  [] {
                      // The delay is in milliseconds, so 1 s is written 1000 where the model wants
                      // 10000. Name and argument are right, which leaves the delay as the only
                      // thing to object to.
                      Lines lines = connectPhase();
                      lines.push_back(
                          {"timeservice",
                           "startTimer name=EPC Tavik Retry Accessor Connection delay=1000 arg=0 -> 3"});
                      return lines;
                  }(),
                  "expected startTimer name=EPC Tavik Retry Accessor Connection delay=10000 arg=0"},
        WrongLine{"the retry timer with another argument",
                  [] {
                      // Here the delay is right and only the argument differs, 1 instead of 0.
                      Lines lines = connectPhase();
                      lines.push_back(
                          {"timeservice",
                           "startTimer name=EPC Tavik Retry Accessor Connection delay=10000 arg=1 -> 3"});
                      return lines;
                  }(),
                  "arg=0"},
        WrongLine{"a timer cancelled that nobody asked to cancel",
                  [] {
                      // The start is sound and its result, 3, is the timer cancelled next. What is
                      // wrong is only that no controller request came before the cancel.
                      Lines lines = connectPhase();
                      lines.push_back(
                          {"timeservice",
                           "startTimer name=EPC Tavik Retry Accessor Connection delay=10000 arg=0 -> 3"});
                      lines.push_back({"timeservice", "cancelTimer 3"});
                      return lines;
                  }(),
                  "expected a retry timer cancelled only by a controller's accessor request"},
        WrongLine{"a timer cancelled that the module never started",
                  [] {
                      // No startTimer in this trail returned 9, so the cancel refers to nothing
                      // the module owns. This is a different finding from cancelling a known timer
                      // without being asked.
                      Lines lines = connectPhase();
                      lines.push_back({"timeservice", "cancelTimer 9"});
                      return lines;
                  }(),
                  "expected cancelTimer of a retry timer the module started"},
        WrongLine{"the printer-ready client left registered",
                  [] {
                      // The connect trail has to come first, since it is what registers client 1
                      // and so makes the dropped line something owed.
                      Lines lines = connectPhase();
                      for (auto& line : with(disconnectPhase(),
                                             {"transfer", "unregisterStatusClient client 1"}, std::nullopt))
                          lines.push_back(line);
                      return lines;
                  }(),
                  "missing: transfer unregisterStatusClient"},
        WrongLine{
            "another client unregistered",
            [] {
                // The unregister call is made, but not for client 1, so the model has to compare
                // the client and not merely see that a call took place.
                Lines lines = connectPhase();
                for (auto& line :
                     with(disconnectPhase(), {"transfer", "unregisterStatusClient client 1"},
                          Lines::value_type{"transfer", "unregisterStatusClient client unknown"}))
                    lines.push_back(line);
                return lines;
            }(),
            "expected transfer unregisterStatusClient of the printer-ready client registered at connect"},
        WrongLine{
            "the accessor's configuration never released",
            [] {
                // The release of config 1 is still there, so the finding must name "EPC Accessor",
                // the configuration that config 2 was fetched for.
                Lines lines = connectPhase();
                for (auto& line : with(disconnectPhase(), {"sysconfig", "release config 2"}, std::nullopt))
                    lines.push_back(line);
                return lines;
            }(),
            "missing: release of \"EPC Accessor\""},
        WrongLine{"a second printer-ready client while connected",
                  [] {
                      // The extra line follows the phase's confirm, and client 1 is still
                      // registered at that point.
                      Lines lines = connectPhase();
                      lines.push_back({"transfer", "registerStatusClient DDIPrinterReadyClient client 2"});
                      return lines;
                  }(),
                  "only by the connect phase"}),
    [](const testing::TestParamInfo<WrongLine>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter's name and wants
        // each name once. "the retry timer for 1 s" becomes "the_retry_timer_for_1_s"; two
        // descriptions that differ only in punctuation would collide.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// The engine numbers: fields 15 and 12 of the successful login reply reach
// the accessor's configuration decoded (a nibble above 9 taken as it is:
// 0xa2 is 102), and before port 4 opens.
TEST(GivenToAService, TheEngineNumbersAreTheLoginReplysDecodedAndComeBeforePort4) {
    // Brings a run up to the successful login reply, where the numbers become due. Field 15,
    // 0x1a2, splits into the bytes 0x01 and 0xa2, giving 1 and 10 * 10 + 2 = 102; field 12, 0x304,
    // gives 3 and 4. The expected call is therefore setNumbers 1 102 3 4, with field 15 first.
    auto login = [](Judge& judge) {
        judge.trail(connectPhase());
        judge.call(Client::Controller, "connectAccessorDevice");
        judge.exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.2");
        judge.exchange(Kind::AccessorCall, "openPort Admin");
        judge.exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", 1);
        // The first 1 pairs this reply with send number 1 above, and the second is the value of a
        // login that succeeded.
        judge.exchange(Kind::AccessorReply, {}, 1, 1, "12=0x304 15=0x1a2");
    };
    {
        Judge judge;
        login(judge);
        // Config 2 is the accessor's configuration from the connect trail. The numbers are set on
        // it before the PrintData port opens, which is the order the model asks for.
        judge.trail({{"sysconfig", "getEngineData config 2"},
                     {"sysconfig", "setNumbers config 2 1 102 3 4"},
                     {"accessor", "openPort PrintData"}});
        EXPECT_EQ(judge.finding(), "");
    }
    {
        Judge judge;  // the fields the wrong way round
        login(judge);
        judge.trail({{"sysconfig", "setNumbers config 2 3 4 1 102"}});
        EXPECT_NE(judge.finding().find("expected setNumbers 1 102 3 4"), std::string::npos)
            << judge.finding();
    }
    {
        Judge judge;  // on the hub's configuration
        login(judge);
        // The numbers themselves are right here; only config 1, the hub's, makes the line wrong.
        judge.trail({{"sysconfig", "setNumbers config 1 1 102 3 4"}});
        EXPECT_NE(judge.finding().find("on the accessor's configuration"), std::string::npos)
            << judge.finding();
    }
    {
        Judge judge;  // never handed on
        login(judge);
        // Opening the port is what makes the omission final, so the finding is expected at this
        // line without any settling.
        judge.trail({{"accessor", "openPort PrintData"}});
        EXPECT_NE(judge.finding().find("before port 4 opens"), std::string::npos) << judge.finding();
    }
    {
        // A late success of a login given up (its attempt lost, a new one
        // under way) acts on nothing: it owes no numbers before the live
        // attempt's port 4.
        Judge judge;
        judge.trail(connectPhase());
        judge.call(Client::Controller, "connectAccessorDevice");
        judge.exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.2");
        judge.exchange(Kind::AccessorCall, "openPort Admin");
        judge.exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", 1);
        // From here to onAccessorDisconnected the first attempt is taken down in a sound way,
        // leaving login 1 unanswered as the only loose end.
        judge.exchange(Kind::AccessorEpc, "connectionError");
        judge.exchange(Kind::AccessorCall, "startDisconnectSequence");
        judge.exchange(Kind::AccessorEpc, "disconnectSequenceComplete");
        judge.exchange(Kind::AccessorCall, "closePort Admin");
        judge.exchange(Kind::AccessorCall, "disconnectDevice");
        judge.heard(Client::Controller, "onAccessorDisconnected");
        judge.call(Client::Controller, "connectAccessorDevice");
        judge.exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.2");
        judge.exchange(Kind::AccessorCall, "openPort Admin");
        // The second login carries number 2, which is what lets the model tell its reply from the
        // late one to number 1.
        judge.exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", 2);
        judge.exchange(Kind::AccessorReply, {}, 2, 1, "12=0x304 15=0x1a2");
        judge.trail(
            {{"sysconfig", "getEngineData config 2"}, {"sysconfig", "setNumbers config 2 1 102 3 4"}});
        // The live attempt has already had its numbers set. If this reply to login 1 counted as a
        // success too, the model would expect another setNumbers before the port opens on the next
        // line and would object to a sound run.
        judge.exchange(Kind::AccessorReply, {}, 1, 1, "12=0x304 15=0x1a2");
        judge.trail({{"accessor", "openPort PrintData"}});
        EXPECT_EQ(judge.finding(), "");
    }
}

// ---- Orders across services --------------------------------------------------

TEST(OrdersAcrossServices, TheConnectPhaseStartsAccessorTuifBoardFmvlInThatOrder) {
    const auto board = Lines::value_type{"ao", "createObject EPC Board"};
    const auto registration =
        Lines::value_type{"transfer", "registerStatusClient DDIPrinterReadyClient client 1"};
    Judge judge;  // the board started before the TUIF link
    // The inner move puts the board before the TUIF object and the outer one puts the registration
    // between the two. The result reads board, registration, TUIF, so the creation of the TUIF
    // object is the line seen too late.
    judge.trail(moved(moved(connectPhase(), board, {"ao", "createObject EPC Tuif"}), registration,
                      {"ao", "createObject EPC Tuif"}));
    EXPECT_NE(judge.finding().find("seen ao createObject EPC Tuif after transfer registerStatusClient"),
              std::string::npos)
        << judge.finding();

    Judge fmvlFirst;  // the FMVL session before the accessor's
    // The session is opened before even the accessor object is created, the earliest link of the
    // phase.
    fmvlFirst.trail(
        moved(connectPhase(), {"fmvl", "openSession EPC -> session 1"}, {"ao", "createObject EPC Accessor"}));
    EXPECT_NE(fmvlFirst.finding().find("in that order"), std::string::npos) << fmvlFirst.finding();
}

TEST(OrdersAcrossServices, TheDisconnectPhaseStopsFmvlBoardTuifAccessorThenTheHub) {
    // One misplacement: `line` is moved to stand directly in front of `before`, and the rest of
    // the disconnect trail stays as it is.
    struct Case {
        Lines::value_type line;
        Lines::value_type before;
    };
    const Case cases[] = {
        {{"accessor", "close"}, {"fmvl", "session 1 released"}},                  // accessor before FMVL
        {{"tuif", "close"}, {"transfer", "unregisterStatusClient client 1"}},     // TUIF before the board
        {{"sysconfig", "release config 1"}, {"tuif", "unregisterEventClients"}},  // the hub's before the TUIF
        {{"accessor", "close"}, {"accessor", "detach"}},                          // close before detach
        {{"accessor", "detach"}, {"sysconfig", "release config 2"}},              // detach before release
    };
    for (const auto& c : cases) {
        // The cases share one loop, so a failure needs the moved pair spelled out to show which
        // one it was.
        SCOPED_TRACE(c.line.first + " " + c.line.second + " before " + c.before.first + " " +
                     c.before.second);
        Judge judge;
        judge.trail(connectPhase()).trail(moved(disconnectPhase(), c.line, c.before));
        // Any finding will do here, because the wording depends on which pair of steps was
        // swapped.
        EXPECT_NE(judge.finding(), "");
    }
}

// ---- A world that varies ---------------------------------------------------------

TEST(AWorldThatVaries, ARemoteEngineIsProbedFromTheControllersAddressToTheEngines) {
    Judge judge;
    judge.trail(connectPhase());
    judge.call(Client::Controller, "requestPing", {"500"});
    // The echo goes from the controller's address to the engine's, both as given in
    // Judge::settings, which suits a connector that answered "isEngineLocal -> false". The detail
    // repeats the 500 ms asked for.
    judge.exchange(Kind::Echo, "127.0.0.3 -> 127.0.0.2", 1, 0, "500");
    EXPECT_EQ(judge.finding(), "");

    Judge loopback;  // the connector said remote, the echo went loopback to loopback
    loopback.trail(connectPhase());
    loopback.call(Client::Controller, "requestPing", {"500"});
    loopback.exchange(Kind::Echo, "127.0.0.1 -> 127.0.0.1", 1, 0, "500");
    EXPECT_NE(loopback.finding().find("expected the probe's echo to go 127.0.0.3 -> 127.0.0.2"),
              std::string::npos)
        << loopback.finding();

    Judge local;  // the connector said local, the echo went to the engine's address
    // The connect trail asks isEngineLocal twice and with() changes only the first match. The
    // inner call turns the first answer to true, so the outer one finds the second; with a single
    // call the connector would contradict itself.
    local.trail(with(with(connectPhase(), {"connector", "isEngineLocal -> false"},
                          Lines::value_type{"connector", "isEngineLocal -> true"}),
                     {"connector", "isEngineLocal -> false"},
                     Lines::value_type{"connector", "isEngineLocal -> true"}));
    local.call(Client::Controller, "requestPing", {"500"});
    local.exchange(Kind::Echo, "127.0.0.3 -> 127.0.0.2", 1, 0, "500");
    // The finding has to name the loopback pair as the expected route, which shows that the model
    // took the connector's answer into account.
    EXPECT_NE(local.finding().find("127.0.0.1 -> 127.0.0.1"), std::string::npos) << local.finding();
}

TEST(AWorldThatVaries, ASecondSetClientOwesItsFatalReport) {
    // Wrapping each literal in std::pair turns it into a const char*, so both entries have the
    // same type and can stand in one braced list although the messages differ in length.
    for (auto [client, message] : {std::pair{Client::Controller, "mControllerState already set"},
                                   std::pair{Client::Printer, "mPrinterState already set"}}) {
        SCOPED_TRACE(message);
        Judge sound;
        // A single setClient is already the second one, since the model counts a connected module
        // as having its clients. The report follows the call, and settling at 5000 ms shows that
        // nothing more is owed.
        sound.call(client, "setClient", {"new"}).fatal(message).at(milliseconds(5000)).settle();
        EXPECT_EQ(sound.finding(), "");

        Judge silent;  // no report
        // Handing over the "same" client owes the report just as a "new" one does. Nothing is fed
        // after the call, so the debt shows only once time has moved on and the model is settled.
        silent.call(client, "setClient", {"same"}).at(milliseconds(5000)).settle();
        EXPECT_NE(silent.finding().find(message), std::string::npos) << silent.finding();
    }
}

TEST(AWorldThatVaries, AnEventToAReplacedClientIsAFinding) {
    Judge judge;
    // The fatal report is supplied so that its absence cannot be the finding; what remains to
    // object to is the event to the replaced client.
    judge.call(Client::Controller, "setClient", {"new"}).fatal("mControllerState already set");
    judge.call(Client::Controller, "requestPing", {"500"});
    judge.heard(Client::Controller, "onEngineUnreachable (to a replaced client)");
    EXPECT_NE(judge.finding(), "");
}

}  // namespace

namespace {

// ---- Both edges of every window ----------------------------------------------

TEST(BothEdges, ADisconnectRequestInTheRetryPauseCancelsTheTimer) {
    // Timer 3 is started at time zero and is due after 10000 ms. The cases refer to it by that
    // number.
    const Lines started = {
        {"timeservice", "startTimer name=EPC Tavik Retry Accessor Connection delay=10000 arg=0 -> 3"}};
    struct Case {
        const char* what;
        Lines after;  // the trail after the request
        Duration at;  // when it comes
        bool caught;
    };
    // The cases run along the time from the request to the timer's end: an expiry is let pass at 5
    // and 20 ms and is caught at 1000 and 10000 ms. The 20 ms case sits on the edge itself, so it
    // is the one to fail if the allowance shrinks.
    for (const auto& c : {
             Case{"cancelled at once", {{"timeservice", "cancelTimer 3"}}, milliseconds(1), false},
             Case{"an expiry already under way", {{"timeservice", "notify 3"}}, milliseconds(5), false},
             // The request is posted twice, to "EPC Protocols" and then to
             // "EPC Accessor": 20 ms of the scheduler's slack at most.
             Case{"an expiry as the request runs", {{"timeservice", "notify 3"}}, milliseconds(20), false},
             Case{"an expiry a second after the request",
                  {{"timeservice", "notify 3"}},
                  milliseconds(1000),
                  true},
             Case{"the timer left to expire", {{"timeservice", "notify 3"}}, milliseconds(10000), true},
         }) {
        SCOPED_TRACE(c.what);
        Judge judge;
        judge.trail(connectPhase()).trail(started);
        // The request is made while the clock is still zero, so each case's `at` is also the time
        // that has passed since the request.
        judge.call(Client::Controller, "disconnectAccessorDevice");
        judge.at(c.at).trail(c.after);
        if (c.caught) {
            EXPECT_NE(judge.finding().find("cancelled by the disconnect request"), std::string::npos)
                << judge.finding();
        } else {
            EXPECT_EQ(judge.finding(), "");
        }
    }
}

}  // namespace

namespace {

// ---- Given to a service: the ICMP helper, the connector, FMVL's sinks -------

// One probe of 500 ms as the ICMP helper's journal shows it, up to its send:
// the handle it opened and the echo on it.
Lines probeOpened(int handle) {
    // The same handle number goes into both lines, because the model has to see the echo sent on
    // the handle that was opened.
    const std::string number = std::to_string(handle);
    return {{"icmp", "IcmpCreateFile -> " + number},
            {"icmp", "IcmpSendEcho2Ex " + number + " 127.0.0.3 -> 127.0.0.2 size=12 reply=68 timeout=500"}};
}

TEST(GivenToAService, EveryProbeClosesTheIcmpHandleItOpened) {
    // Plays one whole probe in order: the request, the open and send, the echo, whatever closing
    // lines the case gives, and the answer to the controller. Only `close` differs between cases,
    // so a finding can be traced to the handle.
    auto probe = [](Judge& judge, int handle, const Lines& close) {
        judge.call(Client::Controller, "requestPing", {"500"});
        judge.trail(probeOpened(handle));
        judge.exchange(Kind::Echo, "127.0.0.3 -> 127.0.0.2", 1, 0, "500");
        judge.trail(close);
        judge.heard(Client::Controller, "onEngineReachable");
    };
    struct Case {
        const char* what;
        Lines firstClose;
        const char* finding;  // empty: sound
    };
    for (const auto& c : {
             Case{"closed", {{"icmp", "IcmpCloseHandle 1"}}, ""},
             Case{"never closed", {}, "was not closed"},
             Case{"another handle closed", {{"icmp", "IcmpCloseHandle 7"}}, "which it did not open"},
             Case{"closed twice",
                  {{"icmp", "IcmpCloseHandle 1"}, {"icmp", "IcmpCloseHandle 1"}},
                  "closed already"},
         }) {
        SCOPED_TRACE(c.what);
        Judge judge;
        judge.trail(connectPhase());
        probe(judge, 1, c.firstClose);
        // 2000 ms is well beyond the probe's 500 ms, so no part of the probe can still be waiting
        // when the model is settled.
        judge.at(milliseconds(2000)).settle();
        // A sound case needs a branch of its own: searching for an empty text succeeds in any
        // string, so the other check would pass whatever the model reported.
        if (*c.finding == '\0') {
            EXPECT_EQ(judge.finding(), "");
        } else {
            EXPECT_NE(judge.finding().find(c.finding), std::string::npos) << judge.finding();
        }
    }

    Judge next;  // the next probe opens its handle while the first one's is still open
    next.trail(connectPhase());
    // The first probe gets no closing line, so handle 1 stays open. The second closes its own
    // handle 2 properly, which leaves the first one's as the only fault.
    probe(next, 1, {});
    probe(next, 2, {{"icmp", "IcmpCloseHandle 2"}});
    // Neither at() nor settle() is called, so the open handle must be noticed from the second
    // probe itself and not from time running out.
    EXPECT_NE(next.finding().find("with handle 1 of the probe before still open"), std::string::npos)
        << next.finding();
}

TEST(GivenToAService, AnIcmpCloseThatFailsOwesItsTraceAtLevelOne) {
    for (bool traced : {true, false}) {
        SCOPED_TRACE(traced ? "traced" : "silent");
        // The level-1 trace is owed only if the settings ask for it, so this Judge is built with
        // trace level 1 and is also given the level-1 records of the connect phase.
        Judge judge(1);
        judge.trail(connectPhase()).connectRecords();
        judge.call(Client::Controller, "requestPing", {"500"});
        judge.trail(probeOpened(1));
        judge.exchange(Kind::Echo, "127.0.0.3 -> 127.0.0.2", 1, 0, "500");
        // The 5 after "failed" is the error that the trace has to repeat in brackets, as "[5]".
        judge.trail({{"icmp", "IcmpCloseHandle 1 -> failed 5"}});
        if (traced) judge.trace(1, "IcmpCloseHandle failed: [5]");
        judge.heard(Client::Controller, "onEngineReachable").at(milliseconds(2000)).settle();
        if (traced) {
            EXPECT_EQ(judge.finding(), "");
        } else {
            EXPECT_NE(judge.finding().find("IcmpCloseHandle failed: [5]"), std::string::npos)
                << judge.finding();
        }
    }
}

TEST(GivenToAService, TheProbeSendsNothingUntilAsked) {
    Judge judge;  // a handle asked for at connect, no requestPing made
    // The handle comes after the connect phase was confirmed, and no command has been given that
    // could account for it.
    judge.trail(connectPhase()).trail({{"icmp", "IcmpCreateFile -> 1"}});
    EXPECT_NE(judge.finding().find("with no requestPing waiting"), std::string::npos) << judge.finding();

    Judge twice;  // one request, two probes
    twice.trail(connectPhase());
    twice.call(Client::Controller, "requestPing", {"500"});
    // One request pays for one attempt, even an attempt whose open fails. The first line uses the
    // request up and the second has none left.
    twice.trail({{"icmp", "IcmpCreateFile -> failed 24"}, {"icmp", "IcmpCreateFile -> failed 24"}});
    EXPECT_NE(twice.finding().find("with no requestPing waiting"), std::string::npos) << twice.finding();
}

// The register and terminate phases as the connector sees them.
Lines handover(const char* phase, const Lines& given) {
    // Wraps the given lines between the call and the confirm of one phase, which is how the model
    // knows the phase they belong to. The phase's name goes into both, so it must be spelled as in
    // the pri2 lines.
    Lines lines = {{"pri2", std::string("call ") + phase + " EPC_PROTOCOLS Module"}};
    lines.insert(lines.end(), given.begin(), given.end());
    lines.push_back({"pri2", std::string("confirm ") + phase + " EPC_PROTOCOLS Module"});
    return lines;
}

TEST(GivenToAService, RegisterHandsTheConnectorBothInterfacesAndTerminateWithdrawsThem) {
    // The order matters, controller-state before printer-state: one of the cases below swaps these
    // two lines and expects a finding.
    const Lines registered = {{"connector", "setControllerStateProtocols set"},
                              {"connector", "setPrinterStateProtocols set"}};
    const Lines withdrawn = {{"connector", "setControllerStateProtocols empty"},
                             {"connector", "setPrinterStateProtocols empty"}};
    {
        Judge judge;
        // A whole life in its sound order, register, connect, disconnect, terminate, so the
        // handover is also shown to sit well with the trails of the other two phases.
        judge.trail(handover("Register", registered))
            .trail(connectPhase())
            .trail(disconnectPhase())
            .trail(handover("Terminate", withdrawn));
        EXPECT_EQ(judge.finding(), "");
    }
    struct Case {
        const char* what;
        Lines lines;
        const char* finding;
    };
    // The cases leave a line out, swap the two, hand over "set" where "empty" is due, or place a
    // line outside any phase. The last one has no call and confirm around it on purpose.
    for (const auto& c : {
             Case{"the printer-state interface never handed over",
                  handover("Register", {{"connector", "setControllerStateProtocols set"}}),
                  "hand the connector both state interfaces before confirmRegisterModule"},
             Case{"the printer-state interface first", handover("Register", {registered[1], registered[0]}),
                  "the controller-state one first"},
             Case{"the printer-state interface left with the connector",
                  handover("Terminate", {{"connector", "setControllerStateProtocols empty"}}),
                  "withdraw both state interfaces from the connector"},
             Case{"terminate hands the interfaces over again", handover("Terminate", registered),
                  "empty owners for both state interfaces"},
             Case{"withdrawn between the phases",
                  {{"connector", "setControllerStateProtocols empty"}},
                  "only by the register phase"},
         }) {
        SCOPED_TRACE(c.what);
        Judge judge;
        // The trail of the phase is fed alone, without the connect trail, so each finding has to
        // come from the handover itself.
        judge.trail(c.lines);
        EXPECT_NE(judge.finding().find(c.finding), std::string::npos) << judge.finding();
    }
}

TEST(GivenToAService, EachFmvlRequestHandsTheSessionANewSink) {
    struct Case {
        const char* what;
        Lines lines;
        const char* finding;  // empty: sound
    };
    // The reply number identifies the sink: 1 and then 2 are two sinks, 1 twice is the same one
    // again. Session 1 is the one that the connect trail opened, so session 2 belongs to nobody.
    for (const auto& c : {
             Case{"two sinks",
                  {{"fmvl", "request1 session 1 reply 1"}, {"fmvl", "request2 session 1 reply 2"}},
                  ""},
             Case{"one sink handed over twice",
                  {{"fmvl", "request1 session 1 reply 1"}, {"fmvl", "request2 session 1 reply 1"}},
                  "a sink an earlier request handed over"},
             Case{"no sink", {{"fmvl", "request1 session 1 reply none"}}, "a new status sink"},
             Case{"another session", {{"fmvl", "request1 session 2 reply 1"}}, "the session the link opened"},
         }) {
        SCOPED_TRACE(c.what);
        Judge judge;
        // The connect trail goes first because it tells the model which session the FMVL link
        // opened; without it the case with another session would have nothing to differ from.
        judge.trail(connectPhase()).trail(c.lines);
        if (*c.finding == '\0') {
            EXPECT_EQ(judge.finding(), "");
        } else {
            EXPECT_NE(judge.finding().find(c.finding), std::string::npos) << judge.finding();
        }
    }
}

}  // namespace
