// velk-fleet collect's station list: a small text file, one block a station.
//
//   # comments and blank lines are skipped
//   [north-weir]
//   url = https://north.example.org:8470
//   token-file = /etc/velk-fleet/north-weir.token
//
//   [south-weir]
//   url = http://127.0.0.1:8471
//   token = 0123...cdef
//
// The bracketed name is the station's name in the database (letters,
// digits, '.', '_' and '-'). url is the velk-web base address (http:// or
// https://). A station has at most one of token (the token itself) and
// token-file (a file whose first line is the token, a relative path taken
// from the config file's folder); with neither, no token
// is sent (velk-web on a loopback address asks for none).
//
// A file that holds a token must be its owner's alone (0600 or stricter):
// such a config or token file is refused otherwise, since a token read by
// anyone on the collector's machine opens the station's logs to them.
#pragma once

#include <string>
#include <vector>

struct collect_station {
    std::string name;
    std::string url;     // without a trailing '/'
    std::string token;   // empty: none sent
};

// Reads the config file at `path` and the token files it names. False with
// the reason (file and line) in `problem`.
bool read_collect_config(const std::string& path, std::vector<collect_station>& stations, std::string& problem);
