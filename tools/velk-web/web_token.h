// velk-web's access token for listening beyond the loopback: 64 hex digits
// from getrandom, made at the first start and kept in a file of mode 0600
// that only the owner reads. Programs present it as a Bearer token; a
// browser gets it as a cookie through the login link that velk-web prints
// at each start. The link carries a login code of its own, good for one
// login, so the copy of the link in a log or a journal opens nothing once
// it was used, and the token itself is never printed. Compared in constant
// time.
//
// Thread: any; no state.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::size_t web_token_length = 64;
inline constexpr char web_token_cookie[] = "velk_web_token";
inline constexpr std::size_t web_login_code_length = 32;

// `digits` (even, at most 128) random hex digits from getrandom. False with
// the reason in `problem`.
bool random_hex(std::size_t digits, std::string& out, std::string& problem);

// The token file's path when none is given: $STATE_DIRECTORY/token (the
// service's state folder), else $XDG_STATE_HOME/velk-web/token, else
// ~/.local/state/velk-web/token.
std::string default_token_path();

// Reads the token from `path`, or makes it there when the file does not
// exist (its folder made with mode 0700). `made` tells which. False with
// the reason in `problem`: a file that is not a regular file of this user,
// that others may read, or that holds no token.
bool load_or_make_token(const std::string& path, std::string& token, bool& made, std::string& problem);

// Constant-time comparison of a presented token (or login code) with the
// real one; never true for an empty one.
bool token_matches(std::string_view presented, const std::string& token);

// The token a request presents: "Authorization: Bearer <token>" or the
// cookie (from the Cookie header's text). Empty when neither.
std::string presented_token(const char* authorization, const char* cookie_header);
