// The boot-ROM console's classification as the model knows it: the 13
// patterns of the console's message types, in type order, each compiled once
// as a Perl-syntax expression and matched against the whole line. Every
// pattern that matches yields its own message.

#include <boost/regex.hpp>
#include <string>
#include <utility>
#include <vector>

#include "ReferenceModel.h"

namespace sim::model {

namespace {

const std::vector<std::pair<int, boost::regex>>& patterns() {
    static const auto* compiled = [] {
        const std::pair<int, const char*> table[] = {
            {0, "ECODE,E([[:digit:]]+),([[:digit:]]+).*"},
            {1, "(?:DLM|EXT),-{3,} Download Mode -{3,}.*"},
            {2, "(?:DLM|EXT),Download Mode Version.*"},
            {3, "(?:DLM|EXT),<{10,} download-shell >{10,}.*"},
            {5, "(?:DLM|EXT),\\[BOOTROM\\] Writing... Don't cut power.*"},
            {6, "(?:DLM|EXT),/{3,}Upload '(.*)'\\. Do not cut power./{3,}.*"},
            {7, "(?:DLM|EXT),\\[(.*) /Upload\\] (NG)!.*"},
            {8, "(?:DLM|EXT),\\[([^/]*)\\] (.*)"},
            {9, "(?:DLM|EXT),\\+{3,} REBOOT \\+{3,}.*"},
            {10, "(?:DLM|EXT),-{3,} Please hit Reset Key to start shutdown. -{3,}.*"},
            {11, "(?:DLM|EXT),\\+{3,} Switch OFF the power then ON. \\+{3,}.*"},
            {12, "(?:DLM|EXT),DEEPSLEEP IN"},
            {13, "(?:DLM|EXT),DEEPSLEEP OUT"},
        };
        auto* list = new std::vector<std::pair<int, boost::regex>>;
        for (const auto& [type, text] : table)
            list->emplace_back(type, boost::regex(text, boost::regex::perl));
        return list;
    }();
    return *compiled;
}

}  // namespace

std::vector<int> classifyConsole(const std::string& text) {
    std::vector<int> types;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        for (const auto& [type, pattern] : patterns()) {
            try {
                if (boost::regex_match(line, pattern)) types.push_back(type);
            } catch (const std::exception&) {
                // A line too complex for the matcher matches nothing.
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return types;
}

}  // namespace sim::model
