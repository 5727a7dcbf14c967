// The built velk-web against what a browser, a script or an attacker sends:
// the bad-request table (each refused with its status, nothing of the file
// system in any answer, the folder untouched), the token beyond the
// loopback, the CSV and JSON against velk-export, the charts against velk's
// own snapshots, stepping through a log's pages against velk-export's
// charts, and a log that grows and is replaced while a live stream follows
// it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/run_command.h"
#include "graphics/png_reader.h"
#include "test_support/pty_session.h"
#include "test_support/scratch_dir.h"
#include "web_fixture.h"

namespace {

// The build passes VELK_BUILD_DIR in as a string macro, so these tests run the programs of their
// own build tree and not ones found on the PATH.
const std::string velk = std::string(VELK_BUILD_DIR) + "/velk";
const std::string velk_sim = std::string(VELK_BUILD_DIR) + "/velk-sim";
const std::string velk_export = std::string(VELK_BUILD_DIR) + "/velk-export";

// The temporary stream is closed at the end of the statement, so the bytes are in the file when
// this returns. An existing file is emptied first, and binary mode keeps line ends as given.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every file of the folder with its size and change time.
std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> folder_state(const std::string& dir) {
    // Keyed by bare name, so two states compare equal whatever order the directory was read in.
    // Subfolders are entered as one name and not searched.
    std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> state;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        // lstat describes a link itself, not the file it points to, so out.log and up.log are
        // recorded as links. Access time is left out, as mere reading may move it; size and change
        // of content are what must stay.
        struct stat st;
        ::lstat(e.path().c_str(), &st);
        state[e.path().filename().string()] = {static_cast<std::uintmax_t>(st.st_size),
                                               st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return state;
}

// Written both beside the station folder and into a hidden file within it. An answer that holds
// this text has therefore read a file that is not a log.
const char secret[] = "SECRET-OUTSIDE-THE-FOLDER";

// A station folder with a log and every kind of file that must not be served.
void make_station(const std::string& here) {
    // Relative names and `here` must mean the same folder, so the scratch folder has to be the
    // working directory by now. The function returns void because a failing ASSERT macro expands
    // to a plain return.
    std::filesystem::create_directory("station");
    // The item count matters to the request table: with 40 items, items/41.png is the first number
    // past the end.
    ASSERT_EQ(std::system((velk_sim + " --quiet --file station/sim.log --items 40 --seed 4").c_str()), 0);
    write_file("secret.txt", std::string(secret) + "\n");
    write_file("station/velk.chk", "CHECK-FILE-BYTES\n");
    write_file("station/VELK.CFG", "samplerate:1\n");
    write_file("station/.hidden", std::string(secret) + "\n");
    // One link is absolute, the next relative. A relative link is resolved from the folder it lies
    // in, so ../secret.txt seen from station is the same secret.txt.
    std::filesystem::create_symlink(here + "/secret.txt", "station/out.log");
    std::filesystem::create_symlink("../secret.txt", "station/up.log");
    // The folder and the FIFO carry the .log ending, so a check of the name alone would let them
    // through. Opening a FIFO to read normally blocks until a writer comes, so a server that tried
    // it could hang.
    std::filesystem::create_directory("station/folder.log");
    ASSERT_EQ(::mkfifo("station/fifo.log", 0600), 0);
}

TEST(web_server, bad_requests_are_refused_and_nothing_leaks) {
    scratch_dir dir;
    const std::string here = dir.path.string();
    make_station(here);
    // Taken before the server starts, so that anything it writes on starting counts as a change
    // too.
    const auto before = folder_state("station");
    // Port 0 lets the system pick a free port, which web.port() then reports, so test runs side by
    // side do not collide. The short request timeout is for the slow client further down.
    web_process web({"station", "--listen", "127.0.0.1:0", "--request-timeout", "1"});
    ASSERT_GT(web.port(), 0) << web.output();

    const std::string host = "Host: 127.0.0.1\r\n";
    std::string many_headers;
    for (int i = 0; i < 100; ++i) many_headers += "X-Header-" + std::to_string(i) + ": 1\r\n";
    // Some statuses hang on one decoding step. %252e decodes once to the text %2e, which is no
    // dot, so the name is merely unknown: 404, where %2e%2e gives 400. For the carry, 300 is taken
    // as first value and 255 refused, 0 is taken as second value and 256 refused, channel 3 is
    // taken and 4 refused.
    struct {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"a log", "GET /logs/sim.log HTTP/1.1\r\n" + host, 200},
        {"dot dot", "GET /logs/../secret.txt HTTP/1.1\r\n" + host, 400},
        {"dot dot in the api", "GET /api/logs/../../secret.txt/summary HTTP/1.1\r\n" + host, 400},
        {"encoded dot dot", "GET /logs/%2e%2e/secret.txt HTTP/1.1\r\n" + host, 400},
        {"encoded slash", "GET /logs/..%2fsecret.txt HTTP/1.1\r\n" + host, 400},
        {"double encoded", "GET /api/logs/%252e%252e%252fsecret.txt/summary HTTP/1.1\r\n" + host, 404},
        {"absolute path", "GET /logs/%2fetc%2fpasswd HTTP/1.1\r\n" + host, 400},
        {"absolute path, empty segment", "GET /logs//etc/passwd HTTP/1.1\r\n" + host, 400},
        {"absolute form", "GET " + here + "/secret.txt HTTP/1.1\r\n" + host, 404},
        {"a link out of the folder", "GET /api/logs/out.log/summary HTTP/1.1\r\n" + host, 404},
        {"a relative link out", "GET /api/logs/up.log/items.csv HTTP/1.1\r\n" + host, 404},
        {"the check file", "GET /api/logs/velk.chk/items.csv HTTP/1.1\r\n" + host, 404},
        {"the settings", "GET /api/logs/VELK.CFG/summary HTTP/1.1\r\n" + host, 404},
        {"a hidden file", "GET /api/logs/.hidden/summary HTTP/1.1\r\n" + host, 404},
        {"a folder", "GET /api/logs/folder.log/summary HTTP/1.1\r\n" + host, 404},
        {"a FIFO", "GET /api/logs/fifo.log/summary HTTP/1.1\r\n" + host, 404},
        {"NUL", "GET /logs/sim.log%00 HTTP/1.1\r\n" + host, 400},
        {"POST", "POST /logs/sim.log HTTP/1.1\r\n" + host + "Content-Length: 4\r\n\r\nabcd", 405},
        {"PUT", "PUT /logs/sim.log HTTP/1.1\r\n" + host + "Content-Length: 0\r\n", 405},
        {"DELETE", "DELETE /logs/sim.log HTTP/1.1\r\n" + host, 405},
        {"an unknown method", "BREW /logs/sim.log HTTP/1.1\r\n" + host, 405},
        {"a body on GET", "GET / HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 413},
        {"huge header", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(100000, 'a') + "\r\n", 431},
        {"huge path", "GET /logs/" + std::string(100000, 'a') + " HTTP/1.1\r\n" + host, 414},
        {"too many headers", "GET / HTTP/1.1\r\n" + host + many_headers, 431},
        {"another host name (DNS rebinding)", "GET / HTTP/1.1\r\nHost: attacker.example\r\n", 403},
        {"no host", "GET / HTTP/1.1\r\n", 400},
        {"an item past the end", "GET /logs/sim.log/items/41.png HTTP/1.1\r\n" + host, 404},
        {"a carry", "GET /logs/sim.log/items/2.png?carry=300,0,-1,-512,3 HTTP/1.1\r\n" + host, 200},
        {"a carry below its channel's band", "GET /logs/sim.log/items/2.png?carry=255,128,-128,-384,99 HTTP/1.1\r\n" + host,
         400},
        {"a carry above its channel's band", "GET /logs/sim.log?item=2&carry=384,256,-128,-384,99 HTTP/1.1\r\n" + host,
         400},
        {"a carry's unknown channel", "GET /logs/sim.log?item=2&carry=384,128,-128,-384,4 HTTP/1.1\r\n" + host, 400},
        {"a carry cut short", "GET /logs/sim.log/items/2.png?carry=384,128,-128,-384 HTTP/1.1\r\n" + host, 400},
        {"a carry of fractions", "GET /logs/sim.log/items/2.png?carry=384.5,128,-128,-384,99 HTTP/1.1\r\n" + host, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string request = c.request;
        // Most rows stop after a header line and get their end here; the PUT row, for example,
        // ends in one line break and is completed. The POST row and the GET with a body hold the
        // blank line already, and more text would land in their body.
        if (request.find("\r\n\r\n") == std::string::npos) request += "Connection: close\r\n\r\n";
        const http_reply reply = http_exchange(web.port(), request);
        EXPECT_EQ(reply.status, c.status) << reply.head;
        EXPECT_EQ(reply.body.find(secret), std::string::npos);
        EXPECT_EQ(reply.body.find("CHECK-FILE"), std::string::npos);
        // The "absolute form" row puts this very path into its request, so an error answer that
        // echoed the requested path would fail here.
        EXPECT_EQ(reply.body.find(here), std::string::npos) << "an answer names the folder's place";
        // HTTP asks that a 405 answer list the methods the resource does take.
        if (c.status == 405) {
            EXPECT_EQ(reply.header("Allow"), "GET, HEAD");
        }
    }

    // A client that trickles its request a byte at a time never finishes
    // it; it is answered 408 and dropped, however steadily it sends.
    const int fd = connect_to(web.port());
    ASSERT_GE(fd, 0);
    // There is no blank line in this text, so the request stays incomplete however much of it
    // arrives. At up to a tenth of a second a byte it would last about a minute, far longer than
    // the server should wait.
    const std::string slow = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(600, 'a');
    bool closed = false;
    std::string answer;
    for (char c : slow) {
        // Sending on a connection the other side has closed raises SIGPIPE, which would end the
        // whole test program. MSG_NOSIGNAL turns that into a failed send, read here as being
        // dropped.
        if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
            closed = true;
            break;
        }
        // The poll does two jobs: it spaces the bytes 100 ms apart and notices at once when the
        // server answers or closes.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[256];
            // A return of 0 means the server closed without a word. That counts as closed as well,
            // but leaves `answer` empty.
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
            closed = true;
            break;
        }
    }
    ::close(fd);
    EXPECT_TRUE(closed) << "the slow client was never dropped";
    // The first 12 characters are the version and the status. An empty answer compares unequal, so
    // a connection dropped without the 408 fails here though it passed the check above.
    EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 408"), 0) << answer;

    // A good client keeps its connection for the next request.
    const http_reply two = http_exchange(web.port(), "GET /api/logs HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                                     "GET /api/logs HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(two.status, 200);
    EXPECT_NE(two.header("Content-Length"), "");
    // The reply is split at its first blank line, so what the server sent for the second request
    // stands in the body behind the first answer's JSON. Its status line there shows that the
    // connection was kept.
    EXPECT_NE(two.body.find("HTTP/1.1 200 OK"), std::string::npos) << "the second answer did not come";

    // The listing leaves out all that is not a log.
    const nlohmann::json logs = nlohmann::json::parse(http_get(web.port(), "/api/logs").body);
    // out.log, up.log, folder.log and fifo.log end in .log as well, so the one entry shows that
    // the listing looks at what a name stands for.
    ASSERT_EQ(logs["logs"].size(), 1u) << logs.dump();
    EXPECT_EQ(logs["logs"][0]["name"], "sim.log");
    EXPECT_EQ(logs["station"], "station");
    // Compared after all the requests, the refused ones included, so neither serving nor refusing
    // may create, alter or remove a file.
    EXPECT_EQ(folder_state("station"), before) << "velk-web changed the station folder";
    EXPECT_EQ(web.stop(), 0);
}

std::string login_code_in(const std::string& output) {
    // The marker is 11 characters long and the code is the 32 after it. substr stops at the end of
    // the text, so a cut-off code comes back shorter and a missing one empty; callers check for a
    // size of 32.
    const std::size_t at = output.find("login?code=");
    return at == std::string::npos ? "" : output.substr(at + 11, 32);
}

TEST(web_server, beyond_the_loopback_every_request_needs_the_token) {
    scratch_dir dir;
    make_station(dir.path.string());
    // The test makes neither the token file nor the two folders above it, so the server has to
    // create them itself on its first start.
    const std::string token_file = dir.path.string() + "/state/velk-web/token";
    std::string token;
    {
        web_process web({"station", "--listen", "0.0.0.0:0", "--token-file", token_file});
        ASSERT_GT(web.port(), 0) << web.output();
        const std::string code = login_code_in(web.output());
        ASSERT_EQ(code.size(), 32u) << web.output();
        struct stat st;
        ASSERT_EQ(::stat(token_file.c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        token = read_whole_file(token_file);
        // The file holds the token's 64 characters and a line break. The break is taken off, or it
        // would end up inside the headers built below.
        ASSERT_EQ(token.size(), 65u);
        token.pop_back();
        EXPECT_EQ(web.output().find(token), std::string::npos) << "the token printed";

        // As long as a real token, so the refusal must come from its content and not its length.
        // The short row is the opposite: 63 right characters with the last one missing.
        const std::string wrong(64, '0');
        struct {
            const char* what;
            std::string target, headers;
            int status;
        } cases[] = {
            {"no token", "/api/logs", "", 401},
            {"no token, a log", "/logs/sim.log", "", 401},
            {"wrong bearer token", "/api/logs", "Authorization: Bearer " + wrong + "\r\n", 401},
            {"short token", "/api/logs", "Authorization: Bearer " + token.substr(0, 63) + "\r\n", 401},
            {"wrong cookie", "/api/logs", "Cookie: velk_web_token=" + wrong + "\r\n", 401},
            {"the token, upper case", "/api/logs", "Authorization: Bearer " + [&] {
                 // Upper-casing changes a token only if it has a letter. One made of digits alone,
                 // say 1234, comes out the same and must be let in, so the expected status is
                 // worked out from the token. The cast matters because toupper is undefined for
                 // negative char values.
                 std::string t = token;
                 for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                 return t;
             }() + "\r\n", token.find_first_of("abcdef") == std::string::npos ? 200 : 401},
            {"wrong login code", "/login?code=" + wrong.substr(0, 32), "", 403},
            {"the token as a login code", "/login?code=" + token, "", 403},
            {"bearer token", "/api/logs", "Authorization: Bearer " + token + "\r\n", 200},
            {"cookie", "/logs/sim.log", "Cookie: other=1; velk_web_token=" + token + "\r\n", 200},
            {"a traversal with the token", "/logs/%2e%2e/secret.txt", "Authorization: Bearer " + token + "\r\n", 400},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const http_reply reply = http_get(web.port(), c.target, c.headers);
            EXPECT_EQ(reply.status, c.status) << reply.head;
            EXPECT_EQ(reply.body.find(token), std::string::npos) << "the token in an answer";
            EXPECT_EQ(reply.body.find(secret), std::string::npos);
        }
        // The login link sets the cookie, kept from scripts and other sites.
        const http_reply login = http_get(web.port(), "/login?code=" + code);
        // This comes after the wrong codes of the table, so failed tries must not use up the real
        // code.
        EXPECT_EQ(login.status, 303);
        EXPECT_EQ(login.header("Location"), "/");
        const std::string cookie = login.header("Set-Cookie");
        // Found at position 0, the name opens the cookie, and the semicolon after the token shows
        // that the value is the whole token with nothing added.
        EXPECT_EQ(cookie.find("velk_web_token=" + token + ";"), 0u) << cookie;
        EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
        EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
        EXPECT_EQ(http_get(web.port(), "/login?code=" + code).status, 403) << "the login link works once";
    }
    // The next start finds the token and prints a new link, not the old one.
    web_process again({"station", "--listen", "0.0.0.0:0", "--token-file", token_file});
    ASSERT_GT(again.port(), 0) << again.output();
    const std::string new_code = login_code_in(again.output());
    EXPECT_EQ(new_code.size(), 32u) << again.output();
    EXPECT_EQ(again.output().find(token), std::string::npos) << again.output();
    // The file from the first start must be reused, so the server may not announce a fresh token.
    // The request with the old token just below shows the same from the client's side.
    EXPECT_EQ(again.output().find("a new access token"), std::string::npos) << again.output();
    EXPECT_EQ(http_get(again.port(), "/api/logs", "Authorization: Bearer " + token + "\r\n").status, 200);
    // A token file others may read is refused.
    ASSERT_EQ(::chmod(token_file.c_str(), 0644), 0);
    // `again` is still in scope, so port 0 is asked for once more to keep the two from wanting the
    // same port. run_command gives back an exit status, so this start must end by itself and not
    // go on to serve.
    command_result refused = run_command(velk_web_program + " station --listen 0.0.0.0:0 --token-file " + token_file);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("chmod 600"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find(token), std::string::npos);
}

std::vector<std::string> csv_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // A doubled quote has to be tested before a closing one, since both begin with the
            // same character. The extra ++i steps over the second of the pair.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') field += '"', ++i;
            else if (c == '"') quoted = false;
            else field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no comma behind it and is added here. So n separating commas give n + 1
    // fields, and an empty line gives one empty field.
    fields.push_back(field);
    return fields;
}

TEST(web_server, csv_and_json_say_what_velk_export_says) {
    scratch_dir dir;
    std::filesystem::create_directory("station");
    ASSERT_EQ(std::system((velk_sim + " --quiet --file station/sim.log --items 250 --seed 11").c_str()), 0);
    // The export's own fixture: quotes and a comma in a label, both marks,
    // a bad channel digit, a cut-short end.
    std::filesystem::copy_file(std::string(VELK_SOURCE_DIR) + "/tests/export/fixtures/small.log", "station/small.log");
    // A name that is not UTF-8 (Latin-1 o-slash).
    std::filesystem::copy_file("station/small.log", "station/r\xf8" "d.log");
    web_process web({"station", "--listen", "127.0.0.1:0"});
    ASSERT_GT(web.port(), 0);
    const http_reply listing = http_get(web.port(), "/api/logs");
    ASSERT_EQ(listing.status, 200);
    // The parser throws on bytes that are not UTF-8, so that this parses at all shows the odd name
    // was made valid. The three logs are sim.log, small.log and its renamed copy.
    EXPECT_EQ(nlohmann::json::parse(listing.body)["logs"].size(), 3u);
    // EF BF BD is U+FFFD, the replacement character, in UTF-8. The literal is in two parts because
    // d is a hex digit and would otherwise be read as part of the \xbd escape.
    EXPECT_NE(listing.body.find("r\xef\xbf\xbd" "d.log"), std::string::npos) << "the bad byte is not replaced";
    // The listing can no longer spell this name, but the raw byte, percent-encoded as F8, still
    // has to reach the file.
    EXPECT_EQ(http_get(web.port(), "/api/logs/r%F8d.log/summary").status, 200);
    EXPECT_EQ(http_get(web.port(), "/logs/r%F8d.log").status, 200);
    for (const std::string name : {"sim.log", "small.log"}) {
        SCOPED_TRACE(name);
        const command_result exported = run_command(velk_export + " items station/" + name);
        ASSERT_EQ(exported.status, 0);
        const http_reply csv = http_get(web.port(), "/api/logs/" + name + "/items.csv");
        EXPECT_EQ(csv.status, 200);
        EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
        // Compared inside EXPECT_TRUE so that a difference does not print both files in full.
        EXPECT_TRUE(csv.body == exported.out) << "the CSV differs from velk-export items";

        // The JSON rows, page by page, field for field against the CSV.
        std::vector<std::string> lines;
        std::istringstream in(exported.out);
        // getline takes off the line feed and substr the carriage return before it. Afterwards
        // lines[0] is the header and lines[i] is item i, which the counting below relies on.
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.size() - 1));
        const std::vector<std::string> columns = csv_fields(lines[0]);
        std::size_t row_count = 0;
        // With 250 items there are 251 lines, so `from` takes 1, 101 and 201, and the last page is
        // a part-filled one of 50 rows.
        for (std::size_t from = 1; from < lines.size(); from += 100) {
            const nlohmann::json page = nlohmann::json::parse(
                http_get(web.port(), "/api/logs/" + name + "/items?from=" + std::to_string(from) + "&count=100").body);
            EXPECT_EQ(page["from"], from);
            // This is the item count of the whole log, not the number of rows on this page.
            EXPECT_EQ(page["items"], lines.size() - 1);
            for (const nlohmann::json& row : page["rows"]) {
                ++row_count;
                // row_count was raised just before, so the first JSON row meets lines[1], and the
                // count runs on across pages.
                const std::vector<std::string> fields = csv_fields(lines[row_count]);
                ASSERT_EQ(fields.size(), columns.size());
                for (std::size_t k = 0; k < columns.size(); ++k) {
                    const nlohmann::json& value = row[columns[k]];
                    // A CSV cannot tell an empty text from no value; in the JSON such a field must
                    // be null.
                    if (fields[k].empty()) {
                        EXPECT_TRUE(value.is_null()) << columns[k] << " of row " << row_count;
                    } else if (value.is_string()) {
                        EXPECT_EQ(value.get<std::string>(), fields[k]) << columns[k];
                    } else {
                        // Numbers are compared as text, so both programs must also write them
                        // alike: 1.5 against 1.50 would fail.
                        EXPECT_EQ(value.dump(), fields[k]) << columns[k] << " of row " << row_count;
                    }
                }
            }
        }
        // Without this count, pages that came back with no rows would skip all the checks above
        // and pass.
        EXPECT_EQ(row_count, lines.size() - 1);

        const command_result summary = run_command(velk_export + " summary station/" + name);
        const nlohmann::json s = nlohmann::json::parse(http_get(web.port(), "/api/logs/" + name + "/summary").body);
        for (const auto& [key, label] : {std::pair{"items", "Total items logged: "}, {"real_fish", "Real fish: "},
                                         {"dummy_fish", "Dummy fish: "}, {"events", "Events: "}}) {
            const std::size_t at = summary.out.find(label);
            ASSERT_NE(at, std::string::npos) << summary.out;
            // atol skips the blanks that pad the number and stops at the first character that is
            // no digit, so the rest of the summary does no harm.
            EXPECT_EQ(s[key].get<long>(), std::atol(summary.out.c_str() + at + std::strlen(label))) << key;
        }
        EXPECT_EQ(s["newest"]["item"], lines.size() - 1);
    }
}

// The chart PNGs are velk's snapshots, byte for byte: velk opens the log at
// item 1, N goes to the next real fish, F one further; the web draws each
// with the item it came from.
TEST(web_server, charts_are_velks_snapshots) {
    scratch_dir dir;
    const std::string here = dir.path.string();
    ASSERT_EQ(std::system((velk_sim + " --quiet --file sim.log --items 30 --seed 4").c_str()), 0);
    web_process web({".", "--listen", "127.0.0.1:0"});
    ASSERT_GT(web.port(), 0);
    const nlohmann::json rows = nlohmann::json::parse(http_get(web.port(), "/api/logs/sim.log/items?count=30").body)["rows"];
    // 0 stands for not found, as item numbers begin at 1. The search starts at rows[1], which is
    // item 2, because velk is already showing item 1; a real fish there gives next_real = 2.
    // Unmarked items count as real here. The F step needs the item after it as well, so next_real
    // must stay below 30 if the seed or count changes.
    std::size_t next_real = 0;
    for (std::size_t i = 1; i < rows.size() && !next_real; ++i)
        if (rows[i]["kind"] == "real" || rows[i]["kind"] == "unmarked") next_real = i + 1;
    ASSERT_GT(next_real, 0u);
    // The page's links say the same.
    const std::string page = http_get(web.port(), "/logs/sim.log").body;
    // This searches the raw HTML, where an ampersand in an attribute is written &amp;.
    EXPECT_NE(page.find("id=\"next-real\" href=\"/logs/sim.log?item=" + std::to_string(next_real) +
                        "&amp;after=1&amp;carry="),
              std::string::npos);

    for (const char* adapter : {"vga", "cga", "herc"}) {
        SCOPED_TRACE(adapter);
        const std::string snaps = here + "/snaps-" + adapter;
        std::filesystem::create_directory(snaps);
        // VELK_VIDEO gets the same adapter name that the web requests pass as adapter=, so both
        // sides draw for the same one. A snapshot folder per adapter lets the numbering start at 1
        // in each round.
        pty_session s({velk, "sim.log"},
                      {"VELK_COM1=/nonexistent/tty", "VELK_DISPLAY=none", "VELK_LPT1=" + here + "/printout.prn",
                       std::string("VELK_VIDEO=") + adapter, "VELK_SNAPSHOT_DIR=" + snaps},
                      here);
        ASSERT_TRUE(s.wait_for_text("Press any key to continue")) << s.screen_text();
        // Each key is paired with the web request for the same move. `after` names the item the
        // key leaves: nothing for item 1, then 1, then next_real.
        struct {
            const char* key;
            std::string target;
        } steps[] = {
            {" ", "/logs/sim.log/items/1.png?adapter=" + std::string(adapter)},
            {"n", "/logs/sim.log/items/" + std::to_string(next_real) + ".png?after=1&adapter=" + adapter},
            {"f", "/logs/sim.log/items/" + std::to_string(next_real + 1) + ".png?after=" +
                      std::to_string(next_real) + "&adapter=" + adapter},
        };
        int n = 0;
        for (const auto& step : steps) {
            SCOPED_TRACE(step.target);
            s.send(step.key);
            // One key press makes one snapshot, so n has to go up once per step to stay in line
            // with the file numbers.
            ASSERT_TRUE(wait_for_file(s, snapshot(snaps, ++n)));
            // The snapshot is written whole before velk waits for the key.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const http_reply png = http_get(web.port(), step.target);
            ASSERT_EQ(png.status, 200) << png.body;
            EXPECT_EQ(png.header("Content-Type"), "image/png");
            EXPECT_TRUE(png.body == read_whole_file(snapshot(snaps, n))) << "the chart differs from velk's snapshot";
        }
        // Leaving through the menu lets velk end by itself, so its exit status can be checked
        // before the next adapter starts a new process.
        s.send("\x1b");
        ASSERT_TRUE(s.wait_for_text("Enter a number:")) << s.screen_text();
        s.send("8");
        ASSERT_TRUE(s.wait_for_text("(Y/N)"));
        s.send("y");
        EXPECT_EQ(s.wait_exit(), 0);
    }
}

// An item whose eighth page velk cannot draw (a fifth label waiting on one
// channel ends velk there): its first page is shown, and the item after
// it, reached with F from that first page, is velk's snapshot byte for
// byte; the eighth page is 422, where velk ends.
TEST(web_server, an_item_left_at_its_first_page_leads_on_as_in_velk) {
    scratch_dir dir;
    const std::string here = dir.path.string();
    // Item 137 of this log has five labels waiting on one channel after its seventh page.
    ASSERT_EQ(std::system((velk_sim + " --quiet --file sim.log --items 300 --seed 2").c_str()), 0);
    web_process web({".", "--listen", "127.0.0.1:0"});
    ASSERT_GT(web.port(), 0);
    // after=1 matches the session below, where S jumps to item 137 straight from item 1. after=137
    // with no after_page in the next request means left at its first page.
    const http_reply first = http_get(web.port(), "/logs/sim.log/items/137.png?after=1");
    const http_reply next = http_get(web.port(), "/logs/sim.log/items/138.png?after=137");
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(next.status, 200);
    EXPECT_EQ(http_get(web.port(), "/logs/sim.log/items/137.png?page=7").status, 200);
    EXPECT_EQ(http_get(web.port(), "/logs/sim.log/items/137.png?page=8").status, 422);
    // The page of the last chart that can be drawn shows that chart together with the message, so
    // a reader learns why there is no going further.
    const http_reply page = http_get(web.port(), "/logs/sim.log?item=137&page=7");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("id=\"chart\""), std::string::npos);
    EXPECT_NE(page.body.find("id=\"chart-problem\">item 137: too many header lines"), std::string::npos);
    // Its F link says where it came from.
    EXPECT_NE(http_get(web.port(), "/logs/sim.log?item=137")
                  .body.find("href=\"/logs/sim.log?item=138&amp;after=137&amp;carry="),
              std::string::npos);
    // Where velk ends, the item leaves nothing: F goes on from what item 137
    // started from (item 1's first page), as a chain leaves such an item out.
    const http_reply ended = http_get(web.port(), "/logs/sim.log?item=137&page=8");
    // The PNG of page 8 is 422, yet the HTML page around it is still 200, so its links remain
    // usable.
    EXPECT_EQ(ended.status, 200);
    const std::string item_1_leaves =
        attribute_in_page(http_get(web.port(), "/logs/sim.log").body, "body", "", "data-carry");
    // Here the ampersand is a plain one, unlike in the raw HTML searched above, as
    // attribute_in_page hands back the decoded value.
    EXPECT_NE(attribute_in_page(ended.body, "a", "next", "href").find("&carry=" + item_1_leaves), std::string::npos)
        << item_1_leaves;

    const std::string snaps = here + "/snaps";
    std::filesystem::create_directory(snaps);
    pty_session s({velk, "sim.log"},
                  {"VELK_COM1=/nonexistent/tty", "VELK_DISPLAY=none", "VELK_LPT1=" + here + "/printout.prn",
                   "VELK_VIDEO=vga", "VELK_SNAPSHOT_DIR=" + snaps},
                  here);
    ASSERT_TRUE(s.wait_for_text("Press any key to continue")) << s.screen_text();
    s.send(" ");
    // Snapshots are counted over the whole session: 1 is item 1, 2 is item 137, 3 is item 138, 4
    // is item 137 again, and then come its further pages.
    ASSERT_TRUE(wait_for_file(s, snapshot(snaps, 1)));
    s.send("s");
    ASSERT_TRUE(s.wait_for_text("Enter the item number")) << s.screen_text();
    s.send("137\r");
    ASSERT_TRUE(wait_for_file(s, snapshot(snaps, 2)));
    s.send("f");
    ASSERT_TRUE(wait_for_file(s, snapshot(snaps, 3)));
    // Snapshot 2 was finished before velk took the next key, but nothing has been pressed since
    // snapshot 3 appeared, so that one is given time to be written out.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(first.body == read_whole_file(snapshot(snaps, 2))) << "item 137 differs from velk's snapshot";
    EXPECT_TRUE(next.body == read_whole_file(snapshot(snaps, 3))) << "item 138 differs from velk's snapshot";
    // Back to 137 and on through its pages: velk ends after the seventh.
    s.send("b");
    ASSERT_TRUE(wait_for_file(s, snapshot(snaps, 4)));
    for (int p = 2; p <= 7; ++p) {
        s.send("m");
        // Page 2 is snapshot 5 and page 7 is snapshot 10, hence 3 + p. Waiting for each file keeps
        // a key from being sent before velk has drawn the page.
        ASSERT_TRUE(wait_for_file(s, snapshot(snaps, 3 + p))) << "page " << p;
    }
    s.send("m");
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_NE(s.screen_text().find("Too many header lines"), std::string::npos) << s.screen_text();
}

// velk-export's charts of items 1.. in order are what velk shows as M and F
// step through them, and so must the pages be, each reached by its link
// from the page before. Items 3, 17 and 19 of this log have no samples on
// some channels, so the items after them go on there from an item further
// back: only the state carried in the links knows where. The links on to an
// item (F, B, N, L, the table's, the newest) and S carry what the page
// leaves (its data-carry); those to its other pages and adapters carry what
// it came with.
TEST(web_server, stepping_through_the_pages_draws_what_velk_export_draws) {
    scratch_dir dir;
    ASSERT_EQ(std::system((velk_sim + " --quiet --file sim.log --items 21 --seed 11").c_str()), 0);
    ASSERT_EQ(std::system((velk_export + " charts sim.log --kind a --count 21 --adapter vga --out charts 2>/dev/null")
                              .c_str()),
              0);
    std::vector<std::pair<int, int>> pages;   // item, page
    for (const auto& f : std::filesystem::directory_iterator("charts")) {
        int item = 0, page = 0;
        // Both numbers must be read for a file to count. item-0000003-page-02.png gives the pair
        // 3, 2, as %d takes leading zeros as decimal.
        if (std::sscanf(f.path().filename().c_str(), "item-%d-page-%d.png", &item, &page) == 2)
            pages.emplace_back(item, page);
    }
    // A directory is read in no set order. Sorting the pairs by item and then page gives the order
    // in which M and F pass through them.
    std::sort(pages.begin(), pages.end());
    // More charts than items means that some item has a second page, so the walk follows an M link
    // at least once.
    ASSERT_GT(pages.size(), 21u) << "no item of more than one page";
    web_process web({".", "--listen", "127.0.0.1:0"});
    ASSERT_GT(web.port(), 0);

    // Group 1 is the item a link says it comes from, group 2 its carry. In
    // ?item=4&amp;after=3&amp;carry=300,0,-1,-512,3 they are 3 and 300,0,-1,-512,3. Links without
    // `after` do not match and are not checked.
    const std::regex carried(R"(\?item=\d+&amp;after=(\d+)(?:&amp;after_page=\d+)?&amp;carry=([-0-9,]+))");
    // Empty for the first page, which is opened by its plain address and not through a link.
    std::string came_with;   // the carry of the page's own link
    http_reply html = http_get(web.port(), "/logs/sim.log");
    for (std::size_t at = 0; at < pages.size(); ++at) {
        const auto [item, page] = pages[at];
        SCOPED_TRACE("item " + std::to_string(item) + " page " + std::to_string(page));
        ASSERT_EQ(html.status, 200);
        const std::string leaves = attribute_in_page(html.body, "body", "", "data-carry");
        EXPECT_FALSE(leaves.empty()) << "the page does not say what it leaves";
        const std::sregex_iterator none;
        // The `after` number tells the two sorts of link apart. On item 4 reached from item 3, a
        // link with after=4 leads on and must hold what this page leaves; one with after=3 stays
        // on item 4 and must repeat what the page was given.
        for (auto m = std::sregex_iterator(html.body.begin(), html.body.end(), carried); m != none; ++m)
            EXPECT_EQ((*m)[2].str(), std::stoi((*m)[1]) == item ? leaves : came_with) << (*m)[0].str();
        EXPECT_NE(html.body.find("name=\"carry\" value=\"" + leaves + "\""), std::string::npos)
            << "S forgets the carry";

        const std::string src = attribute_in_page(html.body, "img", "chart", "src");
        EXPECT_NE(src.find("/items/" + std::to_string(item) + ".png?adapter=vga&page=" + std::to_string(page)),
                  std::string::npos) << src;
        const http_reply png = http_get(web.port(), src);
        ASSERT_EQ(png.status, 200) << src;
        write_file("served.png", png.body);
        char name[64];
        // The name has to be padded as velk-export does it, seven digits and two: item 3, page 2
        // is charts/item-0000003-page-02.png.
        std::snprintf(name, sizeof name, "charts/item-%07d-page-%02d.png", item, page);
        const png_readback served = read_palette_png("served.png"), drawn = read_palette_png(name);
        ASSERT_TRUE(served.ok && drawn.ok);
        // Palette and pixels are compared, not file bytes, so the two may be packed differently as
        // long as the picture is the same.
        EXPECT_EQ(served.palette, drawn.palette);
        EXPECT_TRUE(served.pixels == drawn.pixels) << "the page's chart differs from velk-export's";

        if (at + 1 == pages.size()) break;
        // If the next chart is of the same item, the step is M, otherwise F. The address is taken
        // from the page itself, so a wrong link shows up as a wrong chart on the next round.
        const bool more = pages[at + 1].first == item;
        const std::string next = attribute_in_page(html.body, "a", more ? "next-page" : "next", "href");
        ASSERT_FALSE(next.empty()) << "no " << (more ? "M" : "F") << " link";
        // "&carry=" is 7 characters. With it at 10 and the next ampersand at 20, the value is the
        // 20 - 10 - 7 = 3 characters from 17. If no ampersand follows, the length is huge and
        // substr stops at the end.
        const std::size_t carry_at = next.find("&carry=");
        came_with.clear();
        if (carry_at != std::string::npos)
            came_with = next.substr(carry_at + 7, next.find('&', carry_at + 1) - carry_at - 7);
        html = http_get(web.port(), next);
    }
}

// The next "summary" event of a live stream (up to 30 seconds); the
// stream's head, when it is still in `buffer`, is checked and dropped.
nlohmann::json next_summary(int fd, std::string& buffer) {
    // `buffer` belongs to the caller and must be passed again on the next call, since one read can
    // bring several events or half of one. What is already there is looked at before reading more.
    // A timeout or a closed stream gives a JSON null, which callers have to test for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::size_t head_end = buffer.find("\r\n\r\n");
        if (buffer.compare(0, 9, "HTTP/1.1 ") == 0 && head_end != std::string::npos) {
            EXPECT_NE(buffer.substr(0, head_end).find("Content-Type: text/event-stream"), std::string::npos) << buffer;
            buffer.erase(0, head_end + 4);
        }
        const std::size_t at = buffer.find("event: summary\ndata: ");
        // A blank line ends an event. Until it has arrived, `end` is npos and the loop reads on,
        // so half an event is not parsed.
        const std::size_t end = at == std::string::npos ? at : buffer.find("\n\n", at);
        if (end != std::string::npos) {
            // "event: summary", the line break and "data: " make 21 characters. The erase below
            // also drops whatever stood before this event, and keeps what follows it for the next
            // call.
            const std::string data = buffer.substr(at + 21, end - at - 21);
            buffer.erase(0, end + 2);
            return nlohmann::json::parse(data);
        }
        pollfd p{fd, POLLIN, 0};
        // The short wait brings the loop back to its deadline ten times a second even when the
        // stream is silent.
        if (::poll(&p, 1, 100) <= 0) continue;
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return nullptr;
}

TEST(web_server, a_live_stream_follows_a_growing_and_a_replaced_log) {
    scratch_dir dir;
    ASSERT_EQ(std::system((velk_sim + " --quiet --file all.log --items 60 --seed 6").c_str()), 0);
    // Made in advance under another name, so that replacing the log later is a single rename.
    ASSERT_EQ(std::system((velk_sim + " --quiet --file other.tmp --items 5 --seed 8").c_str()), 0);
    const std::string all = read_whole_file("all.log");
    std::remove("all.log");
    // The first 30 items; the rest come as a recording run would write them.
    std::size_t cut = 0;
    // Stops at the 30th line break that is followed by an S. The first cut + 1 bytes end with that
    // break and hold 30 items, which the first summary confirms; the rest starts at a line's
    // beginning.
    for (int items = 0; (cut = all.find("\nS", cut + 1)) != std::string::npos && ++items < 30;) {
    }
    write_file("run.log", all.substr(0, cut + 1));
    web_process web({".", "--listen", "127.0.0.1:0"});
    ASSERT_GT(web.port(), 0);
    const int fd = connect_to(web.port());
    const std::string request = "GET /api/logs/run.log/live HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string buffer;
    // The first summary has to come without any change to the file, as nothing has been appended
    // yet.
    nlohmann::json s = next_summary(fd, buffer);
    ASSERT_FALSE(s.is_null()) << buffer;
    EXPECT_EQ(s["items"], 30);

    // Appended in pieces that end anywhere, the last line whole at the end.
    std::size_t at = cut + 1;
    // Even the single byte must bring a summary, although it need not complete an item, so item
    // counts are not checked here. The pieces add up to 5908 bytes, and the rest of the log must
    // be longer than that for the substr after the loop.
    for (std::size_t piece : {7u, 900u, 1u, 5000u}) {
        std::ofstream(std::string("run.log"), std::ios::app | std::ios::binary) << all.substr(at, piece);
        at += piece;
        s = next_summary(fd, buffer);
        ASSERT_FALSE(s.is_null());
    }
    std::ofstream(std::string("run.log"), std::ios::app | std::ios::binary) << all.substr(at);
    // A summary may still describe an earlier size, so they are read until one gives the full
    // length. A null ends the loop too, or a silent stream would keep it going for good.
    do s = next_summary(fd, buffer);
    while (!s.is_null() && s["size"] != all.size());
    ASSERT_FALSE(s.is_null());
    EXPECT_EQ(s["items"], 60);
    EXPECT_EQ(s["newest"]["item"], 60);
    const command_result exported = run_command(velk_export + " summary run.log");
    char real_line[32];
    // Rebuilds the line as velk-export pads it, the number right-aligned in four places, so 42
    // stands after four blanks.
    std::snprintf(real_line, sizeof real_line, "Real fish:  %4d", s["real_fish"].get<int>());
    EXPECT_NE(exported.out.find(real_line), std::string::npos) << exported.out;

    // Replaced by another file under its name: the stream tells the new log.
    const std::string old_hash = s["head_hash"];
    // rename puts the new file in place in one step, so run.log is not missing at any moment. A
    // server that kept reading the file it had open would go on seeing 60 items.
    ASSERT_EQ(std::rename("other.tmp", "run.log"), 0);
    s = next_summary(fd, buffer);
    ASSERT_FALSE(s.is_null());
    EXPECT_EQ(s["items"], 5);
    // The hash of the log's head tells a new log from a grown one, so it must differ after the
    // replacement.
    EXPECT_NE(s["head_hash"], old_hash);
    ::close(fd);
}

}  // namespace
