// The database the collector's tests write to: an SQLite file in a scratch
// folder, or a PostgreSQL server of its own started there (initdb and
// pg_ctl from Debian's postgresql package, on a Unix socket only, no TCP
// port). The server runs as the unprivileged user `nobody` when the tests
// run as root, which PostgreSQL refuses to be. A server that cannot start
// gives the reason to skip by.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

class fleet_database {
public:
    static std::unique_ptr<fleet_database> start(const std::string& engine) {
        std::unique_ptr<fleet_database> db(new fleet_database);
        std::string pattern = (std::filesystem::temp_directory_path() / "velk-fleet-db-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            db->skip_ = "no scratch folder for the database";
            return db;
        }
        db->folder_ = pattern;
        if (engine == "sqlite") {
            db->address_ = "sqlite:" + (db->folder_ / "fleet.db").string();
            return db;
        }
        db->start_postgresql();
        return db;
    }

    ~fleet_database() {
        if (!pg_ctl_.empty())
            std::system((as_owner_ + pg_ctl_ + " -D '" + (folder_ / "data").string() + "' -m immediate -w stop >/dev/null 2>&1").c_str());
        std::error_code error;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
    }

    const std::string& address() const { return address_; }
    const std::string& skip_reason() const { return skip_; }
    // PostgreSQL's: the folder of its socket, and of its programs.
    std::string socket_folder() const { return folder_.string(); }

    static std::string postgresql_bin() {
        const std::filesystem::path root = "/usr/lib/postgresql";
        std::error_code error;
        std::string best;
        for (const auto& entry : std::filesystem::directory_iterator(root, error))
            if (std::filesystem::exists(entry.path() / "bin" / "pg_ctl")) best = (entry.path() / "bin").string();
        return best;
    }

private:
    fleet_database() = default;

    void start_postgresql() {
        const std::string bin = postgresql_bin();
        if (bin.empty()) {
            skip_ = "PostgreSQL is not installed (scripts/deps.sh test installs it)";
            return;
        }
        const std::string data = (folder_ / "data").string();
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (nobody == nullptr) {
                skip_ = "running as root and there is no user nobody to run PostgreSQL as";
                return;
            }
            ::chmod(folder_.c_str(), 0755);
            if (::chown(folder_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                skip_ = "cannot give the scratch folder to nobody";
                return;
            }
            as_owner_ = "setpriv --reuid=" + std::to_string(nobody->pw_uid) + " --regid=" +
                        std::to_string(nobody->pw_gid) + " --clear-groups ";
        }
        const std::string init_log = (folder_ / "initdb.log").string();
        const std::string init = as_owner_ + bin + "/initdb -D '" + data +
                                 "' -U fleet -A trust -E UTF8 --no-sync >'" + init_log + "' 2>&1";
        if (std::system(init.c_str()) != 0) {
            skip_ = "initdb failed; see " + init_log;
            return;
        }
        const std::string log = data + "/server.log";
        pg_ctl_ = bin + "/pg_ctl";
        const std::string run = as_owner_ + pg_ctl_ + " -D '" + data + "' -l '" + log + "' -w -o \"-k '" +
                                folder_.string() + "' -c listen_addresses='' -c fsync=off\" start >/dev/null 2>&1";
        if (std::system(run.c_str()) != 0) {
            skip_ = "the PostgreSQL server did not start; see " + log;
            return;
        }
        const std::string create = bin + "/createdb -h '" + folder_.string() + "' -U fleet fleet >/dev/null 2>&1";
        if (std::system(create.c_str()) != 0) {
            skip_ = "createdb failed";
            return;
        }
        address_ = "pg:host=" + folder_.string() + " user=fleet dbname=fleet";
    }

    std::filesystem::path folder_;
    std::string address_;
    std::string skip_;
    std::string pg_ctl_;
    std::string as_owner_;
};
