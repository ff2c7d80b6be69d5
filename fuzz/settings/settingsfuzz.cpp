/*
 * Loads the input as a settings file through FakeSystemConfig and compares the result with
 * readingOf, a second reading of the same text. The bytes go into a MemoryFile because
 * loadSettingsFile takes a path. When a file is refused, withoutContents builds a file with the
 * same names and line numbers but other values, and the refusal of that one must read the same
 * after its location. In the end the settings before the first bad line, or all of them in a good
 * file, must be found in the config.
 */
#include "settingsfuzz.h"

#include <arpa/inet.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "zarn/iface/systemconfig/testing/FakeSystemConfig.h"

namespace zarn::iface::systemconfig::fuzz {

namespace {

using zarn::iface::systemconfig::testing::FakeSystemConfig;

// An anonymous in-memory file with the bytes, named by its /proc path.
class MemoryFile {
  public:
    explicit MemoryFile(std::string_view bytes) : mFd(memfd_create("settings", MFD_CLOEXEC)) {
        std::size_t written = 0;
        // A write may take only part of the bytes, so the loop goes on from where it stopped; a
        // failed memfd_create skips it.
        while (mFd >= 0 && written < bytes.size()) {
            const ssize_t n = ::write(mFd, bytes.data() + written, bytes.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        // An empty input is complete without any write.
        mComplete = mFd >= 0 && written == bytes.size();
    }
    ~MemoryFile() {
        if (mFd >= 0) ::close(mFd);
    }
    // A copy would close the same descriptor a second time.
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool complete() const { return mComplete; }
    // Valid only while this object lives. Opening the path starts reading at offset 0, so the
    // descriptor need not be rewound after writing.
    std::string path() const { return "/proc/self/fd/" + std::to_string(mFd); }

  private:
    int mFd;
    bool mComplete = false;
};

// The result is a view into the given text and must not outlive it.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// What the file means, line by line.
struct Reading {
    // Holds only the lines before badLine, whereas lines keeps the whole file so that
    // withoutContents can preserve the numbering.
    std::map<std::string, std::string> settings;
    std::optional<int> badLine;  // the first line that is not "name = value", repeats a name or gives an
                                 // engine link an address that is not IPv4
    bool badByName = false;      // the bad line has no name (else its name is kept in the error)
    std::vector<std::string> lines;
};

bool isAddressName(std::string_view name) {
    constexpr std::string_view suffix = ".address";
    // The size must exceed the suffix: "engine.address" is an address name, a bare ".address" is
    // not.
    return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

bool isIpv4(const std::string& value) {
    in_addr address{};
    return inet_pton(AF_INET, value.c_str(), &address) == 1;
}

Reading readingOf(std::string_view text) {
    Reading reading;
    std::size_t start = 0;
    // Unlike a <= loop, this adds no empty line after a final newline: "a=1\n" is one line.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        reading.lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Reading ends with the first bad line; later ones neither add settings nor replace its
    // number.
    for (std::size_t i = 0; i < reading.lines.size() && !reading.badLine; ++i) {
        const std::string_view line = trimmed(reading.lines[i]);
        if (line.empty() || line[0] == '#') continue;
        // The first equals sign divides the line, so "a = b=c" sets a to "b=c".
        const auto equals = line.find('=');
        const std::string_view name =
            equals == std::string_view::npos ? std::string_view() : trimmed(line.substr(0, equals));
        const std::string value =
            name.empty() ? std::string() : std::string(trimmed(line.substr(equals + 1)));
        // Covers both a line without an equals sign and one with nothing before it.
        if (name.empty()) {
            reading.badLine = static_cast<int>(i + 1);
            reading.badByName = true;
        } else if (reading.settings.count(std::string(name)) || (isAddressName(name) && !isIpv4(value))) {
            reading.badLine = static_cast<int>(i + 1);
        } else {
            reading.settings[std::string(name)] = value;
        }
    }
    return reading;
}

// The same file with every value replaced (an engine link's by a good
// address, the bad line's by a bad one) and a nameless bad line by "=".
std::string withoutContents(const Reading& reading) {
    std::string text;
    for (std::size_t i = 0; i < reading.lines.size(); ++i) {
        const std::string& line = reading.lines[i];
        const std::string_view kept = trimmed(line);
        // Each line is replaced by exactly one line, so the bad one keeps its number.
        const bool bad = reading.badLine && static_cast<int>(i + 1) == *reading.badLine;
        if (bad && reading.badByName) {
            text += "=";
        } else if (reading.badLine && static_cast<int>(i + 1) > *reading.badLine) {
            // Lines after the bad one become comments: a refusal that depended on them would then
            // differ.
            text += "# after";
        } else if (kept.empty() || kept[0] == '#') {
            text += "#";
        } else {
            const std::string name(trimmed(kept.substr(0, kept.find('='))));
            // The name is kept, so a repeated name stays repeated. A bad "x.address = abc" becomes
            // "x.address = v", which is still no IPv4 address.
            text += name + (isAddressName(name) && !bad ? " = 127.0.0.1" : " = v");
        }
        text += '\n';
    }
    return text;
}

struct Outcome {
    bool read = false;
    std::string error;
};

Outcome load(FakeSystemConfig& config, const MemoryFile& file) {
    Outcome outcome;
    outcome.read = config.loadSettingsFile(file.path(), outcome.error);
    return outcome;
}

}  // namespace

bool runSettingsInput(const uint8_t* data, std::size_t size, std::string* why) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    MemoryFile file(text);
    if (!file.complete()) return true;  // no memory file on this system: nothing to read
    const Reading reading = readingOf(text);

    std::string failure;
    FakeSystemConfig config;
    const Outcome outcome = load(config, file);
    // Equality means disagreement here: a file was read although it has a bad line, or refused
    // although it has none.
    if (outcome.read == reading.badLine.has_value()) {
        failure =
            outcome.read ? "a file with a bad line was read" : "a good file was refused: " + outcome.error;
    } else if (!outcome.read) {
        const std::string location = file.path() + ":" + std::to_string(*reading.badLine) + ": ";
        if (outcome.error.rfind(location, 0) != 0) {
            failure = "the refusal does not start with " + location;
        } else {
            // The second file exists beside the first and so has another descriptor and path; each
            // location is cut off before the texts are compared.
            MemoryFile plain(withoutContents(reading));
            FakeSystemConfig other;
            const Outcome second = load(other, plain);
            const std::string rest = outcome.error.substr(location.size());
            const std::string plainLocation = plain.path() + ":" + std::to_string(*reading.badLine) + ": ";
            // The replaced file must be refused as well, and at the same line.
            if (second.read || second.error.rfind(plainLocation, 0) != 0 ||
                second.error.substr(plainLocation.size()) != rest) {
                failure = "the refusal's text depends on the file's contents";
            }
        }
    }
    if (failure.empty()) {
        // The lines before a bad one stay read.
        for (const auto& [name, value] : reading.settings) {
            if (config.setting(name) != value) {
                failure = "setting " + name + " not read as written";
                break;
            }
        }
    }
    if (!failure.empty() && why) *why = failure + '\n';
    return failure.empty();
}

}  // namespace zarn::iface::systemconfig::fuzz
