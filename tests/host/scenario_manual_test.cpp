// epc-host-scenario(5) is made from the vocabulary's table and the catalogue
// of events: every command and every event the parser reads is in it.

#include <gtest/gtest.h>

#include <string>

#include "Catalogue.h"
#include "ScenarioManual.h"
#include "Vocabulary.h"

namespace sim::host {
namespace {

// The roff escapes of the page undone: "\-" is "-", "\e" a backslash.
std::string plain(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') {
            out += '-';
            ++i;
        } else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'e') {
            out += '\\';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(ScenarioManual, HoldsEveryCommandAndEventOfTheLanguage) {
    const std::string page = plain(scenarioManPage("December 2026"));
    EXPECT_EQ(page.rfind(".TH EPC-HOST-SCENARIO 5 \"December 2026\"", 0), 0u);
    for (const auto& entry : sim::scenario::vocabulary()) {
        EXPECT_NE(page.find(".B " + entry.usage() + "\n" + std::string(entry.summary) + "\n"),
                  std::string::npos)
            << entry.usage();
    }
    using sim::scenario::Client;
    for (Client client : {Client::Controller, Client::Printer, Client::Connector}) {
        for (const auto& event : sim::scenario::events(client)) {
            EXPECT_NE(page.find("\n" + std::string(sim::scenario::toString(client)) + " " +
                                std::string(event.name)),
                      std::string::npos)
                << event.name;
        }
    }
    for (const char* own : {".B wait \\fIDURATION", ".B expect no controller|printer|connector",
                            ".B # seed:", ".B # settings-digest:", ".BR epc-host (1)"}) {
        EXPECT_NE(page.find(own), std::string::npos) << own;
    }
}

}  // namespace
}  // namespace sim::host
