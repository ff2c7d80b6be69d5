#include "bootromreference.h"

#include <boost/regex.hpp>
#include <exception>
#include <utility>

namespace zarn::dvcprx::tuif::reference {

namespace {

const std::vector<std::pair<MessageType, boost::regex>>& patterns() {
    static const auto* compiled = [] {
        auto* list = new std::vector<std::pair<MessageType, boost::regex>>;
        for (const auto& [type, text] : Bootrom::messagePatterns) {
            list->emplace_back(type, boost::regex(text, boost::regex::perl));
        }
        return list;
    }();
    return *compiled;
}

bool has(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

std::vector<Bootrom::Message> parseWithEveryPattern(const std::string& text) {
    std::vector<Bootrom::Message> messages;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        const std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        for (const auto& [type, regex] : patterns()) {
            boost::smatch match;
            bool matched = false;
            try {
                matched = boost::regex_match(line, match, regex);
            } catch (const std::exception&) {
                matched = false;
            }
            if (!matched) continue;
            Bootrom::Message message;
            message.messageType = type;
            for (std::size_t k = 1; k < match.size(); ++k) message.submatches.push_back(match[k].str());
            if (message.submatches.size() == 2) {
                const std::string& result = message.submatches[1];
                message.failed = has(result, "NG") || has(result, "NOK") || has(result, "error");
                message.succeeded = message.failed ? has(result, "Upgrading complete")
                                                   : has(result, "OK") || has(result, "Upgrading complete");
            }
            messages.push_back(std::move(message));
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return messages;
}

const std::vector<std::string>& matchingLines() {
    static const std::vector<std::string> lines = {
        "ECODE,E123,45",
        "DLM,--- Download Mode ---",
        "EXT,Download Mode Version 1.2",
        "DLM,<<<<<<<<<< download-shell >>>>>>>>>>",
        "DLM,[BOOTROM] Writing... Don't cut power",
        "EXT,///Upload 'fw.bin'. Do not cut power.///",
        "DLM,[fw.bin /Upload] NG!",
        "EXT,[MAIN] Upgrading complete",
        "DLM,+++ REBOOT +++",
        "EXT,--- Please hit Reset Key to start shutdown. ---",
        "DLM,+++ Switch OFF the power then ON. +++",
        "DLM,DEEPSLEEP IN",
        "EXT,DEEPSLEEP OUT",
    };
    return lines;
}

}  // namespace zarn::dvcprx::tuif::reference
