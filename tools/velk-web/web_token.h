// velk-web's access token for listening beyond the loopback: 64 hex digits
// from getrandom, made at the first start and kept in a file of mode 0600
// that only the owner reads; a browser gets it once, as a cookie, through
// the login link velk-web prints then. Compared in constant time.
//
// Thread: any; no state.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::size_t web_token_length = 64;
inline constexpr char web_token_cookie[] = "velk_web_token";

// The token file's path when none is given: $STATE_DIRECTORY/token (the
// service's state folder), else $XDG_STATE_HOME/velk-web/token, else
// ~/.local/state/velk-web/token.
std::string default_token_path();

// Reads the token from `path`, or makes it there when the file does not
// exist (its folder made with mode 0700). `made` tells which. False with
// the reason in `problem`: a file that is not a regular file of this user,
// that others may read, or that holds no token.
bool load_or_make_token(const std::string& path, std::string& token, bool& made, std::string& problem);

// Constant-time comparison of a presented token with the real one.
bool token_matches(std::string_view presented, const std::string& token);

// The token a request presents: "Authorization: Bearer <token>" or the
// cookie (from the Cookie header's text). Empty when neither.
std::string presented_token(const char* authorization, const char* cookie_header);
