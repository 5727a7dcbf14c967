// The printer destinations behind the BIOS service: device status mapping,
// the VELK_LPT1 forms, and printouts that reach a file, a command and a
// network printer's port whole.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/host_init.h"
#include "host/printer_device.h"
#include "host/printer_host.h"
#include "host/printer_reaper.h"
#include "host/printer_target.h"
#include "plot/chart.h"
#include "plot/log_index.h"
#include "print/tile_run.h"
#include "print_fixture.h"
#include "test_support/process_group.h"
#include "test_support/scratch_dir.h"

namespace {

TEST(printer_status, parallel_port_register_maps_to_the_bios_byte) {
    struct {
        int port;
        unsigned bios;
    } cases[] = {
        {0xD8, 0x90},   // not busy, nACK and nERROR high, selected: ready
        {0x58, 0x10},   // BUSY: the port reads bit 7 low
        {0xF8, 0xB0},   // paper out
        {0xD0, 0x98},   // nERROR low: I/O error
        {0x98, 0xD0},   // nACK low: acknowledge
        {0xDF, 0x90},   // bits 0..2 are not status lines
    };
    for (const auto& c : cases) EXPECT_EQ(lp_status_to_bios(c.port), c.bios) << std::hex << c.port;
}

TEST(printer_status, usb_port_status_maps_so_a_ready_printer_reads_ready) {
    struct {
        int port;
        unsigned bios;
    } cases[] = {
        {0x18, 0x90},   // selected, not error: ready
        {0x38, 0xB0},   // paper empty
        {0x10, 0x98},   // error
        {0x00, 0x88},
    };
    for (const auto& c : cases) EXPECT_EQ(usblp_status_to_bios(c.port), c.bios) << std::hex << c.port;
}

TEST(printer_target, forms_of_velk_lpt1) {
    scratch_dir dir;
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    struct {
        const char* text;
        bool ok;
        printer_kind kind;
        const char* path;
        const char* host;
        const char* port;
    } cases[] = {
        {"tcp:127.0.0.1:9100", true, printer_kind::tcp, "", "127.0.0.1", "9100"},
        {"tcp:[::1]:9100", true, printer_kind::tcp, "", "::1", "9100"},
        {"tcp:printer.example:515", true, printer_kind::tcp, "", "printer.example", "515"},
        {"tcp:printer", false, printer_kind::tcp, "", "", ""},
        {"tcp::9100", false, printer_kind::tcp, "", "", ""},
        {"tcp:printer:0", false, printer_kind::tcp, "", "", ""},
        {"tcp:printer:65536", false, printer_kind::tcp, "", "", ""},
        {"tcp:printer:jet", false, printer_kind::tcp, "", "", ""},
        {"|lp -d office -o raw", true, printer_kind::command, "lp -d office -o raw", "", ""},
        {"|  ", false, printer_kind::command, "", "", ""},
        {"/dev/usb/lp7", true, printer_kind::usb_device, "/dev/usb/lp7", "", ""},   // not plugged in
        {"/dev/lp7", true, printer_kind::parallel_device, "/dev/lp7", "", ""},
        {"/dev/null", true, printer_kind::other_device, "/dev/null", "", ""},
        {"fifo", true, printer_kind::other_device, "fifo", "", ""},
        {"job.prn", true, printer_kind::file, "job.prn", "", ""},
        {".", false, printer_kind::file, "", "", ""},
        {"", false, printer_kind::file, "", "", ""},
    };
    for (const auto& c : cases) {
        printer_target t;
        std::string problem;
        bool ok = printer_parse_target(c.text, t, problem);
        EXPECT_EQ(ok, c.ok) << c.text << ": " << problem;
        if (!ok || !c.ok) {
            EXPECT_FALSE(problem.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(t.kind, c.kind) << c.text;
        EXPECT_EQ(t.path, c.path) << c.text;
        EXPECT_EQ(t.host, c.host) << c.text;
        EXPECT_EQ(t.port, c.port) << c.text;
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string as_text(const bytes& b) { return std::string(b.begin(), b.end()); }

// The failure that the destination reported, taken ("" when none).
std::string job_failure() {
    char text[256];
    printer_take_job_failure(text, sizeof text);
    return text;
}

// The host destination named in VELK_LPT1, after the recorder has taken the
// same dump for comparison.
class host_printer_test : public print_test {
protected:
    bytes epson, laserjet;
    void SetUp() override {
        print_test::SetUp();
        open_graphics("vga");
        draw_chart_like_screen();
        epson = dump_screen(0);
        laserjet = dump_screen(1);
    }
    void TearDown() override {
        host_printer_reset();
        unsetenv("VELK_LPT1");
        print_test::TearDown();
    }
    static void use(const std::string& destination) {
        setenv("VELK_LPT1", destination.c_str(), 1);
        host_printer_init();
    }
};

TEST_F(host_printer_test, file_is_appended_and_closed_after_each_dump) {
    scratch_dir dir;
    { std::ofstream("job.prn") << "OLD"; }
    use("job.prn");
    settings.printer = 0;
    ASSERT_TRUE(print_screen(639, 479));
    EXPECT_EQ(read_file("job.prn"), "OLD" + as_text(epson)) << "the printout is complete when the dump returns";
    settings.printer = 1;
    ASSERT_TRUE(print_screen(639, 479));
    EXPECT_EQ(read_file("job.prn"), "OLD" + as_text(epson) + as_text(laserjet));
}

TEST_F(host_printer_test, file_that_cannot_be_written_is_not_ready) {
    scratch_dir dir;
    use("no-such-folder/job.prn");
    EXPECT_FALSE(printer_ready());
    EXPECT_FALSE(print_screen(639, 479));
    EXPECT_FALSE(std::filesystem::exists("no-such-folder"));
    EXPECT_NE(std::string(host_printer_problem()).find("no-such-folder"), std::string::npos);
}

// The dump returns once the printout is handed over; the command is awaited
// after it.
TEST_F(host_printer_test, command_gets_the_whole_printout) {
    scratch_dir dir;
    use("|cat > piped.prn");
    settings.printer = 1;
    ASSERT_TRUE(print_screen(639, 479));
    printer_reaper_finish_all(60000);
    EXPECT_EQ(read_file("piped.prn"), as_text(laserjet));
    EXPECT_EQ(job_failure(), "");
}

// A command that fails is reported, by what it said or how it ended, in
// the form "LPT1 <VELK_LPT1>: <reason>"; never fatal, and the next printout
// may try again. One that ends without reading breaks the pipe: the dump
// still finishes (no SIGPIPE ends the program).
TEST_F(host_printer_test, command_that_fails_is_reported) {
    struct {
        const char* command;
        const char* reason;
    } cases[] = {
        {"|cat >/dev/null; exit 3", "exited with status 3"},
        {"|echo no such queue >&2; exit 3", "no such queue"},
        {"|velk-no-such-tool -d station -o raw", "velk-no-such-tool: not found"},
        {"|cat >/dev/null; kill -9 $$", "ended by signal 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        scratch_dir dir;
        use(c.command);
        settings.printer = 0;
        EXPECT_TRUE(print_screen(639, 479));
        printer_reaper_finish_all(60000);
        EXPECT_EQ(job_failure(), std::string("LPT1 ") + c.command + ": " + c.reason);
        EXPECT_TRUE(printer_ready());
    }
}

// A command that takes the printout and never ends does not hold the
// program: the dump returns while it runs. It is ended, with everything it
// started, when its time limit passes (reported) or the program ends.
TEST_F(host_printer_test, command_that_never_ends_is_ended) {
    for (bool limit_passes : {true, false}) {
        SCOPED_TRACE(limit_passes);
        scratch_dir dir;
        const std::string command = "|echo $$ >cmd.pid; cat >/dev/null; sleep 3600";
        use(command);
        host_printer.command_end_timeout_ms = limit_passes ? 0 : 3600 * 1000;
        settings.printer = 0;   // more than a pipe holds: the shell has started when the dump returns
        EXPECT_TRUE(print_screen(639, 479));
        const pid_t group = pid_in_file("cmd.pid");
        ASSERT_GT(group, 0);
        if (limit_passes) {
            printer_reaper_finish_all(60000);
            EXPECT_EQ(job_failure(), "LPT1 " + command + ": did not end within 0 s; stopped");
        } else {
            EXPECT_EQ(printer_reaper_count(), 1);
            EXPECT_TRUE(process_group_running(group));
            host_printer_reset();   // as at the program's end
            EXPECT_EQ(job_failure(), "");
        }
        EXPECT_EQ(printer_reaper_count(), 0);
        EXPECT_TRUE(process_group_ends(group));
    }
}

// A command that never reads fills the pipe; the job times out instead of
// hanging the program, and the rest of it is dropped.
TEST_F(host_printer_test, command_that_stops_reading_times_out) {
    scratch_dir dir;
    use("|sleep 30");
    host_printer.write_timeout_ms = 200;
    settings.printer = 0;   // 77 880 bytes: more than a pipe holds
    EXPECT_TRUE(print_screen(639, 479));
    EXPECT_NE(std::string(host_printer_problem()).find("took nothing"), std::string::npos) << host_printer_problem();
    EXPECT_EQ(job_failure(), "LPT1 |sleep 30: the printer took nothing for 0.2 s");
}

// A listener on 127.0.0.1 that takes `connections` connections one after
// the other and keeps what each sent until it closed. With reset_after, it
// resets each connection (RST, as SO_LINGER 0 sends it) once it has read
// that many bytes, as a printer that fails in the middle of a job.
struct listener {
    int fd = -1;
    int port = 0;
    std::vector<std::string> received;
    std::thread thread;

    explicit listener(int connections, std::size_t reset_after = 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        port = ntohs(a.sin_port);
        thread = std::thread([this, connections, reset_after] {
            for (int i = 0; i < connections; ++i) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 10000) <= 0) return;
                int c = accept(fd, nullptr, nullptr);
                if (c < 0) return;
                std::string got;
                char block[4096];
                for (;;) {
                    pollfd q{c, POLLIN, 0};
                    if (poll(&q, 1, 10000) <= 0) break;
                    ssize_t n = read(c, block, sizeof block);
                    if (n <= 0) break;
                    got.append(block, static_cast<std::size_t>(n));
                    if (reset_after > 0 && got.size() >= reset_after) {
                        linger abort_now{1, 0};
                        setsockopt(c, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
                        break;
                    }
                }
                close(c);
                received.push_back(got);
            }
        });
    }
    void wait() {
        if (thread.joinable()) thread.join();
    }
    ~listener() {
        wait();
        close(fd);
    }
};

TEST_F(host_printer_test, dump_through_tcp_arrives_byte_for_byte) {
    listener printer(2);
    use("tcp:127.0.0.1:" + std::to_string(printer.port));
    // The page prompt asks first, then the dump asks again: one connection.
    ASSERT_TRUE(printer_ready());
    settings.printer = 0;
    ASSERT_TRUE(print_screen(639, 479));
    settings.printer = 1;
    ASSERT_TRUE(print_screen(639, 479));
    printer.wait();
    ASSERT_EQ(printer.received.size(), 2u) << "one connection a printout";
    EXPECT_TRUE(printer.received[0] == as_text(epson)) << printer.received[0].size() << " bytes of " << epson.size();
    EXPECT_TRUE(printer.received[1] == as_text(laserjet));
}

// A printer that resets the connection after 20 KiB of a dump: the job is
// reported as failed, whether the reset meets a write or the finish.
TEST_F(host_printer_test, tcp_printer_that_resets_mid_job_is_reported) {
    listener printer(1, 20 * 1024);
    const std::string named = "tcp:127.0.0.1:" + std::to_string(printer.port);
    use(named);
    host_printer.finish_timeout_ms = 60000;   // the reset ends the wait, not the limit
    settings.printer = 0;                     // 77 880 bytes
    EXPECT_TRUE(print_screen(639, 479));
    printer.wait();
    EXPECT_EQ(job_failure(), "LPT1 " + named + ": Connection reset by peer");
}

TEST_F(host_printer_test, tcp_printer_that_refuses_is_not_ready) {
    int port;
    {
        listener gone(0);   // a port that was free a moment ago and is closed now
        port = gone.port;
    }
    use("tcp:127.0.0.1:" + std::to_string(port));
    EXPECT_FALSE(printer_ready());
    EXPECT_FALSE(print_screen(639, 479));
    EXPECT_NE(std::string(host_printer_problem()).find("refused"), std::string::npos) << host_printer_problem();
}

TEST_F(host_printer_test, missing_device_is_not_ready) {
    use("/dev/usb/lp7");
    EXPECT_FALSE(printer_ready());
    EXPECT_NE(std::string(host_printer_problem()).find("/dev/usb/lp7"), std::string::npos);
}

// Why the printer is not ready, in the form the screens show beside
// "Printer not ready" and "Error accessing printer": "LPT1 <VELK_LPT1>:
// <reason>", the destination named once.
TEST_F(host_printer_test, a_printer_that_is_not_ready_says_why) {
    scratch_dir dir;
    int closed_port;
    {
        listener gone(0);
        closed_port = gone.port;
    }
    const std::string refused = "tcp:127.0.0.1:" + std::to_string(closed_port);
    struct {
        std::string destination;
        std::string reason;
    } cases[] = {
        {refused, "LPT1 " + refused + ": Connection refused"},
        {"/dev/usb/lp7", "LPT1 /dev/usb/lp7: No such file or directory"},
        {"no-such-folder/job.prn", "LPT1 no-such-folder/job.prn: No such file or directory"},
        {"tcp:127.0.0.1", "LPT1 tcp:127.0.0.1: tcp: destination needs the form tcp:HOST:PORT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        use(c.destination);
        EXPECT_FALSE(printer_ready());
        char why[160];
        EXPECT_TRUE(printer_not_ready_reason(why, sizeof why));
        EXPECT_EQ(std::string(why), c.reason);
    }
    // A printer that is ready again says nothing.
    use("job.prn");
    EXPECT_TRUE(printer_ready());
    char why[160];
    EXPECT_FALSE(printer_not_ready_reason(why, sizeof why));
}

// A batch run of three LaserJet pages goes to a network printer as one
// job: one connection, its three page ejects in it, so that no other job
// on a shared queue can land between its pages.
TEST_F(host_printer_test, a_batch_run_is_one_job_on_one_connection) {
    scratch_dir dir;
    {
        std::ofstream log("forty.log", std::ios::binary);
        for (int i = 1; i <= 40; ++i) {
            char header[64];
            std::snprintf(header, sizeof header, "S %04d 08:00:01 +035 Ch 1    31  \r\n", i);
            log << header << "D A3A3A3\r\nF 1\r\n";
        }
    }
    // One connection taken: pages sent on a second one would not be seen.
    listener printer(1);
    use("tcp:127.0.0.1:" + std::to_string(printer.port));
    settings.printer = 1;
    std::FILE* file = dos::fopen("forty.log", "rt");
    ASSERT_NE(file, nullptr);
    log_index_build built;
    ASSERT_TRUE(build_log_index(file, built));
    plot_begin();
    tile_run_items items;
    items.file = file;
    items.from = built.head;
    items.item_count = built.counts.items;
    items.log_name = "forty.log";
    tile_run run;
    print_tile_run(run, items, tile_run_hooks{});
    finish_tile_run(run);
    EXPECT_EQ(run.end, tile_run_end::finished);
    EXPECT_EQ(run.tiles_printed, 40);
    host_printer_reset();   // nothing more: the listener sees the end of its one connection
    printer.wait();
    closegraph();
    item_list_free(&built.head);
    dos::fclose(file);
    ASSERT_EQ(printer.received.size(), 1u) << "one connection for the run";
    std::size_t ejects = 0;
    for (std::size_t at = 0; (at = printer.received[0].find("\x1b&l0H", at)) != std::string::npos; ++at) ++ejects;
    EXPECT_EQ(ejects, 3u);
}

}  // namespace
