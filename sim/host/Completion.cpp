/*
 * Works out Tab completions from the position of the word being typed. completions() splits off
 * the unfinished word, candidates() lists what may follow the words before it, and the candidates
 * that begin with the unfinished word are returned. Nothing is kept between calls, and an unknown
 * word or position simply yields an empty list.
 */
#include "Completion.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "Catalogue.h"
#include "Vocabulary.h"

namespace sim::host {

namespace {

using sim::scenario::Client;
using sim::scenario::Group;

const char* const kFirstWords[] = {"controller", "printer", "engine", "config",
                                   "wait",       "expect",  "help",   "quit"};

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

std::optional<Group> groupOf(const std::string& word) {
    if (word == "controller") return Group::Controller;
    if (word == "printer") return Group::Printer;
    if (word == "engine") return Group::Engine;
    if (word == "config") return Group::Config;
    return std::nullopt;
}

// Differs from groupOf(): "connector" has events to expect but no commands of its own, while
// "engine" and "config" are no clients.
std::optional<Client> clientOf(const std::string& word) {
    if (word == "controller") return Client::Controller;
    if (word == "printer") return Client::Printer;
    if (word == "connector") return Client::Connector;
    return std::nullopt;
}

// The written forms of a choice ("sleep|lowpower|N" -> sleep, lowpower): the
// upper-case placeholders are values to type, not words to complete.
std::vector<std::string> choiceForms(std::string_view name) {
    std::vector<std::string> forms;
    size_t start = 0;
    // With <=, an empty name or a trailing bar gives one last empty form, which is dropped below;
    // start then passes the end and the loop stops.
    while (start <= name.size()) {
        size_t bar = name.find('|', start);
        if (bar == std::string_view::npos) bar = name.size();
        std::string form(name.substr(start, bar - start));
        auto eq = form.find('=');
        if (eq != std::string::npos) form = form.substr(0, eq + 1);  // "result=" then the value
        // The kept "=" also saves a form: "N=" is offered, while a bare "N" is not.
        bool placeholder = form.empty() || std::all_of(form.begin(), form.end(), [](char c) {
                               return (c >= 'A' && c <= 'Z') || c == '_';
                           });
        if (!placeholder) forms.push_back(form);
        start = bar + 1;
    }
    return forms;
}

// The candidates for word number `index` of a line whose earlier words are `before`.
std::vector<std::string> candidates(const std::vector<std::string>& before) {
    std::vector<std::string> out;
    const size_t index = before.size();
    if (index == 0) return {std::begin(kFirstWords), std::end(kFirstWords)};
    const std::string& first = before[0];
    if (first == "help" && index == 1) {
        for (const char* word : kFirstWords) out.push_back(word);
        for (const auto& entry : sim::scenario::vocabulary()) out.emplace_back(entry.name);
        for (Client client : {Client::Controller, Client::Printer, Client::Connector}) {
            for (const auto& event : sim::scenario::events(client)) out.emplace_back(event.name);
        }
        return out;
    }
    if (auto group = groupOf(first)) {
        if (index == 1) {
            for (const auto* entry : sim::scenario::entries(*group)) out.emplace_back(entry->name);
            return out;
        }
        const auto* entry = sim::scenario::findEntry(*group, before[1]);
        // Words 0 and 1 are the group and the name, so word 2 asks for args[0]. The index is at
        // least 2 here, which keeps the unsigned subtraction from wrapping.
        if (entry && index - 2 < entry->args.size() &&
            entry->args[index - 2].kind == sim::scenario::WordKind::Choice) {
            return choiceForms(entry->args[index - 2].name);
        }
        return out;
    }
    if (first == "expect") {
        // Position of the client word: 1, or 2 after "no". So "expect " offers "no" and the
        // clients, "expect no " the clients alone, and "expect no printer " the printer's events.
        size_t at = 1;
        if (index >= 2 && before[1] == "no") at = 2;
        if (index == 1) out.push_back("no");
        if (index == at) {
            for (const char* client : {"controller", "printer", "connector"}) out.push_back(client);
            return out;
        }
        if (index == at + 1) {
            if (auto client = clientOf(before[at])) {
                for (const auto& event : sim::scenario::events(*client)) out.emplace_back(event.name);
            }
        }
        return out;
    }
    return out;
}

}  // namespace

std::vector<std::string> completions(std::string_view typed) {
    std::vector<std::string> before = words(typed);
    std::string partial;
    // "expect pr" leaves "expect" as the context and "pr" as the partial word, giving "printer";
    // after a trailing blank the partial word stays empty and matches every candidate.
    if (!typed.empty() && typed.back() != ' ' && typed.back() != '\t' && !before.empty()) {
        partial = before.back();
        before.pop_back();
    }
    std::vector<std::string> out;
    for (auto& word : candidates(before)) {
        if (word.compare(0, partial.size(), partial) != 0) continue;
        // The list for "help" joins several tables, so a name may turn up twice; its first place
        // counts.
        if (std::find(out.begin(), out.end(), word) == out.end()) out.push_back(std::move(word));
    }
    return out;
}

}  // namespace sim::host
