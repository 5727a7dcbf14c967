// The load's service and timer as a station installs them, checked by
// systemd-analyze (skipped without it).
#include <fstream>

#include <gtest/gtest.h>

#include "export/run_command.h"
#include "test_support/scratch_dir.h"

namespace {

const std::string source = VELK_SOURCE_DIR;

TEST(FleetPackaging, the_load_service_and_its_timer_pass_systemd_analyze_verify) {
    if (!have_program("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed: the units are not checked";
    scratch_dir dir;
    // Their Documentation= names man:velk-fleet(1), found through MANPATH.
    std::filesystem::create_directories("man/man1");
    std::filesystem::copy_file(source + "/packaging/velk-fleet.1", "man/man1/velk-fleet.1");
    for (const char* bindir : {VELK_BUILD_DIR, "/nonexistent"}) {
        SCOPED_TRACE(bindir);
        std::string unit = read_whole_file(source + "/packaging/velk-fleet-load.service.in");
        const std::string marker = "@VELK_BINDIR@";
        for (std::size_t at; (at = unit.find(marker)) != std::string::npos;) unit.replace(at, marker.size(), bindir);
        std::ofstream("velk-fleet-load.service") << unit;
        std::filesystem::copy_file(source + "/packaging/velk-fleet-load.timer", "velk-fleet-load.timer",
                                   std::filesystem::copy_options::overwrite_existing);
        const command_result r =
            run_command("MANPATH=$PWD/man systemd-analyze verify velk-fleet-load.timer velk-fleet-load.service");
        if (std::string(bindir) == VELK_BUILD_DIR) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
        } else {
            // The check can fail: an ExecStart that does not exist.
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.err.find("/nonexistent/velk-fleet"), std::string::npos) << r.err;
        }
    }
}

}  // namespace
