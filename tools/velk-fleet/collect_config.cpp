/*
 * Reads the station list in two stages. The line loop checks each setting as it comes and gathers
 * the stations in a pending list; once the file has ended, a second pass checks for missing urls
 * and reads the token files. The first error ends the work, with its reason in problem. The
 * caller's vector stays untouched through the first stage but may be partly filled when the second
 * fails, so it counts only when the result is true.
 */
#include "collect_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

namespace {

// The CR is among the blanks so that a file with CRLF line ends reads like one with LF. Two
// spaces, "a b" and a CR give "a b"; a text of blanks alone gives an empty string.
std::string trim(const std::string& text) {
    const char* blanks = " \t\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The ranges are spelled out instead of using isalnum, so the locale has no say and bytes outside
// ASCII are refused. The limit of 64 is in bytes.
bool valid_station_name(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A token is sent in a header line: printable ASCII without blanks.
bool valid_token(const std::string& token) {
    // An empty "token =" is thus an error and does not quietly mean a station without a token.
    if (token.empty()) return false;
    for (const char c : token) {
        // Bytes above 127 fail whether char is signed or not: as negative values they are below
        // the blank, as positive ones above '~'. A CR inside the token is refused too, as it would
        // break the header line.
        if (c <= ' ' || c > '~') return false;
    }
    return true;
}

// Refuses a file holding a token that anyone but its owner may use, as
// velk-web keeps its own token file at 0600.
bool private_enough(const std::string& path, const char* what, std::string& problem) {
    // stat follows symbolic links, so the mode judged is that of the file linked to.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    // One bit for group or others is enough to refuse: 0640 leaves 040 after the mask, while 0600
    // and 0400 leave 0.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        // The mask drops the file type bits, so four octal digits and the NUL fit the buffer.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        problem = path + ": " + what + " is open to others (mode " + mode + "); refused: chmod 600 " + path;
        return false;
    }
    return true;
}

// Only the first line is used, with blanks at its ends removed. An empty file gives an empty token
// and is refused. The messages name the path but not the text read, which keeps a token out of the
// output.
bool read_token_file(const std::string& path, std::string& token, std::string& problem) {
    if (!private_enough(path, "token file", problem)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    std::getline(in, line);
    token = trim(line);
    if (!valid_token(token)) {
        problem = path + ": the first line is not a token";
        return false;
    }
    return true;
}

// A station while its block is still being read. The flags tell a setting that was given from one
// left out, and line lets a later error point at the [name] line.
struct pending_station {
    collect_station station;
    std::string token_file;
    int line = 0;
    bool has_url = false, has_token = false;
};

}  // namespace

bool read_collect_config(const std::string& path, std::vector<collect_station>& stations, std::string& problem) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<pending_station> pending;
    std::set<std::string> names;
    bool holds_token = false;
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        // Counted before blank lines and comments are skipped, so that the number in a message
        // matches the file.
        ++number;
        const std::string line = trim(raw);
        const std::string where = path + ":" + std::to_string(number) + ": ";
        // '#' starts a comment only at the start of a line; after a value it belongs to the value.
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // A lone "[" ends here, so the substr below has at least two characters to work on.
            // "[]" gets through and fails as an empty name.
            if (line.back() != ']') {
                problem = where + "a station line is [name]";
                return false;
            }
            const std::string name = trim(line.substr(1, line.size() - 2));
            if (!valid_station_name(name)) {
                problem = where + "a station name is 1 to 64 letters, digits, '.', '_' or '-'";
                return false;
            }
            if (!names.insert(name).second) {
                problem = where + "station " + name + " is named twice";
                return false;
            }
            pending.push_back({});
            pending.back().station.name = name;
            pending.back().line = number;
            continue;
        }
        // The first '=' splits the line, so a value may hold more of them, as a token ending in
        // "==" does.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            problem = where + "expected key = value or [station]";
            return false;
        }
        if (pending.empty()) {
            problem = where + "a setting before the first [station]";
            return false;
        }
        // Taken anew for each line, because a push_back may move the list's elements.
        pending_station& p = pending.back();
        const std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        if (key == "url") {
            if (!starts_with(value, "http://") && !starts_with(value, "https://")) {
                problem = where + "url must start with http:// or https://";
                return false;
            }
            // A password in the address would be shown with every message
            // that names the station's address.
            const std::size_t host = value.find("://") + 3;
            if (value.substr(host, value.find('/', host) - host).find('@') != std::string::npos) {
                problem = where + "url must not hold a user or password; give the station's token with token-file";
                return false;
            }
            std::string url = value;
            while (!url.empty() && url.back() == '/') url.pop_back();
            p.station.url = url;
            p.has_url = true;
        } else if (key == "token" || key == "token-file") {
            // One flag serves both keys, so a token followed by a token-file is refused just like
            // two tokens.
            if (p.has_token) {
                problem = where + "station " + p.station.name + " has a second token or token-file";
                return false;
            }
            p.has_token = true;
            if (key == "token") {
                if (!valid_token(value)) {
                    problem = where + "a token is printable characters without blanks";
                    return false;
                }
                p.station.token = value;
                holds_token = true;
            } else {
                if (value.empty()) {
                    problem = where + "token-file needs a path";
                    return false;
                }
                // A relative path is taken from the config file's folder.
                const std::size_t slash = path.rfind('/');
                // Keeps the slash: "n.token" named in /etc/velk/c.conf becomes /etc/velk/n.token.
                // A config path without a slash lies in the working directory, so the value is
                // used as it stands.
                p.token_file = (value[0] == '/' || slash == std::string::npos) ? value : path.substr(0, slash + 1) + value;
            }
        } else {
            problem = where + "unknown setting " + key + " (url, token, token-file)";
            return false;
        }
    }
    // getline ends the loop both at the end of the file and on a failed read; bad() tells them
    // apart, so half a file is not taken for the whole.
    if (in.bad()) {
        problem = path + ": read error";
        return false;
    }
    if (pending.empty()) {
        problem = path + ": no [station] in it";
        return false;
    }
    // Whether a token stands in the config is known only after its last line. A config that names
    // only token files may be readable by others.
    if (holds_token && !private_enough(path, "the config holds tokens and", problem)) return false;
    stations.clear();
    for (pending_station& p : pending) {
        if (!p.has_url) {
            problem = path + ":" + std::to_string(p.line) + ": station " + p.station.name + " has no url";
            return false;
        }
        if (!p.token_file.empty() && !read_token_file(p.token_file, p.station.token, problem)) return false;
        // The pending entry is hollow after the move, so its checks must come first.
        stations.push_back(std::move(p.station));
    }
    return true;
}
