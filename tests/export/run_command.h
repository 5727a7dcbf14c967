// Running a shell command from a test and keeping its standard output,
// standard error and exit status.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

struct command_result {
    int status = -1;   // the exit status, or -1 when it did not exit
    std::string out, err;
};

inline std::string read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `command` with sh in the current folder; its output goes through
// files there (cmd.out, cmd.err).
inline command_result run_command(const std::string& command) {
    command_result r;
    const int raw = std::system((command + " >cmd.out 2>cmd.err").c_str());
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = read_whole_file("cmd.out");
    r.err = read_whole_file("cmd.err");
    return r;
}

// True when the shell finds the program.
inline bool have_program(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}
