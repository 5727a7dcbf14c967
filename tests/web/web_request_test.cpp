// velk-web's router: each form of path and query to its route, or to the
// status that refuses it before any file is looked at.
#include <gtest/gtest.h>

#include <string>

#include "web_request.h"

namespace {

// One row of the table below: a request and what the router must make of it. The loop checks
// status only for a refused row and log only for the others, so the field that does not apply
// holds just 0 or "".
struct route_case {
    // Passed on as written, so case counts: "GET" is routed while "get" is refused with 405.
    const char* method;
    const char* target;   // path and query as sent
    web_route_kind kind;
    int status;           // for refused
    const char* log;      // the decoded name, for a log's route
};

// Cuts the target at its first '?' and hands the router the path still percent-encoded, with the
// query already in pairs. "/logs/velk.log?item=2" gives the path "/logs/velk.log" and the query
// text "item=2"; a second '?' would stay in the query.
web_route route_of(const std::string& method, const std::string& target) {
    const std::size_t q = target.find('?');
    // The test for npos is needed: npos + 1 wraps to 0, so without it a target with no '?' would
    // have its whole path split as a query. The substr(0, q) below needs no such care, since a
    // length of npos takes everything.
    const query_pairs query = q == std::string::npos ? query_pairs{} : split_query(target.substr(q + 1));
    return route_request(method, target.substr(0, q), query);
}

TEST(web_router, routes_and_refusals) {
    using k = web_route_kind;
    // The carry rows fix both the ranges and the spelling. The first four numbers must lie in
    // 256..511, 0..255, -256..-1 and -512..-257, so 255 or 512 in first place is refused. As the
    // fifth, 0, 3 and 99 pass while -1, 4 and 98 do not. A plus sign, a leading zero, "-0", a
    // fraction, a space or an empty field is refused even where its value would fit, but commas
    // sent as %2C are accepted.
    const route_case cases[] = {
        {"GET", "/", k::start_page, 0, ""},
        {"HEAD", "/", k::start_page, 0, ""},
        {"GET", "/api/logs", k::api_logs, 0, ""},
        {"GET", "/logs/velk.log", k::log_page, 0, "velk.log"},
        {"GET", "/logs/river%20a.log", k::log_page, 0, "river a.log"},
        {"GET", "/logs/r%C3%B8d.log", k::log_page, 0, "r\xC3\xB8" "d.log"},
        {"GET", "/logs/velk.log/items/12.png?adapter=herc&page=2", k::chart_png, 0, "velk.log"},
        {"GET", "/api/logs/velk.log/summary", k::api_summary, 0, "velk.log"},
        {"GET", "/api/logs/velk.log/items?from=5&count=1000", k::api_items, 0, "velk.log"},
        {"GET", "/api/logs/velk.log/items.csv", k::items_csv, 0, "velk.log"},
        {"GET", "/api/logs/velk.log/live", k::api_live, 0, "velk.log"},
        {"GET", "/login?code=abc", k::login, 0, ""},
        // Methods.
        {"POST", "/", k::refused, 405, ""},
        {"PUT", "/logs/velk.log", k::refused, 405, ""},
        {"DELETE", "/logs/velk.log", k::refused, 405, ""},
        {"get", "/", k::refused, 405, ""},
        {"BREW", "/", k::refused, 405, ""},
        // Every way out of the folder.
        {"GET", "/logs/../etc/passwd", k::refused, 400, ""},
        {"GET", "/logs/%2e%2e/etc/passwd", k::refused, 400, ""},
        {"GET", "/logs/%2E%2e", k::refused, 400, ""},
        {"GET", "/logs/.%2e/x", k::refused, 400, ""},
        {"GET", "/logs/..%2fetc%2fpasswd", k::refused, 400, ""},
        {"GET", "/logs/%2fetc%2fpasswd", k::refused, 400, ""},
        {"GET", "/logs//etc/passwd", k::refused, 400, ""},
        {"GET", "/logs/a%5c..%5cb", k::refused, 400, ""},
        {"GET", "/logs/%252e%252e", k::log_page, 0, "%2e%2e"},   // decoded once: a plain (missing) name
        {"GET", "/logs/velk.log%00.png", k::refused, 400, ""},
        {"GET", "/logs/bad%zz", k::refused, 400, ""},
        {"GET", "/logs/cut%2", k::refused, 400, ""},
        {"GET", "/logs/.hidden", k::refused, 404, ""},
        {"GET", "/logs/%2ehidden", k::refused, 404, ""},
        {"GET", "/logs/a%0ab", k::refused, 404, ""},
        {"GET", "http://host/logs/velk.log", k::refused, 400, ""},
        {"GET", "logs/velk.log", k::refused, 400, ""},
        {"GET", "/logs/velk.log/", k::refused, 400, ""},
        // Unknown routes and bad numbers.
        {"GET", "/etc/passwd", k::refused, 404, ""},
        {"GET", "/api/logs/velk.log/other", k::refused, 404, ""},
        {"GET", "/logs/velk.log/items/0.png", k::refused, 404, ""},
        {"GET", "/logs/velk.log/items/-1.png", k::refused, 404, ""},
        {"GET", "/logs/velk.log/items/1x.png", k::refused, 404, ""},
        {"GET", "/logs/velk.log/items/99999999999999999999.png", k::refused, 404, ""},
        {"GET", "/logs/velk.log?item=abc", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=0", k::refused, 400, ""},
        {"GET", "/api/logs/velk.log/items?count=1001", k::refused, 400, ""},
        {"GET", "/api/logs/velk.log/items?from=%zz", k::refused, 400, ""},
        {"GET", "/logs/velk.log/items/1.png?adapter=svga", k::refused, 400, ""},
        {"GET", "/logs/velk.log/items/1.png?rate=5", k::refused, 400, ""},
        {"GET", "/logs/velk.log/items/1.png?page=0", k::refused, 400, ""},
        // The carry: five whole numbers, each y in its channel's band.
        {"GET", "/logs/velk.log/items/2.png?carry=384,128,-128,-384,99", k::chart_png, 0, "velk.log"},
        {"GET", "/logs/velk.log?item=2&carry=256,255,-1,-512,0", k::log_page, 0, "velk.log"},
        {"GET", "/logs/velk.log?item=2&carry=511,0,-256,-257,3", k::log_page, 0, "velk.log"},
        {"GET", "/logs/velk.log?item=2&carry=384%2C128%2C-128%2C-384%2C99", k::log_page, 0, "velk.log"},
        {"GET", "/logs/velk.log?item=2&carry=255,128,-128,-384,99", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=512,128,-128,-384,99", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=384,-1,-128,-384,99", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=384,128,0,-384,99", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=384,128,-128,-513,99", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=384,128,-128,-384,4", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=384,128,-128,-384,-1", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=384,128,-128,-384,98", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=384,128,-128,-384", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=384,128,-128,-384,99,0", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=384,128,,-384,99", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=384,128,-128,-384,99,", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=384.0,128,-128,-384,99", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=+384,128,-128,-384,99", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=0384,128,-128,-384,99", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=384,-0,-128,-384,99", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=384,128,-128,--384,99", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=384,128,-128,-384,099", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=384%20,128,-128,-384,99", k::refused, 400, ""},
        {"GET", "/logs/velk.log?item=2&carry=99999999999999999999,128,-128,-384,99", k::refused, 400, ""},
    };
    // The checks are EXPECTs, so one wrong row does not hide the rows after it; the trace names
    // the request that failed.
    for (const route_case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const web_route r = route_of(c.method, c.target);
        EXPECT_EQ(r.kind, c.kind);
        if (c.kind == web_route_kind::refused) {
            // A refusal with another status than expected prints the router's own reason, which
            // tells which rule caught the request.
            EXPECT_EQ(r.status, c.status) << r.reason;
        } else {
            EXPECT_EQ(r.log, c.log);
        }
    }
}

// Each number in the first target differs from the others, so a value stored in the wrong field
// shows up. The key "unknown" is there to show that an unfamiliar option does not keep the rest
// from being read.
TEST(web_router, numbers_and_options_are_read) {
    web_route r = route_of("GET", "/logs/a.log/items/42.png?adapter=cga&page=3&after=7&after_page=4&rate=2&unknown=1");
    EXPECT_EQ(r.item, 42);
    EXPECT_EQ(r.adapter, "cga");
    EXPECT_EQ(r.page, 3);
    EXPECT_EQ(r.after, 7);
    EXPECT_EQ(r.after_page, 4);
    EXPECT_EQ(r.rate, 2);
    // With no carry in the query the flag stays false, which tells an absent carry from one that
    // was sent.
    EXPECT_FALSE(r.carry_given);
    r = route_of("GET", "/logs/a.log/items/42.png?carry=300,0,-1,-512,3");
    EXPECT_TRUE(r.carry_given);
    // The extra parentheses keep the commas inside the braces from being taken as separators
    // between the macro's arguments.
    EXPECT_EQ(r.carry, (chart_carry{{300, 0, -1, -512}, 3}));
    // Without a query the defaults apply, and from_given tells this 1 from a from=1 that was sent.
    r = route_of("GET", "/api/logs/a.log/items");
    EXPECT_EQ(r.from, 1);
    EXPECT_EQ(r.count, 100);
    EXPECT_FALSE(r.from_given);
    r = route_of("GET", "/logs/a.log?item=5&from=101");
    EXPECT_EQ(r.item, 5);
    EXPECT_EQ(r.from, 101);
    EXPECT_TRUE(r.from_given);
    // The slash makes this path one character longer than web_path_limit, the shortest that is
    // over it.
    EXPECT_EQ(route_of("GET", "/" + std::string(web_path_limit, 'a')).status, 414);
}

// What a page writes in its links is read back the same, the start state too.
TEST(web_router, a_carry_survives_a_round_trip_through_the_url) {
    // Besides the start state, the two written-out carries touch both ends of every channel's
    // band: 511 and 256, 0 and 255, -1 and -256, -257 and -512.
    const chart_carry carries[] = {chart_carry{}, {{511, 0, -1, -257}, 0}, {{256, 255, -256, -512}, 2}};
    for (const chart_carry& carry : carries) {
        SCOPED_TRACE(carry_text(carry));
        const web_route r = route_of("GET", "/logs/a.log?item=3&carry=" + carry_text(carry));
        // An ASSERT, since comparing the carry means nothing if none was read; a failure here ends
        // the test without trying the remaining carries.
        ASSERT_TRUE(r.carry_given);
        EXPECT_EQ(r.carry, carry);
    }
    // Pins the text itself: the round trip alone would still pass if writer and reader changed
    // their format together.
    EXPECT_EQ(carry_text(chart_carry{}), "384,128,-128,-384,99");
}

// Checks that percent_encode and the router's single decoding undo each other. Unencoded, the '?'
// in "a+b&c=d?.log" would end the path at "a+b&c=d", and the '%' in "50%.log" would start a
// malformed escape. The '+' must come back as itself, not as a space.
TEST(web_router, names_survive_a_round_trip_through_the_url) {
    // The last literal is in two pieces because a hex escape takes every hex digit that follows,
    // so the 'd' would otherwise be read as part of \xB8.
    for (const std::string name : {"velk.log", "river a.log", "50%.log", "a+b&c=d?.log", "r\xC3\xB8" "d.log"}) {
        SCOPED_TRACE(name);
        const web_route r = route_of("GET", "/logs/" + percent_encode(name));
        EXPECT_EQ(r.kind, web_route_kind::log_page);
        EXPECT_EQ(r.log, name);
    }
}

}  // namespace
