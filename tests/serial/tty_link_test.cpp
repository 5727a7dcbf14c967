// The link on real pseudo-terminals: bytes from the far side through the
// tty device, the emulated UART and the ring to rx_read_line; keys back;
// devices that fail; a far side that goes away and comes back.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "host/host_init.h"
#include "host/serial_host.h"
#include "host/tty_device.h"
#include "platform/console.h"
#include "platform/pc.h"
#include "serial/rx_ring.h"
#include "serial/uart.h"
#include "test_support/scratch_dir.h"

namespace {

// The counter's side of a pseudo-terminal; the test does not keep the slave
// open, so closing the master is a hangup for whoever has the slave.
struct far_side {
    int master = -1;
    std::string path;
    far_side() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        char name[128];
        ptsname_r(master, name, sizeof name);
        path = name;
        // Raw from the start, so that what is written before velk sets the
        // line up is not cooked.
        int slave = open(name, O_RDWR | O_NOCTTY);
        termios settings{};
        tcgetattr(slave, &settings);
        cfmakeraw(&settings);
        tcsetattr(slave, TCSANOW, &settings);
        close(slave);
    }
    ~far_side() { close_master(); }
    void close_master() {
        if (master >= 0) close(master);
        master = -1;
    }
    void send(const std::string& text) const {
        std::size_t at = 0;
        while (at < text.size()) {
            ssize_t n = write(master, text.data() + at, text.size() - at);
            if (n > 0) at += static_cast<std::size_t>(n);
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Reads what velk sent, waiting up to 30 seconds for `count` bytes.
    std::string receive(std::size_t count) const {
        std::string text;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        while (text.size() < count && std::chrono::steady_clock::now() < until) {
            char buffer[64];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return text;
    }
};

bool wait_until(const std::function<bool()>& done, int seconds = 30) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string problem_text() {
    const char* text = serial_device_problem(0);
    return text ? text : "";
}

struct tty_fixture : ::testing::Test {
    void SetUp() override {
        pc_set_clock(pc_clock_hooks{});
        pc_reset();
        aux_driver_reset();
        rx_reset();
        console_reset();
        console_set_host(console_host{});
    }
    void TearDown() override {
        serial_host_stop();
        unsetenv("VELK_COM1");
        pc_reset();
    }
    void open_link(const std::string& path) {
        setenv("VELK_COM1", path.c_str(), 1);
        host_serial_init();
        link_open(1);
        aux_setup(0, 9600, 'E', 7, 1);
    }
};

std::string counter_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "D " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 70), '@') + "\r";
    return text;
}

TEST_F(tty_fixture, lines_from_the_far_side_reach_rx_read_line_in_order_and_keys_go_back) {
    far_side counter;
    open_link(counter.path);
    EXPECT_EQ(problem_text(), "");   // a pty not taking 7E1 is no problem

    // The pty keeps the speed the divisor selects.
    int probe = open(counter.path.c_str(), O_RDWR | O_NOCTTY);
    termios settings{};
    tcgetattr(probe, &settings);
    close(probe);
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B9600));

    std::string sent = counter_lines(600);   // about 24 KB: within the ring
    std::thread writer([&] { counter.send(sent); });
    std::string got;
    char buffer[82];
    while (got.size() < sent.size()) {
        char* line = rx_read_line(buffer, 80);
        ASSERT_NE(line, nullptr);
        got += line;
    }
    writer.join();
    EXPECT_EQ(got, sent);

    EXPECT_EQ(aux_send_byte('K', 0), 1);
    EXPECT_EQ(aux_send_byte(13, 0), 1);
    EXPECT_EQ(counter.receive(2), "K\r");
}

TEST_F(tty_fixture, every_byte_value_arrives_unchanged) {
    far_side counter;
    open_link(counter.path);
    std::string all;
    for (int value = 0; value < 256; ++value) all += static_cast<char>(value);
    counter.send(all + all);
    std::string got;
    ASSERT_TRUE(wait_until([&] {
        for (int byte; (byte = rx_get_byte()) >= 0;) got += static_cast<char>(byte);
        return got.size() >= 512;
    }));
    EXPECT_EQ(got, all + all);
}

// Bytes in the ring that the program has not read.
unsigned ring_waiting() {
    rx_ring_view view = rx_ring_peek();
    return (view.head + rx_ring_slots - view.tail) % rx_ring_slots;
}

// The receiving thread reads no more while the ring has less room than a
// read takes (4 KiB): then the ring holds at least this much.
constexpr unsigned ring_held_full = rx_ring_slots - 4096;

std::string read_lines_until(const std::string& last) {
    std::string got;
    char buffer[82];
    for (;;) {
        char* line = rx_read_line(buffer, 80);
        if (!line) return got;
        got += line;
        if (last == line) return got;
    }
}

// A sender faster than the program: once the ring is full, the rest waits
// in the pty instead of overwriting what the program has not read.
TEST_F(tty_fixture, a_sender_faster_than_the_program_waits_instead_of_overrunning_the_ring) {
    far_side counter;
    open_link(counter.path);
    std::string sent = counter_lines(6000) + "END\r";   // about seven rings' worth
    std::thread writer([&] { counter.send(sent); });
    EXPECT_TRUE(wait_until([] { return ring_waiting() >= ring_held_full; }));
    std::string got = read_lines_until("END\r");
    writer.join();
    EXPECT_TRUE(got == sent) << "read " << got.size() << " of " << sent.size() << " bytes";
}

// A program that leaves the ring full (at the menu) is not waited for long:
// the rest of the stream comes in and the ring keeps its newest bytes,
// overwriting the oldest, so the sender does not wait for ever either.
TEST_F(tty_fixture, a_program_that_does_not_read_gets_the_newest_bytes_in_the_ring) {
    far_side counter;
    open_link(counter.path);
    fcntl(counter.master, F_SETFL, fcntl(counter.master, F_GETFL) | O_NONBLOCK);
    const std::string sent = counter_lines(6000) + "END\r";
    std::size_t at = 0;
    ASSERT_TRUE(wait_until([&] {
        ssize_t n = write(counter.master, sent.data() + at, sent.size() - at);
        if (n > 0) at += static_cast<std::size_t>(n);
        return at == sent.size();
    })) << "the sender was held back for good after " << at << " bytes";
    std::string got = read_lines_until("END\r");
    // After the first line (cut where the ring overwrote it), the newest
    // bytes of the stream, in order: the reader goes on in the routine's
    // lap, from where it stood.
    const std::string whole = got.substr(got.find('\r') + 1);
    EXPECT_LT(got.size(), sent.size());
    EXPECT_GT(whole.size(), 1000u);
    EXPECT_TRUE(sent.size() >= whole.size() && sent.compare(sent.size() - whole.size(), whole.size(), whole) == 0)
        << "read " << got.size() << " bytes that are not the stream's end";
}

// What waited in the device when the program emptied the ring arrived
// before that and goes with it: the next line read is the first sent after.
TEST_F(tty_fixture, input_held_back_in_the_device_goes_with_a_reset_of_the_ring) {
    far_side counter;
    open_link(counter.path);
    fcntl(counter.master, F_SETFL, fcntl(counter.master, F_GETFL) | O_NONBLOCK);
    std::string old = counter_lines(100);
    bool pty_full = false;
    ASSERT_TRUE(wait_until([&] {
        pty_full = write(counter.master, old.data(), old.size()) < 0 && errno == EAGAIN;
        return pty_full && ring_waiting() >= ring_held_full;
    }));
    rx_reset();
    fcntl(counter.master, F_SETFL, fcntl(counter.master, F_GETFL) & ~O_NONBLOCK);
    std::string fresh = "S 1 0001 00:00:01\rD 1 2 3 4\rF 1 0001\rEND\r";
    counter.send(fresh);
    std::string got = read_lines_until("END\r");
    EXPECT_TRUE(got == fresh) << "read " << got.size() << " bytes, from \"" << got.substr(0, 30) << "\"";
}

struct problem_case {
    const char* name;
    std::string (*prepare)(far_side& counter, int* keep);   // the path to map; *keep an fd to hold
    const char* ending;
};

class device_problem : public tty_fixture, public ::testing::WithParamInterface<problem_case> {};

// A device that cannot be used leaves the port as one with nothing
// attached: the program runs on and can tell the user why.
TEST_P(device_problem, the_port_has_nothing_attached_and_says_why) {
    scratch_dir folder;
    far_side counter;
    int keep = -1;
    std::string path = GetParam().prepare(counter, &keep);
    open_link(path);
    std::string text = problem_text();
    EXPECT_EQ(text, path + GetParam().ending);
    EXPECT_EQ(aux_send_byte('A', 0), 1);   // an empty transmitter, as with no cable
    EXPECT_EQ(rx_get_byte(), -1);
    console_push_key(27);
    char buffer[82];
    EXPECT_EQ(rx_read_line(buffer, 80), nullptr);
    if (keep >= 0) close(keep);
}

INSTANTIATE_TEST_SUITE_P(
    devices, device_problem,
    ::testing::Values(
        problem_case{"missing", [](far_side&, int*) { return std::string("/nonexistent/ttyUSB9"); },
                     ": No such file or directory"},
        problem_case{"not_a_tty",
                     [](far_side&, int*) {
                         std::FILE* file = std::fopen("plain", "w");
                         std::fclose(file);
                         return (std::filesystem::current_path() / "plain").string();
                     },
                     ": not a serial device"},
        problem_case{"locked_by_another_program",
                     [](far_side& counter, int* keep) {
                         *keep = open(counter.path.c_str(), O_RDWR | O_NOCTTY);
                         flock(*keep, LOCK_EX);
                         return counter.path;
                     },
                     ": locked by another program"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(tty_fixture, a_pty_that_leads_a_session_is_refused) {
    far_side counter;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        setsid();
        int fd = open(counter.path.c_str(), O_RDWR);   // becomes its controlling terminal
        ioctl(fd, TIOCSCTTY, 0);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    open_link(counter.path);
    std::string text = problem_text();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(text.rfind(counter.path + ": in use as the terminal of process ", 0), 0u) << text;
}

TEST_F(tty_fixture, a_far_side_that_goes_away_and_comes_back_is_taken_up_again) {
    scratch_dir folder;
    std::string link = (std::filesystem::current_path() / "com1").string();
    auto first = std::make_unique<far_side>();
    ASSERT_EQ(symlink(first->path.c_str(), link.c_str()), 0);
    open_link(link);
    char buffer[82];
    first->send("S before\r");
    ASSERT_STREQ(rx_read_line(buffer, 80), "S before\r");

    first.reset();   // unplugged
    ASSERT_TRUE(wait_until([] { return problem_text().find("disconnected") != std::string::npos; })) << problem_text();
    EXPECT_EQ(aux_send_byte('A', 0), 1);

    far_side second;
    unlink(link.c_str());
    ASSERT_EQ(symlink(second.path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(wait_until([] { return problem_text().empty(); })) << problem_text();
    second.send("S after\r");
    ASSERT_STREQ(rx_read_line(buffer, 80), "S after\r");
    // The reopened device has the settings the UART selected before.
    int probe = open(second.path.c_str(), O_RDWR | O_NOCTTY);
    termios settings{};
    tcgetattr(probe, &settings);
    close(probe);
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B9600));
}

TEST_F(tty_fixture, the_simulator_on_a_pty_end_to_end) {
    const std::vector<std::string> content = {"--items", "25", "--seed", "5"};
    int code = 0;
    std::vector<std::string> file_args = {"--file", "-", "--raw"};
    file_args.insert(file_args.end(), content.begin(), content.end());
    std::string expected = child_run(built_program("velk-sim"), file_args, &code);
    ASSERT_EQ(code, 0);
    ASSERT_LT(expected.size(), 32000u);   // within the ring, so the test does not race the reader

    std::vector<std::string> pty_args = {"--pty", "--fast", "--quiet"};
    pty_args.insert(pty_args.end(), content.begin(), content.end());
    child_process sim = child_start(built_program("velk-sim"), pty_args);
    std::string path = child_read_line(sim);
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    open_link(path);
    // The simulator sends at once, so its first byte may already wait in the
    // UART when the routine is installed, which throws a waiting byte away;
    // every byte after it arrives.
    std::string got;
    char buffer[82];
    while (got.size() + 1 < expected.size()) {
        char* line = rx_read_line(buffer, 80);
        ASSERT_NE(line, nullptr);
        got += line;
    }
    if (got.size() + 1 == expected.size()) {
        EXPECT_EQ(got, expected.substr(1));
    } else {
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(child_wait(sim), 0);   // it ends once every byte has been taken
}

struct unmark_case {
    const char* name;
    std::vector<std::string> reads;   // marked input, as it comes in pieces
    std::string bytes;
    std::vector<unsigned char> errors;
};

class mark_parser : public ::testing::TestWithParam<unmark_case> {};

TEST_P(mark_parser, turns_parity_marks_into_error_bits) {
    tty_mark_parser parser;
    std::string bytes;
    std::vector<unsigned char> errors;
    for (const std::string& piece : GetParam().reads) {
        std::vector<unsigned char> out(piece.size()), bits(piece.size());
        int count = tty_unmark(parser, reinterpret_cast<const unsigned char*>(piece.data()),
                               static_cast<int>(piece.size()), out.data(), bits.data());
        bytes.append(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(count));
        errors.insert(errors.end(), bits.begin(), bits.begin() + count);
    }
    EXPECT_EQ(bytes, GetParam().bytes);
    EXPECT_EQ(errors, GetParam().errors);
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(
    inputs, mark_parser,
    ::testing::Values(unmark_case{"plain", {"AB"}, "AB", {0, 0}},
                      unmark_case{"parity_error", {"A\xFF\x00Q"s}, "AQ", {0, lsr_parity_error}},
                      unmark_case{"break", {"\xFF\x00\x00"s}, "\x00"s, {lsr_break | lsr_framing_error}},
                      unmark_case{"real_ff", {"\xFF\xFFZ"s}, "\xFFZ", {0, 0}},
                      unmark_case{"mark_split_over_reads", {"A\xFF"s, "\x00"s, "Q"}, "AQ", {0, lsr_parity_error}},
                      unmark_case{"ff_split_over_reads", {"\xFF"s, "\xFF"s}, "\xFF", {0}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
