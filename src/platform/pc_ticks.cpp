// The BIOS time-of-day tick count: set from the wall clock's time since
// local midnight once, then advanced by the monotonic clock, so that a
// change of the wall clock does not make time limits jump.
#include <chrono>
#include <ctime>
#include <mutex>

#include "platform/pc_machine.h"

namespace {

struct tick_origin {
    std::once_flag taken;
    long long midnight_offset_ms = 0;
    std::chrono::steady_clock::time_point start;
};
tick_origin origin;

void take_origin() {
    origin.start = std::chrono::steady_clock::now();
    std::timespec now{};
    std::timespec_get(&now, TIME_UTC);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    origin.midnight_offset_ms =
        ((local.tm_hour * 60LL + local.tm_min) * 60LL + local.tm_sec) * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace

unsigned long bios_ticks_at(long long midnight_offset_ms, long long elapsed_ns) {
    constexpr long long day_ns = 86400LL * 1000000000LL;
    long long since_midnight = (midnight_offset_ms % 86400000LL) * 1000000LL + elapsed_ns % day_ns;
    since_midnight %= day_ns;
    if (since_midnight < 0) since_midnight += day_ns;
    // The timer runs at 1193182 Hz / 65536.
    unsigned __int128 ticks = static_cast<unsigned __int128>(since_midnight) * 1193182u / (65536ull * 1000000000ull);
    unsigned long result = static_cast<unsigned long>(ticks);
    return result >= bios_ticks_per_day ? bios_ticks_per_day - 1 : result;
}

unsigned long bios_ticks() {
    if (auto hook = pc_machine.tick_hook.load()) return hook() % bios_ticks_per_day;
    std::call_once(origin.taken, take_origin);
    long long elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - origin.start).count();
    return bios_ticks_at(origin.midnight_offset_ms, elapsed);
}
