// What a station installs: the service unit checked by systemd-analyze and
// the manual pages rendered without warnings. Each check is skipped when its
// tool is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "run_command.h"
#include "test_support/scratch_dir.h"

namespace {

// Reads the packaging files as text for lines that must or must not be there, and hands them to
// the system tools that would use them. Unit templates pass through write_unit, which fills in a
// program folder, before systemd-analyze gets them; the manual pages go to man and groff as they
// are. The tests share this source root and are otherwise independent of each other, in no needed
// order. run_command writes its output files to the current folder, so each result must be used as
// returned and not reread from there later.
const std::string source = VELK_SOURCE_DIR;

// A unit as CMake configures it, with ExecStart in `bindir`.
void write_unit(const std::string& path, const std::string& bindir, const std::string& from = "velk@.service.in") {
    // A file that cannot be opened reads as an empty string, so a wrong template name gives an
    // empty unit here and shows only in the caller's checks.
    std::string unit = read_whole_file(source + "/packaging/" + from);
    const std::string marker = "@VELK_BINDIR@";
    // Each pass searches from the start until no marker is left, so `bindir` must not contain the
    // marker itself or the loop would not end. With /nonexistent, "@VELK_BINDIR@/velk" becomes
    // "/nonexistent/velk".
    for (std::size_t at; (at = unit.find(marker)) != std::string::npos;) unit.replace(at, marker.size(), bindir);
    // The temporary stream is closed at the end of the statement, so a command run next reads the
    // complete unit.
    std::ofstream(path) << unit;
}

TEST(packaging, the_units_pass_systemd_analyze_verify) {
    if (!have_program("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed: the unit is not checked";
    scratch_dir dir;
    // Their Documentation= names man:velk(1) and man:velk-web(1); the pages
    // are found through MANPATH.
    std::filesystem::create_directories("man/man1");
    std::filesystem::copy_file(source + "/packaging/velk.1", "man/man1/velk.1");
    std::filesystem::copy_file(source + "/packaging/velk-web.1", "man/man1/velk-web.1");
    std::filesystem::create_directory("good");
    std::filesystem::create_directory("bad");
    const struct {
        const char* from;
        const char* unit;
        const char* program;
    } units[] = {{"velk@.service.in", "velk@tty1.service", "velk"}, {"velk-web.service.in", "velk-web.service", "velk-web"}};
    for (const auto& u : units) {
        SCOPED_TRACE(u.unit);
        // verify wants the ExecStart program to exist and be executable, so the programs must
        // already be built in VELK_BUILD_DIR.
        write_unit(std::string("good/") + u.unit, VELK_BUILD_DIR, u.from);
        command_result good = run_command(std::string("MANPATH=$PWD/man systemd-analyze verify good/") + u.unit);
        EXPECT_EQ(good.status, 0) << good.err;
        // Warnings may leave the status at 0, so anything at all on standard error fails the check
        // too.
        EXPECT_EQ(good.err, "");
        // The check can fail: an ExecStart that does not exist.
        write_unit(std::string("bad/") + u.unit, "/nonexistent", u.from);
        command_result bad = run_command(std::string("MANPATH=$PWD/man systemd-analyze verify bad/") + u.unit);
        EXPECT_NE(bad.status, 0);
        // The path in the message shows that the unit was refused for its missing program and not
        // for some other reason.
        EXPECT_NE(bad.err.find(std::string("/nonexistent/") + u.program), std::string::npos) << bad.err;
    }
}

// velk-web reads the station folder and serves the network; anything more
// than that is closed to it.
TEST(packaging, the_web_unit_is_sandboxed_to_an_exposure_of_2_or_lower) {
    if (!have_program("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed: the unit is not rated";
    scratch_dir dir;
    write_unit("velk-web.service", VELK_BUILD_DIR, "velk-web.service.in");
    command_result r = run_command("systemd-analyze security --offline=yes velk-web.service 2>&1");
    // The rating line decides between a skip and a check; the command's status is not looked at.
    if (r.out.find("Overall exposure level") == std::string::npos)
        GTEST_SKIP() << "this systemd-analyze cannot rate a unit file: " << r.out;
    const std::string marker = "Overall exposure level for velk-web.service: ";
    const std::size_t at = r.out.find(marker);
    ASSERT_NE(at, std::string::npos) << r.out;
    // stod reads the number right after the marker and ignores the words behind it: "1.8 OK" gives
    // 1.8. The assertion above must come first, since adding to npos would wrap round to a
    // position near the start of the text.
    EXPECT_LE(std::stod(r.out.substr(at + marker.size())), 2.0) << r.out;
    const std::string unit = read_whole_file("velk-web.service");
    // The rating is one total, which could stay under the limit with one of these options gone, so
    // they are also checked by name. The line feeds at both ends make each match a whole line, not
    // a commented or longer one.
    for (const char* kept : {"\nReadOnlyPaths=/var/lib/velk\n", "\nStateDirectory=velk-web\n", "\nPrivateDevices=yes\n",
                             "\nMemoryDenyWriteExecute=yes\n", "\nSocketBindDeny=any\n"})
        EXPECT_NE(unit.find(kept), std::string::npos) << kept;
}

TEST(packaging, the_unit_is_sandboxed_to_an_exposure_of_4_or_lower) {
    if (!have_program("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed: the unit is not rated";
    scratch_dir dir;
    write_unit("velk@tty1.service", VELK_BUILD_DIR);
    command_result r = run_command("systemd-analyze security --offline=yes velk@tty1.service 2>&1");
    if (r.out.find("Overall exposure level") == std::string::npos)
        GTEST_SKIP() << "this systemd-analyze cannot rate a unit file: " << r.out;
    const std::string marker = "Overall exposure level for velk@tty1.service: ";
    std::size_t at = r.out.find(marker);
    ASSERT_NE(at, std::string::npos) << r.out;
    double exposure = std::stod(r.out.substr(at + marker.size()));
    EXPECT_LE(exposure, 4.0) << r.out;
    // The rating can fail: the unit without its sandbox is rated far higher.
    std::string unit = read_whole_file("velk@tty1.service");
    // Everything from the heading on is dropped, so the sandbox options must stay below it in the
    // template. Without the heading find gives npos, the whole unit is kept, and the last
    // expectation fails.
    std::ofstream("bare") << unit.substr(0, unit.find("# Sandboxing.")) << "\n[Install]\nWantedBy=multi-user.target\n";
    std::filesystem::rename("bare", "velk@tty2.service");
    command_result bare = run_command("systemd-analyze security --offline=yes velk@tty2.service 2>&1");
    at = bare.out.find("Overall exposure level for velk@tty2.service: ");
    ASSERT_NE(at, std::string::npos) << bare.out;
    // marker.size() still fits, because the tty1 and tty2 texts differ in one digit only. An
    // instance name of another length would need its own marker.
    EXPECT_GT(std::stod(bare.out.substr(at + marker.size())), 4.0);
}

// The sandbox leaves what the station needs: each option below would take a
// device, the network or the window away.
TEST(packaging, the_sandbox_keeps_the_devices_the_network_and_the_window) {
    const std::string unit = read_whole_file(source + "/packaging/velk@.service.in");
    struct { const char* option; const char* needed_for; } left_out[] = {
        {"\nPrivateDevices=yes", "the serial, printer and DRM devices"},
        {"\nDeviceAllow=", "a USB adapter whose driver loads after the start"},
        {"\nProtectClock=yes", "it implies a fixed device list"},
        {"\nPrivateNetwork=yes", "a tcp: printer and CUPS"},
        {"\nPrivateUsers=yes", "the device groups"},
        {"\nMemoryDenyWriteExecute=yes", "the graphics driver's shader compiler"},
    };
    // These have no closing line feed, so "\nDeviceAllow=" matches that option with whatever value
    // follows.
    for (const auto& o : left_out) EXPECT_EQ(unit.find(o.option), std::string::npos) << o.option << ": " << o.needed_for;
    // The address families are left open at the end, so more may follow the three; the other
    // entries must be the whole line, with the groups in this order.
    for (const char* kept : {"\nSupplementaryGroups=dialout lp video input\n", "\nStateDirectory=velk\n",
                             "\nStandardInput=tty-force\n", "\nTTYPath=/dev/%I\n",
                             "\nKillMode=control-group\n",   // a printer command ends with velk
                             "\nRestrictAddressFamilies=AF_UNIX AF_INET AF_INET6"})
        EXPECT_NE(unit.find(kept), std::string::npos) << kept;
}

TEST(packaging, the_unit_restarts_and_names_the_serial_device_by_id) {
    const std::string unit = read_whole_file(source + "/packaging/velk@.service.in");
    EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos);
    EXPECT_NE(unit.find("\nRestartSec="), std::string::npos);
    // The "-" before the path tells systemd to go on when the file is missing, so a station
    // without velk.env still starts.
    EXPECT_NE(unit.find("\nEnvironmentFile=-/etc/velk/velk.env\n"), std::string::npos);
    // Names under by-id follow the adapter itself, while ttyUSB numbers depend on the order in
    // which devices are found.
    EXPECT_NE(read_whole_file(source + "/packaging/velk.env.example").find("VELK_COM1=/dev/serial/by-id/"),
              std::string::npos);
}

TEST(packaging, the_manual_pages_render_without_warnings) {
    const bool have_man = have_program("man"), have_groff = have_program("groff");
    if (!have_man && !have_groff) GTEST_SKIP() << "neither man nor groff is installed: the pages are not rendered";
    scratch_dir dir;
    const struct {
        const char* page;
        std::vector<const char*> must_show;   // sections and words the rendered page holds
    } pages[] = {
        {"velk.1", {"VELK.CFG", "ENVIRONMENT", "FILES", "EXIT STATUS"}},
        {"velk-export.1", {"COMMANDS", "ch1_peak_time", "--threads", "charts.pdf", "EXIT STATUS"}},
        {"velk-sim.1", {"OUTPUT", "--pty", "--link", "--seed", "--version", "EXIT STATUS"}},
        {"velk-prn.1", {"OPTIONS", "--no-png", "BASE-1.png", "--version", "EXIT STATUS"}},
        {"velk-web.1", {"PAGES AND ROUTES", "--listen", "items.csv", "SameSite=Strict", "EXIT STATUS"}},
    };
    // Every page a build installs is in the table.
    std::string install_rules = read_whole_file(source + "/CMakeLists.txt") + read_whole_file(source + "/cmake/export.cmake") +
                                read_whole_file(source + "/cmake/web.cmake");
    for (const auto& entry : std::filesystem::directory_iterator(source + "/packaging")) {
        if (entry.path().extension() != ".1") continue;
        std::string name = entry.path().filename().string();
        // The rendering loop below only sees the table, so a new page without a row would go
        // unrendered; here it fails until it gets one.
        EXPECT_TRUE(std::any_of(std::begin(pages), std::end(pages), [&](const auto& p) { return name == p.page; }))
            << name << " is not checked";
        EXPECT_NE(install_rules.find("packaging/" + name), std::string::npos) << name << " is not installed";
    }
    for (const auto& p : pages) {
        SCOPED_TRACE(p.page);
        const std::string page = source + "/packaging/" + p.page;
        if (have_man) {
            // -l reads the given file instead of searching for an installed page, and the fixed
            // width keeps line breaks independent of the terminal.
            command_result r = run_command("MANWIDTH=80 man --warnings=all -l " + page);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            for (const char* section : p.must_show) EXPECT_NE(r.out.find(section), std::string::npos) << section;
        }
        if (have_groff) {
            // -z discards the rendered page and -ww turns on all warnings, so only the status and
            // standard error are left to check.
            command_result r = run_command("groff -ww -man -z " + page);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
        }
    }
}

// The README's links and pictures are files of the repository, so that
// they work in a copy of it and point at nothing that can change elsewhere.
TEST(packaging, every_link_of_the_readme_stays_in_the_repository) {
    const std::string readme = read_whole_file(source + "/README.md");
    int links = 0;
    for (std::size_t at = 0; (at = readme.find("](", at)) != std::string::npos; ++at) {
        // The target runs from behind "](" to the next ")": "[web](docs/web.md#run)" gives
        // "docs/web.md#run".
        std::string target = readme.substr(at + 2, readme.find(')', at) - at - 2);
        ++links;
        EXPECT_EQ(target.find("://"), std::string::npos) << target;
        // rfind from position 0 can match only at the very start, so 0 means that the target
        // begins with "../".
        EXPECT_NE(target.rfind("../", 0), 0u) << target;
        // The part from "#" on is cut off before the look-up. A link such as "#usage" leaves an
        // empty path, which tests the source folder and passes.
        EXPECT_TRUE(std::filesystem::exists(source + "/" + target.substr(0, target.find('#')))) << target;
    }
    // An unreadable README is an empty string and would pass the loop without a single check.
    EXPECT_GT(links, 0);
}

// Each tool names the project's version; velk's -h stays a log file name.
TEST(packaging, every_tool_answers_version_with_the_project_s_version) {
    const std::string version = read_whole_file(source + "/src/shell/version.cpp");
    // If the name is not found, the inner find gives npos, the outer one then gives npos as well,
    // and the assertion stops the test.
    const std::size_t quote = version.find('"', version.find("velk_version_text[]"));
    ASSERT_NE(quote, std::string::npos);
    const std::string number = version.substr(quote + 1, version.find('"', quote + 1) - quote - 1);
    // The page holds the number as text, so a new version must be written in velk.1 as well as in
    // version.cpp.
    EXPECT_NE(read_whole_file(source + "/packaging/velk.1").find("\"velk " + number + "\""), std::string::npos);
    for (const char* tool : {"velk", "velk-sim", "velk-prn", "velk-export", "velk-web"}) {
        // The full path keeps an installed copy from answering instead. Nothing is skipped here: a
        // tool that was not built fails with the shell's status 127.
        command_result r = run_command(std::string(VELK_BUILD_DIR) + "/" + tool + " --version");
        EXPECT_EQ(r.status, 0) << tool;
        EXPECT_EQ(r.out, std::string(tool) + " " + number + "\n") << tool;
    }
}

}  // namespace
