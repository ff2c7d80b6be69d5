/*
 * Reads a "name = value" settings file into a map and rejects it at the first problem, by throwing
 * a HostError that names the file and, for a fault in one line, its number. Lines are checked one
 * at a time as they are parsed; the checks that need the whole file, for missing settings and the
 * login token's length, come after the loop. A second entry point keeps the last good result and
 * parses again only when the file's identity on disk has changed.
 */
#include "SettingsFile.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "Echo.h"
#include "Host.h"
#include "InputFile.h"

namespace sim::host {

namespace {

// Far beyond five settings and their comments.
constexpr off_t kMaxSettingsBytes = 1024 * 1024;
constexpr std::size_t kMaxTokenText = 32;
constexpr std::size_t kTokenBlock = 8;

const char* const kKnown[] = {"login.name", "login.code", "login.device", "engine.address",
                              "controller.address"};

std::string knownNames() {
    std::string text;
    for (const char* name : kKnown) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

[[noreturn]] void fail(const std::string& where, const std::string& why) {
    throw HostError{2, sim::scenario::echoed(where) + ": " + why};
}

[[noreturn]] void unreadable(const std::string& path, const std::string& why) {
    fail(path, "cannot read the settings file: " + why);
}

std::string readWhole(const std::string& path) {
    std::string why;
    auto text = readInputFile(path, kMaxSettingsBytes, "1 MiB", why);
    if (!text) unreadable(path, why);
    return *text;
}

// Carriage return counts as space, so files with CRLF line ends parse the same. Text of nothing
// but space gives an empty string.
std::string trimmed(const std::string& text) {
    const char* space = " \t\r";
    auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Both lengths are capped first, then the device part is rounded up to whole blocks. A name of 5
// and a device of 10 give 5 + 1 + 16 = 22; an empty device adds no block.
std::size_t loginTokenLength(std::size_t nameLength, std::size_t deviceLength) {
    std::size_t name = std::min(nameLength, kMaxTokenText);
    std::size_t device = std::min(deviceLength, kMaxTokenText);
    return name + 1 + (device + kTokenBlock - 1) / kTokenBlock * kTokenBlock;
}

std::map<std::string, std::string> readSettingsFile(const std::string& path) {
    const std::string text = readWhole(path);
    std::map<std::string, std::string> settings;
    std::map<std::string, int> firstLine;
    size_t start = 0;
    // The number advances on skipped lines too, so messages match what an editor shows.
    for (int number = 1; start < text.size(); ++number) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        const std::string at = path + ":" + std::to_string(number);
        if (line.empty() || line[0] == '#') continue;
        const auto equals = line.find('=');
        const std::string name =
            equals == std::string::npos ? std::string() : trimmed(line.substr(0, equals));
        if (name.empty()) fail(at, "expected \"name = value\"");
        if (std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown)) {
            fail(at, "unknown setting '" + sim::scenario::echoed(name) + "' (known: " + knownNames() + ")");
        }
        // emplace leaves an existing entry alone, so on a duplicate seen still holds the line of
        // the first setting.
        auto [seen, fresh] = firstLine.emplace(name, number);
        if (!fresh) {
            fail(at, name + " is set again (first on line " + std::to_string(seen->second) + ")");
        }
        // Only the first '=' separates, so "login.code = a=b" gives the value "a=b".
        const std::string value = trimmed(line.substr(equals + 1));
        // The engine links' addresses are IPv4 addresses in dotted form.
        if (endsWith(name, ".address")) {
            in_addr address{};
            if (inet_pton(AF_INET, value.c_str(), &address) != 1) fail(at, name + " is not an IPv4 address");
        }
        settings[name] = value;
    }
    for (const char* name : kKnown) {
        // operator[] adds an empty entry for an absent name, so a setting left out and one with no
        // value fail alike.
        if (settings[name].empty()) fail(path, std::string("the setting ") + name + " is missing");
    }
    // Otherwise every login of the admin step would fail, on every restart.
    const std::size_t token =
        loginTokenLength(settings["login.name"].size(), settings["login.device"].size());
    if (token > kLoginTokenBuffer) {
        fail(path, "login.name and login.device make a login token of " + std::to_string(token) +
                       " bytes (the name, '+', the device text in whole 8-byte blocks), more than the " +
                       std::to_string(kLoginTokenBuffer) + " bytes the admin step's buffer holds");
    }
    return settings;
}

std::map<std::string, std::string> readSettingsFileAgain(const std::string& path) {
    struct Read {
        std::string path;
        struct stat identity {};
        std::map<std::string, std::string> settings;
    };
    // Guards last, which holds one file only: reading another path replaces it.
    static std::mutex mutex;
    static std::optional<Read> last;
    struct stat now {};
    // Without a regular file there is no identity to compare, so the plain read handles it and
    // reports any error.
    if (::stat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) return readSettingsFile(path);
    auto same = [&now](const struct stat& then) {
        // The change time also catches an edit that keeps the size and puts the modification time
        // back.
        return then.st_dev == now.st_dev && then.st_ino == now.st_ino && then.st_size == now.st_size &&
               then.st_mtim.tv_sec == now.st_mtim.tv_sec && then.st_mtim.tv_nsec == now.st_mtim.tv_nsec &&
               then.st_ctim.tv_sec == now.st_ctim.tv_sec && then.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
    };
    {
        std::lock_guard lock(mutex);
        if (last && last->path == path && same(last->identity)) return last->settings;
    }
    // Read outside the lock, so threads may parse at once and the last to finish is kept. A throw
    // here leaves last as it was.
    auto settings = readSettingsFile(path);
    std::lock_guard lock(mutex);
    // The identity was taken before the read, so a file changed in between differs at the next
    // call and is read again.
    last = Read{path, now, settings};
    return settings;
}

}  // namespace sim::host
