// No leak in a full browse of a log and in a batch print: the built program
// runs under Valgrind's memcheck (the dev build) or with LeakSanitizer (the
// sanitizer build, whose program cannot run under Valgrind), from start to
// quit, and what it still holds at the end is only what the libraries keep
// for the life of the process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/pty_session.h"
#include "test_support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
const std::string bin = VELK_BUILD_DIR;
constexpr int items = 12;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizer_build = true;
#else
constexpr bool sanitizer_build = false;
#endif

std::string file_text(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct counter_line {
    int master = -1, slave = -1;
    char name[128] = "";
    counter_line() { openpty(&master, &slave, name, nullptr, nullptr); }
    ~counter_line() {
        close(master);
        close(slave);
    }
};

// velk under the leak checker of this build; the checker's report goes to
// files named leak.* in the scratch folder.
std::unique_ptr<pty_session> start_checked(const counter_line& line, const std::vector<std::string>& args) {
    std::vector<std::string> argv, env = {std::string("VELK_COM1=") + line.name, "VELK_DISPLAY=none",
                                          "VELK_LPT1=" + (fs::current_path() / "out.prn").string()};
    if (sanitizer_build) {
        argv.push_back(bin + "/velk");
        env.push_back("ASAN_OPTIONS=detect_leaks=1:log_path=" + (fs::current_path() / "leak").string());
    } else {
        argv = {"/usr/bin/valgrind", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
                "--error-exitcode=99", "--log-file=" + (fs::current_path() / "leak.valgrind").string(),
                bin + "/velk"};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<pty_session>(argv, env, fs::current_path().string());
}

void quit(pty_session& velk) {
    ASSERT_TRUE(velk.wait_for_text("Enter a number:", 120000)) << velk.screen_text();
    velk.send("8");
    ASSERT_TRUE(velk.wait_for_text("(Y/N)", 30000));
    velk.send("y");
    EXPECT_EQ(velk.wait_exit(120000), 0) << "the leak checker found something: see below";
}

// The checker's verdict, with the figures for the log.
void expect_no_leak(const char* run) {
    if (sanitizer_build) {
        for (const auto& entry : fs::directory_iterator("."))
            if (entry.path().filename().string().rfind("leak.", 0) == 0)
                ADD_FAILURE() << run << ": " << file_text(entry.path().string());
        std::printf("%s: LeakSanitizer found no leak\n", run);
        return;
    }
    const std::string report = file_text("leak.valgrind");
    auto figure = [&](const char* kind) {
        std::smatch m;
        std::regex pattern(std::string(kind) + ": ([0-9,]+) bytes in ([0-9,]+) blocks");
        return std::regex_search(report, m, pattern) ? m[1].str() + " bytes in " + m[2].str() + " blocks"
                                                     : std::string("0 bytes in 0 blocks");
    };
    std::smatch errors;
    ASSERT_TRUE(std::regex_search(report, errors, std::regex("ERROR SUMMARY: ([0-9,]+) errors"))) << report;
    EXPECT_EQ(errors[1].str(), "0") << report;
    EXPECT_EQ(figure("definitely lost"), "0 bytes in 0 blocks") << report;
    EXPECT_EQ(figure("indirectly lost"), "0 bytes in 0 blocks") << report;
    std::printf("%s under valgrind: definitely lost %s, indirectly lost %s, possibly lost %s, still reachable %s\n", run,
                figure("definitely lost").c_str(), figure("indirectly lost").c_str(), figure("possibly lost").c_str(),
                figure("still reachable").c_str());
}

class leak_check : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sanitizer_build && access("/usr/bin/valgrind", X_OK) != 0)
            GTEST_SKIP() << "valgrind is not installed (scripts/deps.sh test installs it)";
        const std::string make = bin + "/velk-sim --file items.log --seed 5 --items " + std::to_string(items) +
                                 " 2>/dev/null";
        ASSERT_EQ(std::system(make.c_str()), 0);
    }
    scratch_dir dir;
};

TEST_F(leak_check, a_full_browse_of_a_log) {
    counter_line line;
    auto velk = start_checked(line, {"items.log"});
    ASSERT_TRUE(velk->wait_for_text("Press any key", 60000)) << velk->screen_text();
    // Every item forwards, back and on to the fish either way, then out.
    std::string keys = " " + std::string(items - 1, 'f') + "bbnlm";
    for (char key : keys) {
        velk->send(std::string(1, key));
        velk->pump(150);
    }
    velk->send("\x1b");
    quit(*velk);
    expect_no_leak("full browse");
}

TEST_F(leak_check, a_batch_print_of_every_item) {
    counter_line line;
    auto velk = start_checked(line, {"1", "2400", "1"});   // printer 1: LaserJet
    ASSERT_TRUE(velk->wait_for_text("Enter a number:", 60000)) << velk->screen_text();
    velk->send("4");
    ASSERT_TRUE(velk->wait_for_text("D(ummy fish):", 30000)) << velk->screen_text();
    velk->send("a");
    ASSERT_TRUE(velk->wait_for_text("Enter name of log file:", 30000)) << velk->screen_text();
    velk->send("items.log\r");
    ASSERT_TRUE(velk->wait_for_text("Press any key", 60000)) << velk->screen_text();
    velk->send(" ");
    ASSERT_TRUE(velk->wait_for_text("Start at which item number", 30000)) << velk->screen_text();
    velk->send("1\r");
    quit(*velk);
    EXPECT_GT(fs::file_size("out.prn"), 10000u) << "the print job reached its file";
    expect_no_leak("batch print");
}

}  // namespace
