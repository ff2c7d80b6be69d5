#include <string>
#include <string_view>

#include "zarn/proglibs/trace.h"

namespace zarn::proglibs::trace {

namespace {

// Cuts "R ns::Class::op(args) const" down to "ns::Class::op", and
// "ns::Class::op()::<lambda()>" down to "ns::Class::op".
std::string trimPretty(std::string_view pretty) {
    if (auto lambda = pretty.find("::<lambda"); lambda != std::string_view::npos) {
        pretty = pretty.substr(0, lambda);
    }
    // The parameter list starts at the first '(' outside template brackets;
    // "operator()" keeps its own pair.
    int depth = 0;
    size_t open = std::string_view::npos;
    for (size_t i = 0; i < pretty.size(); ++i) {
        char c = pretty[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>') {
            --depth;
        } else if (c == '(' && depth == 0) {
            if (pretty.substr(0, i).ends_with("operator") && i + 1 < pretty.size() && pretty[i + 1] == ')') {
                ++i;
                continue;
            }
            open = i;
            break;
        }
    }
    std::string_view head = pretty.substr(0, open);
    // The return type ends at the last blank outside template brackets.
    depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < head.size(); ++i) {
        char c = head[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>') {
            --depth;
        } else if (c == ' ' && depth == 0) {
            start = i + 1;
        }
    }
    return std::string(head.substr(start));
}

}  // namespace

std::string qualifiedName(const char* prettyFunction) { return trimPretty(prettyFunction ? prettyFunction : ""); }

}  // namespace zarn::proglibs::trace
