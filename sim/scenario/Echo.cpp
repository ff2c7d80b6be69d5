#include "Echo.h"

namespace sim::scenario {

namespace {

// The length of the valid UTF-8 sequence at text[i], 0 when there is none.
std::size_t utf8Length(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(i);
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    // Overlong forms and surrogates are not text.
    if (length == 3 && lead == 0xE0 && byte(i + 1) < 0xA0) return 0;
    if (length == 3 && lead == 0xED && byte(i + 1) >= 0xA0) return 0;
    if (length == 4 && lead == 0xF0 && byte(i + 1) < 0x90) return 0;
    if (length == 4 && lead == 0xF4 && byte(i + 1) >= 0x90) return 0;
    return length;
}

}  // namespace

std::string echoed(std::string_view text, std::size_t limit) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    std::size_t shown = 0;  // characters as the reader sees them
    for (std::size_t i = 0; i < text.size();) {
        if (shown >= limit) {
            out += "...";
            break;
        }
        auto c = static_cast<unsigned char>(text[i]);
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
        } else if (std::size_t length = c >= 0x80 ? utf8Length(text, i) : 0; length > 0) {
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

}  // namespace sim::scenario
