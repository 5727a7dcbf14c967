// velk-web's own request handling on any bytes: the router, the query
// splitter and the token's header and cookie reader. Whatever comes in, a
// route to a log names a file directly in the folder (one segment, no dot
// segment, no slash, no NUL), refusals carry a status the server knows, the
// numbers stay in their ranges, and a name and a carry routed come back
// unchanged through the URL the pages write for them.
//
// Input: "METHOD TARGET" on the first line, the rest taken as a Cookie
// header and as an Authorization header.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web_request.h"
#include "web_token.h"

namespace {

[[noreturn]] void fail() { std::abort(); }

bool known_status(int status) {
    return status == 400 || status == 404 || status == 405 || status == 414;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view line = input.substr(0, newline);
    const std::string rest(newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1));
    const std::size_t blank = line.find(' ');
    const std::string_view method = line.substr(0, blank);
    const std::string_view target = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    const std::size_t question = target.find('?');
    const std::string_view path = target.substr(0, question);
    const query_pairs query =
        question == std::string_view::npos ? query_pairs{} : split_query(target.substr(question + 1));

    const web_route route = route_request(method, path, query);
    if (route.kind == web_route_kind::refused) {
        if (!known_status(route.status)) fail();
    } else {
        if (method != "GET" && method != "HEAD") fail();
        if (route.item < 0 || route.after < 0 || route.from < 1 || route.count < 1 || route.count > web_items_most)
            fail();
        if (route.page < 1 || route.after_page < 1 || route.rate < 0 || route.rate > 4) fail();
        // A carry read is one the pages could have written, and reads back the same.
        chart_carry again;
        if (route.carry_given && (!parse_carry(carry_text(route.carry), again) || !(again == route.carry))) fail();
    }
    const bool names_log = route.kind == web_route_kind::log_page || route.kind == web_route_kind::chart_png ||
                           route.kind == web_route_kind::api_summary || route.kind == web_route_kind::api_items ||
                           route.kind == web_route_kind::items_csv || route.kind == web_route_kind::api_live;
    if (names_log) {
        const std::string& name = route.log;
        if (!log_name_allowed(name) || name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos)
            fail();
        const web_route again = route_request("GET", "/logs/" + percent_encode(name), {});
        if (again.kind != web_route_kind::log_page || again.log != name) fail();
    } else if (!route.log.empty()) {
        fail();
    }

    // The token as a request presents it: never longer than what was sent.
    const std::string token = presented_token(rest.c_str(), rest.c_str());
    if (token.size() > rest.size()) fail();
    if (token_matches(token, std::string(64, 'a')) && token != std::string(64, 'a')) fail();
    return 0;
}
