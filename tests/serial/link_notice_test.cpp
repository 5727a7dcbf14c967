// The link's messages on row 25 with the clock replaced: the time shown is
// the clock's, a change shows once, the cursor and the run's own cells stay.
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/events.h"
#include "platform/pc.h"
#include "platform/pc_uart.h"
#include "serial/link_notice.h"
#include "shell/screen_text.h"
#include "test_support/program_state.h"

namespace {

bool device_open = true;
long clock_seconds = 0;

struct link_notice_test : ::testing::Test {
    uart_device device{};
    void SetUp() override {
        reset_program_state();
        device.connected = [](void*) { return device_open; };
        device.name = "/dev/ttyUSB0";
        pc_uart_attach(1, &device);
        device_open = true;
        set_link_notice_clock([] { return clock_seconds; });
    }
    void TearDown() override {
        pc_uart_attach(1, nullptr);
        set_link_notice_clock(nullptr);
    }
};

TEST_F(link_notice_test, each_change_of_the_line_is_named_with_the_clock_time) {
    struct step {
        bool open;
        long seconds;
        const char* row_25;
    } steps[] = {
        {true, 0, ""},   // nothing until the state changes
        {false, 11 * 3600 + 22 * 60 + 17, "COM2 /dev/ttyUSB0 lost at 11:22:17"},
        {false, 11 * 3600 + 22 * 60 + 19, "COM2 /dev/ttyUSB0 lost at 11:22:17"},   // still lost: shown once
        {true, 11 * 3600 + 22 * 60 + 20, "COM2 /dev/ttyUSB0 back at 11:22:20"},
        {false, 86400 + 5, "COM2 /dev/ttyUSB0 lost at 00:00:05"},
    };
    cprintf("Receiving data:\r\n  1 ");
    link_notice_run run(1);
    for (const auto& s : steps) {
        device_open = s.open;
        clock_seconds = s.seconds;
        events_run_watch();   // as after a wake-up of the run's wait
        EXPECT_EQ(screen_row(25), s.row_25) << s.seconds;
        EXPECT_EQ(wherex(), 5);
        EXPECT_EQ(wherey(), 2);
        EXPECT_EQ(screen_row(2), "  1");
    }
}

TEST_F(link_notice_test, a_shorter_message_blanks_the_rest_and_the_last_column_stays) {
    link_notice_run run(1);
    link_notice_show(std::string(100, 'x').c_str());
    EXPECT_EQ(screen_row(25), std::string(79, 'x'));
    link_notice_show("Resumed run, recording into velk.log");
    EXPECT_EQ(screen_row(25), "Resumed run, recording into velk.log");
}

TEST_F(link_notice_test, after_the_run_the_line_is_no_longer_watched) {
    { link_notice_run run(1); }
    device_open = false;
    events_run_watch();
    EXPECT_EQ(screen_row(25), "");
}

}  // namespace
