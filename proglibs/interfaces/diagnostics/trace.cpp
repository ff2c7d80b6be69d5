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

// The length of the well-formed UTF-8 sequence of a printable character at
// text[i], 0 when there is none: overlong forms, surrogates and the C1
// controls (U+0080 to U+009F) are not taken as text.
std::size_t utf8Length(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    if (length == 2 && lead == 0xC2 && byte(i + 1) < 0xA0) return 0;
    if (length == 3 && lead == 0xE0 && byte(i + 1) < 0xA0) return 0;
    if (length == 3 && lead == 0xED && byte(i + 1) >= 0xA0) return 0;
    if (length == 4 && lead == 0xF0 && byte(i + 1) < 0x90) return 0;
    if (length == 4 && lead == 0xF4 && byte(i + 1) >= 0x90) return 0;
    return length;
}

}  // namespace

std::string escaped(std::string_view text, std::size_t limit) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    std::size_t shown = 0;  // characters as the reader sees them
    for (std::size_t i = 0; i < text.size();) {
        if (shown >= limit) {
            out += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (c == 0) {
            out += "\\0";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\r') {
            out += "\\r";
            ++i;
        } else if (const std::size_t length = c >= 0x80 ? utf8Length(text, i) : 0; length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            ++i;
        }
        ++shown;
    }
    return out;
}

std::string qualifiedName(const char* prettyFunction) {
    return trimPretty(prettyFunction ? prettyFunction : "");
}

}  // namespace zarn::proglibs::trace
