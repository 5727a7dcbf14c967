// A PostgreSQL server of the test's own: a fresh cluster made by Debian's
// initdb in a folder of its own under the temporary folder, listening only
// on a Unix socket there, stopped and removed when the test ends. initdb
// and the server refuse to run as root, so as root (CI) they run as the
// `postgres` user (else `nobody`) through setpriv.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "export/run_command.h"

class scratch_postgresql {
public:
    // Starts the server; on failure skip_reason() says why. A test's server
    // does without fsync (its data is thrown away); a benchmark's is
    // `durable`, as a fleet's is.
    explicit scratch_postgresql(bool durable = false) {
        const std::string bin = postgresql_bin();
        if (bin.empty()) {
            reason_ = "PostgreSQL's initdb is not installed (scripts/deps.sh test installs postgresql)";
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "velk-pg-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            reason_ = "cannot make a folder for the server";
            return;
        }
        dir_ = pattern;
        std::string as_user;
        if (::geteuid() == 0) {
            const passwd* user = ::getpwnam("postgres");
            if (!user) user = ::getpwnam("nobody");
            if (!user) {
                reason_ = "running as root and there is no postgres or nobody user to run the server as";
                return;
            }
            if (::chown(dir_.c_str(), user->pw_uid, user->pw_gid) != 0) {
                reason_ = "cannot give the server's folder to " + std::string(user->pw_name);
                return;
            }
            as_user = "setpriv --reuid=" + std::to_string(user->pw_uid) + " --regid=" + std::to_string(user->pw_gid) +
                      " --clear-groups -- ";
        }
        ::chmod(dir_.c_str(), 0755);
        ctl_ = as_user + bin + "/pg_ctl -D " + dir_ + "/data";
        const command_result init = run_command(as_user + bin + "/initdb -D " + dir_ +
                                                "/data -U velk --auth=trust -E UTF8 --no-sync --no-instructions");
        if (init.status != 0) {
            reason_ = "initdb failed: " + init.err;
            return;
        }
        // Only the socket in our folder: no TCP port to collide with
        // another server.
        const command_result start = run_command(ctl_ + " -l " + dir_ + "/server.log -w -t 120 -o \"-k " + dir_ +
                                                 " -c listen_addresses= -p 5432" + (durable ? "" : " -F") + "\" start");
        if (start.status != 0) {
            reason_ = "the server did not start: " + start.err + read_whole_file(dir_ + "/server.log");
            return;
        }
        started_ = true;
    }
    ~scratch_postgresql() {
        if (started_) run_command(ctl_ + " -m immediate -w stop");
        if (!dir_.empty()) {
            std::error_code error;
            std::filesystem::remove_all(dir_, error);
        }
    }
    scratch_postgresql(const scratch_postgresql&) = delete;
    scratch_postgresql& operator=(const scratch_postgresql&) = delete;

    bool running() const { return started_; }
    const std::string& skip_reason() const { return reason_; }
    const std::string& folder() const { return dir_; }
    // The store address of the server's default database.
    std::string address() const { return "pg:host=" + dir_ + " port=5432 dbname=postgres user=velk"; }

private:
    static std::string postgresql_bin() {
        if (const char* env = std::getenv("VELK_POSTGRESQL_BIN")) return env;
        for (const char* version : {"17", "16", "15", "14", "13"}) {
            const std::string bin = std::string("/usr/lib/postgresql/") + version + "/bin";
            if (::access((bin + "/initdb").c_str(), X_OK) == 0) return bin;
        }
        return "";
    }

    std::string dir_, ctl_, reason_;
    bool started_ = false;
};
