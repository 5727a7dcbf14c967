// velk-fleet collect's writes through the fleet store: a collect_target on
// a connection of its own to the database at `url` (SQLite or PostgreSQL),
// with `migrate` its schema made or brought up to date (once a run, before
// the workers open theirs). Null with the reason when the database cannot
// be opened.
//
// The file offsets that `velk-fleet load` resumes from are left at the
// start: a collected log is only ever resumed by item number.
#pragma once

#include <memory>
#include <string>

#include "collect_target.h"

std::unique_ptr<collect_target> open_collect_target(const std::string& url, bool migrate, std::string& problem);
