// velk-fleet collect: its options, the run and the report.
//
//   velk-fleet collect --config FILE [--database ADDRESS] [--jobs N] [--tries N]
//                      [--retry-wait SECONDS] [--timeout SECONDS] [--page-size N]
//
// One line per station on standard output (complete, or not with the
// reason); a retry's reason on standard error as it happens. Exit status:
// 0 every station complete, 1 one or more not, 2 bad arguments or config,
// 3 the database could not be opened.
#pragma once

int collect_command(int argc, char** argv);
