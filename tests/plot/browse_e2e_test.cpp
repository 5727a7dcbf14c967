// The built velk on a pseudo-terminal with a log made by velk-sim named on
// its command line: the summary, stepping through items, printing, and the
// snapshots of the charts on every adapter.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "graphics/png_reader.h"
#include "test_support/process_group.h"
#include "test_support/pty_session.h"
#include "test_support/scratch_dir.h"

namespace {

const std::string velk = std::string(VELK_BUILD_DIR) + "/velk";
const std::string velk_sim = std::string(VELK_BUILD_DIR) + "/velk-sim";

struct sim_summary {
    int items = -1, real = -1, dummy = -1, events = -1;
};

// Writes a log with velk-sim and reads its summary line.
sim_summary make_log(const std::string& dir, int items, int seed) {
    std::string command = velk_sim + " --file " + dir + "/sim.log --items " + std::to_string(items) + " --seed " +
                          std::to_string(seed) + " 2>" + dir + "/sim.txt";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(dir + "/sim.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::smatch m;
    std::string s = text.str();
    sim_summary summary;
    if (std::regex_search(s, m, std::regex(R"((\d+) items \((\d+) real fish, (\d+) dummy fish, (\d+) events\))"))) {
        summary.items = std::stoi(m[1]), summary.real = std::stoi(m[2]);
        summary.dummy = std::stoi(m[3]), summary.events = std::stoi(m[4]);
    }
    return summary;
}

long file_size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// A printer command that takes the printout and never ends, as a network
// tool without a quit option: the prompt is back once the printout is
// handed over (its key wait is taken as a snapshot), and SIGTERM or SIGHUP
// ends velk with exit code 0 and the command with it.
TEST(browse_e2e, printer_command_that_never_ends_holds_nothing) {
    scratch_dir dir;
    const std::string here = dir.path.string();
    ASSERT_EQ(make_log(here, 3, 1).items, 3);
    for (int signal_number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        const std::string snaps = here + "/snaps-" + std::to_string(signal_number);
        std::filesystem::create_directory(snaps);
        const std::string pid_file = here + "/cmd-" + std::to_string(signal_number) + ".pid";
        pty_session s({velk, "sim.log"},
                      {"VELK_COM1=/nonexistent/tty", "VELK_DISPLAY=none", "VELK_VIDEO=vga",
                       "VELK_LPT1=|echo $$ >" + pid_file + "; cat >/dev/null; sleep 3600", "VELK_SNAPSHOT_DIR=" + snaps},
                      here);
        ASSERT_TRUE(s.wait_for_text("Press any key to continue")) << s.screen_text();
        s.send(" ");
        ASSERT_TRUE(wait_for_file(s, snapshot(snaps, 1)));
        s.send("p");   // an Epson dump: more than a pipe holds, so the command has started when it is handed over
        ASSERT_TRUE(wait_for_file(s, snapshot(snaps, 2))) << "the prompt did not come back";
        const pid_t group = pid_in_file(pid_file);
        ASSERT_GT(group, 0);
        EXPECT_TRUE(process_group_running(group));
        kill(s.pid(), signal_number);
        EXPECT_EQ(s.wait_exit(), 0);
        EXPECT_TRUE(process_group_ends(group)) << "the printer command was left running";
    }
}

TEST(browse_e2e, log_on_the_command_line_on_every_adapter) {
    scratch_dir dir;
    const std::string here = dir.path.string();
    sim_summary sim = make_log(here, 12, 5);
    ASSERT_EQ(sim.items, 12);

    struct {
        const char* video;
        int width, height, max_colour;
    } adapters[] = {{"vga", 640, 480, 15}, {"ega", 640, 350, 15}, {"cga", 640, 200, 1}, {"mcga", 640, 480, 1},
                    {"herc", 720, 348, 1}};
    for (const auto& a : adapters) {
        SCOPED_TRACE(a.video);
        const std::string snaps = here + "/snaps-" + a.video;
        std::filesystem::create_directory(snaps);
        const std::string printout = here + "/printout-" + a.video + ".prn";
        pty_session s({velk, "sim.log"},
                      {"VELK_COM1=/nonexistent/tty", "VELK_DISPLAY=none", "VELK_LPT1=" + printout,
                       std::string("VELK_VIDEO=") + a.video, "VELK_SNAPSHOT_DIR=" + snaps},
                      here);
        // The browser opens at once, without the menu or a name question.
        ASSERT_TRUE(s.wait_for_text("Press any key to continue")) << s.screen_text();
        EXPECT_EQ(s.row(12), "Scanning file, please wait...  12");
        EXPECT_EQ(s.row(15), "Total items logged: 12");
        char line[40];
        std::snprintf(line, sizeof line, "Real fish:  %4d", sim.real);
        EXPECT_EQ(s.row(17), line);
        std::snprintf(line, sizeof line, "Dummy fish: %4d", sim.dummy);
        EXPECT_EQ(s.row(18), line);
        std::snprintf(line, sizeof line, "Events:     %4d", sim.events);
        EXPECT_EQ(s.row(19), line);

        // Item 1, then F to item 2, B back to item 1, P prints, Escape leaves.
        const char* keys[] = {" ", "f", "b"};
        for (int i = 0; i < 3; ++i) {
            s.send(keys[i]);
            ASSERT_TRUE(wait_for_file(s, snapshot(snaps, i + 1))) << "after key " << i;
        }
        s.send("p");
        ASSERT_TRUE(wait_for_file(s, snapshot(snaps, 4)));
        EXPECT_TRUE(s.wait_for([&] { return file_size(printout) > 1000; })) << "nothing printed";
        s.send("\x1b");
        ASSERT_TRUE(s.wait_for_text("Enter a number:")) << s.screen_text();
        s.send("8");
        ASSERT_TRUE(s.wait_for_text("Are you sure you want to quit? (Y/N)"));
        s.send("y");
        EXPECT_EQ(s.wait_exit(), 0);

        png_readback first = read_palette_png(snapshot(snaps, 1).c_str());
        png_readback second = read_palette_png(snapshot(snaps, 2).c_str());
        png_readback again = read_palette_png(snapshot(snaps, 3).c_str());
        ASSERT_TRUE(first.ok && second.ok && again.ok);
        EXPECT_EQ(first.width, a.width);
        EXPECT_EQ(first.height, a.height);
        // The frame in max_colour. Under the chart (axis labels, prompt,
        // caption) item 1 shows the same when B brings it back, and item 2
        // differs (its prompt offers B(ack), its caption says 2). The traces
        // themselves may differ: each channel goes on from the level and
        // moment where the item before left it.
        EXPECT_EQ(first.pixels[0], a.max_colour);
        EXPECT_EQ(first.pixels.back(), a.max_colour);
        const int chart_bottom = static_cast<int>(170.0 * (0 - (a.height - 1)) / 1364.0 + (a.height - 1));
        auto under_chart = [&](const png_readback& png) {
            std::vector<std::uint8_t> band;
            for (int y = chart_bottom + 1; y < a.height - 1; ++y)
                for (int x = 1; x < a.width - 1; ++x) band.push_back(png.pixels[static_cast<std::size_t>(y * a.width + x)]);
            return band;
        };
        EXPECT_EQ(under_chart(first), under_chart(again));
        EXPECT_NE(under_chart(first), under_chart(second));
        if (a.max_colour == 15) {
            // Light blue title, yellow grid, light red prompt and caption.
            int seen[16] = {};
            for (auto p : first.pixels) ++seen[p & 15];
            EXPECT_GT(seen[9], 1000);
            EXPECT_GT(seen[14], 1000);
            EXPECT_GT(seen[12], 300);
        }
    }
}

}  // namespace
