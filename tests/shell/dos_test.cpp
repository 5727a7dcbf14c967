/*
 * Checks the DOS-style file calls against real files on the host: wildcard matching, finding names
 * whatever their case, naming new files, directory searches and the sleep hook. The file tests
 * work with relative names inside a scratch_dir, so that object must exist before the first file
 * is made. They set up files with plain host calls, act through the dos functions, and mostly look
 * at the result through std::filesystem, so the code under test does not confirm itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "platform/dos.h"
#include "test_support/scratch_dir.h"

namespace {

// Makes an empty file with the exact case given, bypassing the dos layer; an existing file of that
// name is cut to length zero.
void touch(const char* name) {
    std::FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fclose(f);
}

TEST(dos_names, wildcards_match_case_blind) {
    // The dot is optional only before a final star: "*.*" matches README and "fish.*" matches
    // fish, but "*.log" does not match log, which has no dot.
    struct { const char* pattern; const char* name; bool match; } cases[] = {
        {"*.*", "velk.log", true},   {"*.*", "README", true},     {"*.*", "a.b.c", true},
        {"*.log", "FISH.LOG", true}, {"*.log", "fish.logx", false}, {"fish.*", "fish", true},
        {"f?sh.log", "fish.log", true}, {"f?sh.log", "fsh.log", false}, {"*", "anything", true},
        {"velk.cfg", "VELK.CFG", true}, {"a*b", "axxb", true},      {"a*b", "axxc", false},
        {"*.log", "log", false},
    };
    for (const auto& c : cases) EXPECT_EQ(dos::wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(dos_names, existing_files_are_found_whatever_the_case) {
    scratch_dir dir;
    std::filesystem::create_directory("Data");
    touch("Data/velk.cfg");
    touch("fish.log");
    EXPECT_EQ(dos::access("FISH.LOG", 0), 0);
    EXPECT_EQ(dos::access("DATA\\VELK.CFG", 0), 0);
    EXPECT_EQ(dos::host_path("DATA\\Velk.Cfg"), "Data/velk.cfg");
    // Each part of the path is resolved by itself: the existing folder takes its real case, Data,
    // while the missing last part stays as typed.
    EXPECT_EQ(dos::host_path("data\\new.log"), "Data/new.log");
    EXPECT_EQ(dos::host_path("NEW.LOG"), "NEW.LOG");   // a new file keeps the case typed
    EXPECT_EQ(dos::host_path("C:\\velk.log"), "");      // a drive letter is no host path
    EXPECT_EQ(dos::access("C:\\fish.log", 0), -1);
    EXPECT_EQ(dos::fopen("C:\\fish.log", "rt"), nullptr);
    EXPECT_EQ(dos::fopen("Data", "rt"), nullptr);       // a directory does not open as a file
    EXPECT_EQ(dos::access("missing", 0), -1);

    std::FILE* f = dos::fopen("FISH.LOG", "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    dos::fclose(f);
    // A size of one byte shows that the text went into the existing lower-case file and not into a
    // new one beside it.
    EXPECT_EQ(std::filesystem::file_size("fish.log"), 1u);
    // On a host that ignores case both names exist but are the same file, so a second name counts
    // as a failure only if it is a different file.
    EXPECT_FALSE(std::filesystem::exists("FISH.LOG") && !std::filesystem::equivalent("FISH.LOG", "fish.log"));
    EXPECT_EQ(dos::unlink("Fish.Log"), 0);
    EXPECT_EQ(dos::access("fish.log", 0), -1);
    EXPECT_EQ(dos::unlink("fish.log"), -1);
}

// The names in the current folder, as the host lists them.
std::set<std::string> folder_names(const char* folder = ".") {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Only a new name that is all capitals and fits 8.3 is lowered. STATION1.LOGS has four letters
// after the dot, STATIONS1.LOG nine characters before it, MY FISH.LOG a space and A.B.C a second
// dot, so these keep their capitals.
TEST(dos_names, a_new_file_named_in_capitals_is_created_as_linux_shows_short_names) {
    struct { const char* name; const char* mode; const char* existing; std::set<std::string> after; } cases[] = {
        {"VELK.LOG", "ab", nullptr, {"velk.log"}},
        {"VELK.LOG", "wb", nullptr, {"velk.log"}},
        {"VELK.LOG", "ab", "VELK.LOG", {"VELK.LOG"}},      // an existing file is opened as it is
        {"VELK.LOG", "ab", "Velk.Log", {"Velk.Log"}},
        {"DAY_1.LOG", "ab", nullptr, {"day_1.log"}},
        {"README", "ab", nullptr, {"readme"}},
        {"Day1.log", "ab", nullptr, {"Day1.log"}},         // mixed case: as typed
        {"day1.log", "ab", nullptr, {"day1.log"}},
        {"STATION1.LOGS", "ab", nullptr, {"STATION1.LOGS"}},   // not 8.3: a long name, as typed
        {"STATIONS1.LOG", "ab", nullptr, {"STATIONS1.LOG"}},
        {"MY FISH.LOG", "ab", nullptr, {"MY FISH.LOG"}},
        {"A.B.C", "ab", nullptr, {"A.B.C"}},
        {"NEW.LOG", "rb", nullptr, {}},                    // reading creates nothing
    };
    for (const auto& c : cases) {
        // Every case gets a folder of its own, so the listing afterwards holds nothing from the
        // case before.
        scratch_dir dir;
        if (c.existing) touch(c.existing);
        std::FILE* f = dos::fopen(c.name, c.mode);
        if (f) dos::fclose(f);
        EXPECT_EQ(folder_names(), c.after) << c.name << " " << c.mode;
    }
    scratch_dir dir;
    std::filesystem::create_directory("Runs");
    std::FILE* f = dos::fopen("RUNS\\DAY.LOG", "ab");   // the folder found case-blind, the new name lowered
    ASSERT_NE(f, nullptr);
    dos::fclose(f);
    EXPECT_EQ(folder_names("Runs"), std::set<std::string>{"day.log"});
    std::string problem;
    // The marker file follows the same naming rule: VELK.CHK is new, all capitals and 8.3, and
    // appears as velk.chk.
    EXPECT_EQ(dos::make_marker_file("VELK.CHK", problem), dos::marker_result::made);
    EXPECT_TRUE(std::filesystem::exists("velk.chk"));
}

// The block carries the state of the search from findfirst to each findnext, and the first nonzero
// result ends the loop. A search that finds nothing gives an empty set. Collecting into a set
// makes the host's listing order irrelevant.
std::set<std::string> search(const char* path, int attrib) {
    std::set<std::string> names;
    dos::ffblk block;
    for (int r = dos::findfirst(path, &block, attrib); r == 0; r = dos::findnext(&block)) names.insert(block.ff_name);
    return names;
}

TEST(dos_names, directory_search_masks) {
    scratch_dir dir;
    std::filesystem::create_directory("logs");
    std::filesystem::create_directory("Empty");
    touch("a.log");
    touch("B.LOG");
    touch(".hidden");
    touch("logs/in.log");
    // With attribute 0 only ordinary files are found. FA_DIREC adds the directories to them and
    // does not replace them, and .hidden is reported in neither case.
    EXPECT_EQ(search("*.*", 0), (std::set<std::string>{"a.log", "B.LOG"}));
    // A folder's own entries "." and ".." are found with the directories.
    EXPECT_EQ(search("*.*", dos::FA_DIREC), (std::set<std::string>{".", "..", "a.log", "B.LOG", "logs", "Empty"}));
    EXPECT_EQ(search("..", 0), std::set<std::string>{});
    EXPECT_EQ(search("..", dos::FA_DIREC), std::set<std::string>{".."});
    EXPECT_EQ(search(".", dos::FA_DIREC), std::set<std::string>{"."});
    EXPECT_EQ(search("logs\\..", dos::FA_DIREC), std::set<std::string>{".."});
    EXPECT_EQ(search("logs\\..\\*.*", 0), (std::set<std::string>{"a.log", "B.LOG"}));
    EXPECT_EQ(search("/*.*", dos::FA_DIREC).count(".."), 0u);   // the root has none
    EXPECT_EQ(search("*.LOG", 0), (std::set<std::string>{"a.log", "B.LOG"}));
    EXPECT_EQ(search("logs", 0), std::set<std::string>{});
    EXPECT_EQ(search("logs", dos::FA_DIREC), std::set<std::string>{"logs"});
    // The folder is matched case-blind and the result is the bare file name, without the path that
    // was searched.
    EXPECT_EQ(search("LOGS\\*.*", 0), std::set<std::string>{"in.log"});
    EXPECT_EQ(search("empty\\*.*", 0), std::set<std::string>{});
    EXPECT_EQ(search("nowhere\\*.*", 0), std::set<std::string>{});
    EXPECT_EQ(search("", 0), std::set<std::string>{});
}

TEST(dos_services, sleep_goes_through_the_replaceable_clock) {
    // The counter is static so that the lambda can change it without capturing anything.
    static int paused = 0;
    dos::set_clock(dos::clock_hooks{[](int ms) { paused += ms; }});
    dos::sleep(3);
    // dos::sleep takes seconds and the hook milliseconds, so 3 arrives as 3000. The hook merely
    // adds them up, and the test does not wait.
    EXPECT_EQ(paused, 3000);
    // Puts the default hooks back, so later tests in the same process do not go on using this
    // counter.
    dos::set_clock(dos::clock_hooks{});
}

}  // namespace
