/*
 * Builds the roff source of the manual page as one string, mixing fixed prose with lists read from
 * the command and event tables. Each helper renders one subsection, and scenarioManPage calls them
 * between its fixed sections, so the order of the appends is the order of the page. Table text
 * passes through roff(), while the literals carry their escapes already and must not be passed
 * through it again.
 */
#include "ScenarioManual.h"

#include "Catalogue.h"
#include "Vocabulary.h"

namespace sim::host {

namespace {

using sim::scenario::ArgKind;
using sim::scenario::argName;
using sim::scenario::Client;
using sim::scenario::Group;

// Text as roff shows it: a backslash and a minus escaped, a line that would
// start with a request or a quote made plain.
std::string roff(std::string_view text) {
    std::string out;
    for (char c : text) {
        // roff takes a bare backslash as the start of an escape, so "a\b-c" becomes "a\eb\-c".
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            // A bare minus may be set as a typographic hyphen, which breaks searching for an
            // option or copying it from the page.
            out += "\\-";
        } else {
            out += c;
        }
    }
    // Done after the loop, so that the backslash of this zero-width guard is not escaped itself.
    // Only the start of the whole text is looked at: a caller passes one line at a time.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

std::string entries(Group group, const char* heading) {
    // The heading goes between double quotes unescaped, so it must hold no double quote or
    // backslash.
    std::string text = ".SS \"" + std::string(heading) + "\"\n";
    // The qualified name picks the table's lookup rather than this function, which has the same
    // name.
    for (const auto* entry : sim::scenario::entries(group)) {
        // .TP takes the next line as the tag and what follows as its indented text, so a usage has
        // to stay on one line.
        text += ".TP\n.B " + roff(entry->usage()) + "\n" + roff(entry->summary) + "\n";
    }
    return text;
}

std::string events(Client client, const char* heading) {
    // .nf turns filling off, so that each event keeps its own line instead of running into a
    // paragraph.
    std::string text = ".SS \"" + std::string(heading) + "\"\n.RS\n.nf\n";
    const char* side = sim::scenario::toString(client);
    for (const auto& event : sim::scenario::events(client)) {
        std::string usage = std::string(side) + " " + std::string(event.name);
        for (ArgKind kind : event.args) usage += std::string(" [") + argName(kind) + "]";
        // Escaped once the line is complete, so that the guard for a leading dot or quote looks at
        // the real start of the line.
        text += roff(usage) + "\n";
    }
    // Closes what the heading opened, in reverse order; without it the sections after this one
    // would stay indented and unfilled.
    return text + ".fi\n.RE\n";
}

}  // namespace

std::string scenarioManPage(const std::string& date) {
    std::string page;
    // The quotes keep each field one argument: a date such as "May 2024" would otherwise count as
    // two and shift the fields behind it.
    page += ".TH EPC-HOST-SCENARIO 5 \"" + date + "\" \"epc-tavik2\" \"File Formats\"\n";
    page += ".SH NAME\nepc-host-scenario \\- the scenario language of epc-host\n";
    page += ".SH SYNOPSIS\n.IR FILE .scn\n";
    // In these literals a doubled backslash reaches roff as one, and a macro such as .BR works
    // only at the start of a line, hence the line breaks in the middle of sentences.
    page +=
        ".SH DESCRIPTION\n"
        "A scenario is what\n.BR epc-host (1)\nplays against the module: "
        "calls of the module's two state interfaces, stimuli of the simulated engine, waits and "
        "expectations of the events the module gives its clients.\n"
        ".B epc-host run\nplays a file of them,\n.B epc-host shell\ntakes them typed, one a line, and\n"
        ".B epc-host explore\ndraws random ones from the same commands.\n"
        ".PP\n"
        "One command a line; words are separated by blanks.\n"
        ".B #\nstarts a comment, to the end of the line; blank lines are left out.\n"
        "A bad line is an error that names the file and the line (\\fIFILE\\fR:\\fILINE\\fR: what is "
        "wrong) before anything runs.\n"
        "Durations are whole or decimal numbers of milliseconds or seconds: 500ms, 2s, 1.5s.\n"
        "Time is the platform's: on the virtual clock it passes at once where the scenario waits.\n";
    page += ".SH COMMANDS\n";
    // A command added to one of these groups shows up by itself, but a new group needs a call of
    // its own here.
    page += entries(Group::Controller, "The controller-state client's operations");
    page += entries(Group::Printer, "The printer-state client's operations");
    page += entries(Group::Engine, "Engine stimuli");
    page += entries(Group::Config, "The system configuration");
    // Written by hand, not read from the table: a change to the syntax of wait or expect, or to
    // the default of 5s, has to be made here too.
    page +=
        ".SS \"Waits and expectations\"\n"
        ".TP\n.B wait \\fIDURATION\\fR\nLet platform time pass.\n"
        ".TP\n.B expect controller|printer|connector \\fIEVENT\\fR [\\fIARGS\\fR] [within "
        "\\fIDURATION\\fR]\n"
        "Wait (default 5s) for that event of the client; it and every earlier event of that client "
        "are consumed. Arguments left out match any value.\n"
        ".TP\n.B expect no controller|printer|connector \\fIEVENT\\fR [\\fIARGS\\fR] for "
        "\\fIDURATION\\fR\n"
        "Fail if such an event, not consumed yet, comes within the duration.\n";
    page += ".SH EVENTS\nThe events an expectation names, by client, with their arguments.\n";
    // As with the groups, a client is listed only through its own call.
    page += events(Client::Controller, "The controller-state client");
    page += events(Client::Printer, "The printer-state client");
    page += events(Client::Connector, "The connector");
    // This list is fixed text as well, so a header key added to replayHeader does not appear here
    // until it is written in.
    page +=
        ".SH \"HEADER LINES\"\n"
        "Comment lines of the form \\fB#\\fR \\fIKEY\\fR\\fB:\\fR \\fIVALUE\\fR carry what decided "
        "the run a file was found with;\n.B epc-host explore\nwrites them, and\n.B epc-host run\n"
        "takes each where the command line gives nothing else. Each may be given once.\n"
        ".TP\n.B # seed: \\fIN\\fR\nThe seeded scheduler's seed (virtual clock).\n"
        ".TP\n.B # schedule: \\fIPOINT\\fR:\\fIOPTION\\fR ...|none\n"
        "The scheduler's choices that depart from the posting order, by choice point, as\n.B epc-host run "
        "\\-\\-schedules\nwrites them; taken before the seed.\n"
        ".TP\n.B # clock: virtual|real\nThe clock the file is meant for.\n"
        ".TP\n.B # trace\\-level: 0|1|2\nThe module's diagnostic records kept.\n"
        ".TP\n.B # steps: \\fIN\\fR\nThe exploration's steps per run.\n"
        ".TP\n.B # module: \\fIPATH\\fR\nThe module plug-in the run loaded.\n"
        ".TP\n.B # settings: \\fIPATH\\fR\nThe settings file the run read.\n"
        ".TP\n.B # settings\\-digest: sha256:\\fIHEX\\fR\n"
        "The digest of those settings, their secrets (the login code, the device text) by name only; "
        "a replay on settings of another digest is warned of.\n"
        ".TP\n.B # host: \\fIVERSION\\fR\nThe host that found the run; a replay by another is warned of.\n";
    // Unfilled, so that the commands stay one a line as a scenario file needs them. No line of the
    // example starts with a dot or a quote, so none needs the guard that roff() would add.
    page +=
        ".SH EXAMPLE\n"
        ".nf\n"
        "# The reachability probe: one ICMP echo per request.\n"
        "controller requestPing 500\n"
        "expect controller onEngineReachable\n"
        "engine reachable no\n"
        "controller requestPing 800\n"
        "expect no controller onEngineUnreachable for 700ms\n"
        "expect controller onEngineUnreachable\n"
        ".fi\n";
    page += ".SH \"SEE ALSO\"\n.BR epc-host (1)\n";
    return page;
}

}  // namespace sim::host
