#include <cctype>
#include <string>
#include <string_view>

#include "zarn/proglibs/trace.h"

namespace zarn::proglibs::trace {

namespace {

bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Length of the word "operator" with the symbol it overloads when the word
// starts at `at`, else 0. The symbol may hold '<', '>' or "()", which must be
// taken neither for template brackets nor for the parameter list.
size_t operatorLength(std::string_view text, size_t at) {
    constexpr std::string_view kWord = "operator";
    if (!text.substr(at).starts_with(kWord) || (at > 0 && isNameChar(text[at - 1]))) {
        return 0;
    }
    size_t end = at + kWord.size();
    if (end < text.size() && isNameChar(text[end])) {
        return 0;
    }
    const std::string_view rest = text.substr(end);
    if (rest.starts_with("()") || rest.starts_with("[]")) {
        return end + 2 - at;
    }
    if (rest.starts_with(' ')) {
        // "operator new", "operator bool": the name follows the blank.
        return end + 1 - at;
    }
    while (end < text.size() &&
           std::string_view("<>=!+-*/%^&|~,").find(text[end]) != std::string_view::npos) {
        ++end;
    }
    return end - at;
}

// Cuts "R ns::Class::op(args) const" down to "ns::Class::op", and
// "ns::Class::op()::<lambda()>" down to "ns::Class::op", so that work posted
// from a method carries that method's name.
std::string trimPretty(std::string_view pretty) {
    if (auto lambda = pretty.find("::<lambda"); lambda != std::string_view::npos) {
        pretty = pretty.substr(0, lambda);
    }
    constexpr std::string_view kAnonymous = "(anonymous namespace)";
    int depth = 0;
    size_t start = 0;            // the return type ends at the last blank outside template brackets
    size_t end = pretty.size();  // the parameter list starts at the first '(' outside them
    for (size_t i = 0; i < pretty.size(); ++i) {
        if (const size_t length = operatorLength(pretty, i); length != 0) {
            i += length - 1;
            continue;
        }
        const char c = pretty[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>') {
            --depth;
        } else if (depth == 0 && c == ' ') {
            start = i + 1;
        } else if (depth == 0 && c == '(') {
            if (pretty.substr(i).starts_with(kAnonymous)) {
                i += kAnonymous.size() - 1;
                continue;
            }
            end = i;
            break;
        }
    }
    std::string_view name = pretty.substr(start, end - start);
    // Some compilers write "T *ns::f": the pointer belongs to the return type.
    while (!name.empty() && (name.front() == '*' || name.front() == '&')) {
        name.remove_prefix(1);
    }
    return std::string(name);
}

}  // namespace

std::string qualifiedName(const char* prettyFunction) {
    return trimPretty(prettyFunction ? prettyFunction : "");
}

}  // namespace zarn::proglibs::trace
