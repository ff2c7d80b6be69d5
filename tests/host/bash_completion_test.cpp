// The bash completion offers each command the options it takes, exactly
// those of the host's own table: no option the command refuses, none it
// takes left out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Options.h"

namespace sim::host {
namespace {

// The words bash completion offers for "epc-host COMMAND --".
std::vector<std::string> offered(const std::string& command) {
    const std::string line = "epc-host " + command + (command.empty() ? "" : " ") + "--";
    const std::string words = command.empty() ? "epc-host --" : "epc-host " + command + " --";
    const std::string script =
        "source " EPC_BASH_COMPLETION_LIB "; source " EPC_BASH_COMPLETION "; COMP_WORDS=(" + words +
        "); COMP_CWORD=" + std::to_string(command.empty() ? 1 : 2) + "; COMP_LINE='" + line +
        "'; COMP_POINT=${#COMP_LINE}; _epc_host; " + "printf '%s\\n' \"${COMPREPLY[@]}\"";
    // The script goes through a file: no quoting of quotes.
    const std::string file =
        ::testing::TempDir() + "/epc-completion-" + (command.empty() ? "none" : command) + ".sh";
    std::ofstream(file) << script << "\n";
    std::vector<std::string> found;
    FILE* pipe = popen(("bash " + file + " 2>&1").c_str(), "r");
    if (!pipe) return found;
    char buffer[512];
    std::string text;
    while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
    std::istringstream in(text);
    for (std::string word; in >> word;) found.push_back(word);
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::vector<std::string> sorted(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

TEST(BashCompletion, OffersEachCommandTheOptionsItTakes) {
    const std::pair<const char*, Command> commands[] = {{"run", Command::Run},
                                                        {"shell", Command::Shell},
                                                        {"explore", Command::Explore},
                                                        {"merge", Command::Merge},
                                                        {"list", Command::List}};
    std::vector<std::string> all = {"--help", "--version"};
    for (const auto& [name, command] : commands) {
        auto expected = optionsOf(command);
        all.insert(all.end(), expected.begin(), expected.end());
        expected.push_back("--help");
        EXPECT_EQ(offered(name), sorted(expected)) << "epc-host " << name << " --<Tab>";
    }
    // Before the command: any command's options.
    EXPECT_EQ(offered(""), sorted(all));
}

}  // namespace
}  // namespace sim::host
