#pragma once

// The shell's Tab completion, from the scenario vocabulary's table: the
// first word of a line (controller, printer, engine, config, wait, expect,
// help, quit), an operation or stimulus after its group, the forms of a
// stimulus's choice argument ("sleep", "lowpower", ...), the client and the
// event of an expectation, and every name after "help".

#include <string>
#include <string_view>
#include <vector>

namespace sim::host {

// The words that complete the last, unfinished word of the line typed so far
// (empty when the line ends in a blank: the next word from its start), in
// the table's order, each once.
std::vector<std::string> completions(std::string_view typed);

}  // namespace sim::host
