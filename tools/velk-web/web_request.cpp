/*
 * Turns a request's method, path and query into a web_route, or into a refusal with an HTTP status
 * and a reason. The path is cut at its slashes before each segment is decoded, so an escaped slash
 * cannot make a new segment. The query arrives already split by split_query but still encoded, and
 * route_request decodes each name and value once. The encoders for links and for the chart carry
 * live here beside their parsers, and each pair must keep to the same form.
 */
#include "web_request.h"

#include <cstdint>

namespace {

// Returns -1 for anything but a hex digit, so callers must test the result before they compute
// with it.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

web_route refuse(int status, std::string reason) {
    web_route route;
    route.status = status;
    route.reason = std::move(reason);
    return route;
}

// A whole number of at most 18 digits from `low` to `high`.
bool parse_number(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& value) {
    // Eighteen digits always fit in 64 bits, so the sum below cannot overflow. Signs and blanks
    // fail the digit test, while leading zeros are accepted: 007 is 7.
    if (text.empty() || text.size() > 18) return false;
    std::int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < low || n > high) return false;
    // Written only on success, so a refused text leaves the caller's value as it was.
    value = n;
    return true;
}

// A whole number as the pages write it: an optional minus, no leading zero,
// at most `digits` digits.
bool parse_plain_int(std::string_view text, std::size_t digits, int& value) {
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    // Allows one spelling per number: 0 passes, while 00, 07 and -0 do not. The sign is not
    // counted in digits. With the 3 that parse_carry passes the int cannot overflow; a much larger
    // limit could let it.
    if (text.empty() || text.size() > digits || (text[0] == '0' && (text.size() > 1 || negative))) return false;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    value = negative ? -n : n;
    return true;
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

bool percent_decode(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both hex digits must be inside the text: "%4" is refused, and "%41" at the very end is
        // just long enough.
        if (i + 2 >= text.size()) return false;
        const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return false;
        const char c = static_cast<char>(high * 16 + low);
        // A zero byte would end the text early wherever it is later used as a C string, so an
        // escape for it is refused. On any false return out may hold the part decoded so far.
        if (c == '\0') return false;
        out += c;
        // Skips the two digits; the loop's own step passes the percent sign. Decoded characters
        // are not looked at again, so "%2541" gives "%41" and not "A".
        i += 2;
    }
    return true;
}

std::string percent_encode(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        // Without the cast a byte above 127 could be negative where char is signed, and the shift
        // below would then index outside the hex table. Such bytes are encoded one by one.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Accepts a name that can only be one entry of a folder: no separators, no control characters and
// no leading dot, which also rules out "." and "..". Bytes above 127 pass.
bool log_name_allowed(std::string_view name) {
    if (name.empty() || name.size() > 255 || name[0] == '.') return false;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    }
    return true;
}

// Writes the y values with a comma after each and then the channel, as in "10,20,30,40,2".
// parse_carry reads just this form, so a change of order or separator must be made in both.
std::string carry_text(const chart_carry& carry) {
    std::string text;
    for (int y : carry.y) text += std::to_string(y) + ',';
    return text + std::to_string(carry.last_channel);
}

bool parse_carry(std::string_view text, chart_carry& carry) {
    // Filled apart from the caller's carry and copied over at the end, so a text that fails
    // halfway changes nothing.
    chart_carry read;
    for (int field = 0; field < 5; ++field) {
        const std::size_t comma = text.find(',');
        // The first four fields need a comma after them and the fifth must have none, so a text
        // with too few or too many fields fails here.
        if ((field < 4) != (comma != std::string_view::npos)) return false;
        int value = 0;
        if (!parse_plain_int(text.substr(0, comma), 3, value)) return false;
        if (field < 4) {
            // A sample is -128..127 about its channel's base line.
            const int base = static_cast<int>(channel_base[field]);
            if (value < base - 128 || value > base + 127) return false;
            read.y[field] = value;
            text.remove_prefix(comma + 1);
        } else {
            // Besides the channels 0 to 3 only 99 is accepted, so the value is not always fit to
            // index a channel.
            if (!(value >= 0 && value <= 3) && value != 99) return false;
            read.last_channel = value;
        }
    }
    carry = read;
    return true;
}

query_pairs split_query(std::string_view query) {
    // Keeps the pairs in order, duplicates included, and leaves them encoded, so an escaped
    // ampersand or equals sign stays inside its value. "a=1&&b" gives a with 1 and b with an empty
    // value; only the first equals sign divides a pair.
    query_pairs pairs;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (!pair.empty())
            pairs.emplace_back(std::string(pair.substr(0, eq)),
                               eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return pairs;
}

web_route route_request(std::string_view method, std::string_view raw_path, const query_pairs& raw_query) {
    if (method != "GET" && method != "HEAD") return refuse(405, "only GET and HEAD");
    if (raw_path.size() > web_path_limit) return refuse(414, "the path is too long");
    if (raw_path.empty() || raw_path[0] != '/') return refuse(400, "the path must begin with /");

    // The segments, each decoded once; nothing that could leave the folder.
    std::vector<std::string> segments;
    // The root is taken apart because cutting it would give one empty segment, which the loop
    // refuses. For the same reason a path with a trailing slash, such as "/fleet/", gets 400.
    if (raw_path != "/") {
        std::string_view rest = raw_path.substr(1);
        for (;;) {
            const std::size_t slash = rest.find('/');
            const std::string_view raw = rest.substr(0, slash);
            std::string segment;
            if (raw.empty()) return refuse(400, "empty path segment");
            for (char c : raw)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return refuse(400, "control character in path");
            // The dot and slash tests below must follow the decoding, or "%2e%2e" and "%2f" would
            // get past them.
            if (!percent_decode(raw, segment)) return refuse(400, "bad escape in path");
            if (segment == "." || segment == "..") return refuse(400, "dot segment in path");
            if (segment.find('/') != std::string::npos || segment.find('\\') != std::string::npos)
                return refuse(400, "encoded slash in path");
            segments.push_back(std::move(segment));
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
    }

    web_route route;
    route.status = 200;
    const std::size_t n = segments.size();
    // Sets route.log only for an allowed name. A control character that came in as an escape
    // passes the loop above and is stopped here when the segment is a log's name.
    auto name_at = [&](std::size_t i) -> bool {
        if (!log_name_allowed(segments[i])) return false;
        route.log = segments[i];
        return true;
    };
    // Stays true for routes without a log. The answer is tested once after the chain, so a bad
    // name gets the same 404 on every route that has one.
    bool named = true;
    if (n == 0) {
        route.kind = web_route_kind::start_page;
    } else if (n == 1 && segments[0] == "velk-web.js") {
        route.kind = web_route_kind::script;
    } else if (n == 1 && segments[0] == "velk-web.css") {
        route.kind = web_route_kind::style;
    } else if (n == 1 && segments[0] == "login") {
        route.kind = web_route_kind::login;
    } else if (n == 1 && segments[0] == "fleet") {
        route.kind = web_route_kind::fleet_page;
    } else if (n == 2 && segments[0] == "api" && segments[1] == "logs") {
        route.kind = web_route_kind::api_logs;
    } else if (n == 2 && segments[0] == "api" && segments[1] == "fleet") {
        route.kind = web_route_kind::api_fleet;
    } else if (n == 2 && segments[0] == "logs") {
        route.kind = web_route_kind::log_page;
        named = name_at(1);
    } else if (n == 4 && segments[0] == "logs" && segments[2] == "items" && ends_with(segments[3], ".png")) {
        route.kind = web_route_kind::chart_png;
        named = name_at(1);
        // Takes off the four characters of ".png" and parses the rest: "12.png" is item 12, while
        // ".png" alone leaves an empty text and is refused.
        if (!parse_number(segments[3].substr(0, segments[3].size() - 4), 1, INT32_MAX, route.item))
            return refuse(404, "no such item");
    } else if (n == 4 && segments[0] == "api" && segments[1] == "logs") {
        named = name_at(2);
        const std::string& what = segments[3];
        if (what == "summary") {
            route.kind = web_route_kind::api_summary;
        } else if (what == "items") {
            route.kind = web_route_kind::api_items;
        } else if (what == "items.csv") {
            route.kind = web_route_kind::items_csv;
        } else if (what == "live") {
            route.kind = web_route_kind::api_live;
        } else {
            return refuse(404, "not found");
        }
    } else {
        return refuse(404, "not found");
    }
    if (!named) return refuse(404, "no such log");

    // Pairs are applied in order, so the last of two valid duplicates wins. An unknown name is
    // ignored, though its escapes must still be valid. The values are checked whether or not the
    // chosen route uses them.
    for (const auto& [raw_name, raw_value] : raw_query) {
        std::string name, value;
        if (!percent_decode(raw_name, name) || !percent_decode(raw_value, value))
            return refuse(400, "bad escape in query");
        bool good = true;
        if (name == "item") {
            good = parse_number(value, 1, INT32_MAX, route.item);
        } else if (name == "after") {
            good = parse_number(value, 0, INT32_MAX, route.after);
        } else if (name == "after_page") {
            std::int64_t page = 1;
            // Read as 64 bits and then narrowed; the upper limit keeps a good value within an int.
            // On a bad one page is still 1, and the request is refused below.
            good = parse_number(value, 1, 1000000, page);
            route.after_page = static_cast<int>(page);
        } else if (name == "carry") {
            good = parse_carry(value, route.carry);
            route.carry_given = good;
        } else if (name == "from") {
            good = parse_number(value, 1, INT32_MAX, route.from);
            route.from_given = good;
        } else if (name == "count") {
            good = parse_number(value, 1, web_items_most, route.count);
        } else if (name == "page") {
            std::int64_t page = 1;
            good = parse_number(value, 1, 1000000, page);
            route.page = static_cast<int>(page);
        } else if (name == "rate") {
            std::int64_t rate = 0;
            good = parse_number(value, 1, 4, rate);
            route.rate = static_cast<int>(rate);
        } else if (name == "adapter") {
            good = value == "vga" || value == "ega" || value == "cga" || value == "mcga" || value == "herc";
            if (good) route.adapter = value;
        } else if (name == "code") {
            good = value.size() <= 128;
            route.login_code = value;
        }
        // The name is cut to 16 characters to keep the reason short; the value is not repeated in
        // it.
        if (!good) return refuse(400, "bad value for " + name.substr(0, 16));
    }
    return route;
}
