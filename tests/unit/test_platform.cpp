/*
 * Tests the platform layer against the system: the packed zone and date words, local time compared
 * with the date command under several TZ settings, the clock, the clamping of wait durations,
 * environment variables, the current directory, random bytes, and terminal handling on a
 * pseudo-terminal. ZoneScope sets TZ for one scope and restores it, run captures a shell command's
 * output, and Pty gives a master and slave pair. The raw-mode tests depend on call order: the
 * first switch saves the settings, later switches start from those saved settings, and a restore
 * with nothing saved does nothing.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "runtime/platform/platform.h"

using namespace vyx;

namespace {

// Sets TZ for the scope of a test and puts the old value back.
struct ZoneScope {
    std::string old;
    // Tracks whether TZ was set at all, so an absent variable is unset again rather than restored
    // as empty.
    bool had;
    explicit ZoneScope(const char* zone) {
        const char* o = std::getenv("TZ");
        had = o != nullptr;
        if (had) old = o;
        setenv("TZ", zone, 1);
        // tzset makes the C library reread TZ; both the set and the restore need it.
        tzset();
    }
    ~ZoneScope() {
        if (had) setenv("TZ", old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

// Returns the command's standard output with trailing newlines removed, or an empty string if
// popen fails.
std::string run(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    char buf[256];
    std::string out;
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// "+0530" -> minutes east of UTC.
int offset_of(const std::string& z) {
    int sign = z[0] == '-' ? -1 : 1;
    // "+0530" gives 1 * (5 * 60 + 30) = 330; "-0330" gives -210.
    return sign * (std::stoi(z.substr(1, 2)) * 60 + std::stoi(z.substr(3, 2)));
}

}  // namespace

TEST(Platform, PackedZone) {
    // Low two bits are quarter hours and the bits above them are whole hours, with 0x10 marking a
    // negative offset: 330 minutes is 5 hours and 2 quarters, (5 << 2) | 2 = 22.
    EXPECT_EQ(platform::pack_zone(330), (5u << 2) | 2);            // +05:30
    EXPECT_EQ(platform::pack_zone(-210), ((3u | 0x10) << 2) | 2);  // -03:30
    EXPECT_EQ(platform::pack_zone(345), (5u << 2) | 3);            // +05:45
    EXPECT_EQ(platform::pack_zone(0), 0u);
    EXPECT_EQ(platform::pack_zone(-300), (5u | 0x10) << 2);
    // Year from bit 17, month from bit 12, day from bit 7, and the packed zone in the low 7 bits;
    // 60 minutes packs as 1 << 2.
    EXPECT_EQ(platform::pack_date(2026, 12, 10, 60), (2026u << 17) | (12u << 12) | (10u << 7) | (1u << 2));
}

TEST(Platform, LocalZoneMatchesTheSystem) {
    for (const char* zone : {"Asia/Kolkata", "America/St_Johns", "UTC", "Asia/Kathmandu", "America/New_York"}) {
        if (access((std::string("/usr/share/zoneinfo/") + zone).c_str(), R_OK) != 0) {
            // A zone missing from tzdata is reported as a failure and skipped instead of ending
            // the loop.
            ADD_FAILURE() << "tzdata lacks " << zone;
            continue;
        }
        ZoneScope scope(zone);
        std::string z = run(std::string("TZ=") + zone + " date +%z");
        ASSERT_EQ(z.size(), 5u) << zone;
        uint32_t date = platform::get_local_time(false);
        // The packed zone in the low 7 bits must match the offset that date prints for the same
        // TZ.
        EXPECT_EQ(date & 0x7F, platform::pack_zone(offset_of(z))) << zone << " " << z;
        std::string ymd = run(std::string("TZ=") + zone + " date +%Y-%m-%d");
        char mine[16];
        // Unpacks the year, month and day with the shifts and 5-bit masks of pack_date.
        std::snprintf(mine, sizeof mine, "%04u-%02u-%02u", date >> 17, (date >> 12) & 0x1F, (date >> 7) & 0x1F);
        EXPECT_EQ(ymd, mine) << zone;
    }
}

TEST(Platform, ClockReadingIsConsistent) {
    platform::ClockReading r = platform::read_clock(true, true);
    EXPECT_EQ(r.date & 0x7F, 0u);  // UTC: zone 0
    EXPECT_GE(r.utc_seconds, 0.0);
    EXPECT_LT(r.utc_seconds, 86401.0);
    // The date and the time of day come from one reading: they name the same instant.
    std::time_t now = std::time(nullptr);
    std::tm u{};
    gmtime_r(&now, &u);
    double expect = u.tm_hour * 3600 + u.tm_min * 60 + u.tm_sec;
    double diff = std::fabs(r.utc_seconds - expect);
    // A difference above 86390 seconds means midnight fell between the two readings, which is
    // accepted.
    EXPECT_TRUE(diff < 3 || diff > 86390) << r.utc_seconds << " " << expect;
    double whole = platform::get_utc_time(false);
    // get_utc_time(false) must give whole seconds.
    EXPECT_EQ(whole, std::floor(whole));
}

TEST(Platform, WaitClampsItsDuration) {
    struct {
        double seconds;
        int64_t ms;
    } cases[] = {{0, 1},       {0.0004, 1},    {1.5, 1500},          {-5, 1},
                 {NAN, 1},     {1e300, 0x7FFFFFFF}, {INFINITY, 0x7FFFFFFF}, {0.0025, 2}};
    // Zero, negative, NaN and sub-millisecond durations become 1 ms, 0.0025 s becomes 2, and huge
    // or infinite ones stop at 0x7FFFFFFF.
    for (auto& c : cases) EXPECT_EQ(platform::wait_milliseconds(c.seconds), c.ms) << c.seconds;
    auto t0 = std::chrono::steady_clock::now();
    platform::wait(0.02);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The lower bound is 19 rather than 20 because duration_cast truncates to whole milliseconds.
    EXPECT_GE(ms, 19);
}

TEST(Platform, EnvironmentAndDirectory) {
    ASSERT_TRUE(platform::set_env("VYX_TEST_VAR", "h\xC3\xA9llo"));
    char buf[16];
    // The value is six bytes, two of them from one non-ASCII character.
    EXPECT_EQ(platform::get_env("VYX_TEST_VAR", buf, sizeof buf), 6u);
    EXPECT_STREQ(buf, "h\xC3\xA9llo");
    char small[4];
    // With a 4-byte buffer the call reports the 7 bytes it would need, terminator included.
    EXPECT_EQ(platform::get_env("VYX_TEST_VAR", small, sizeof small), 7u);  // size needed, NUL included
    // A null value removes the variable, after which get_env answers 0.
    ASSERT_TRUE(platform::set_env("VYX_TEST_VAR", nullptr));
    EXPECT_EQ(platform::get_env("VYX_TEST_VAR", buf, sizeof buf), 0u);

    uint32_t len = 0;
    std::string here = platform::get_current_dir(len);
    EXPECT_EQ(len, here.size());
    EXPECT_EQ(here[0], '/');
    ASSERT_TRUE(platform::set_current_dir("/"));
    EXPECT_EQ(platform::get_current_dir(len), "/");
    EXPECT_EQ(len, 1u);
    EXPECT_FALSE(platform::set_current_dir("/no/such/dir/here"));
    // The saved directory is restored so later tests run where they started.
    ASSERT_TRUE(platform::set_current_dir(here.c_str()));
    EXPECT_FALSE(platform::is_terminal(-1));
}

TEST(Platform, RandomBytesFillTheWholeBuffer) {
    // Two 64-byte draws that agree, or a draw left with a zero tail, would be
    // a broken source or a short fill.
    uint8_t a[64] = {}, b[64] = {};
    platform::crypto_random_bytes(a, sizeof a);
    platform::crypto_random_bytes(b, sizeof b);
    // Two matching 64-byte draws would mean a broken source.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    std::vector<uint8_t> big(1 << 20, 0);
    platform::crypto_random_bytes(big.data(), big.size());
    // A last 64 bytes that are all zero would mean the 1 MB buffer was only partly filled.
    EXPECT_NE(std::count(big.end() - 64, big.end(), 0), 64);
    platform::crypto_random_bytes(nullptr, 0);
}

namespace {

// A pseudo-terminal: the master's and the slave's descriptors.
struct Pty {
    int master = -1, slave = -1;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // On any failure slave stays -1, which the tests assert against.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
};

}  // namespace

TEST(Platform, RawModeAndItsRestore) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    termios before;
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    // VMIN 4 and the added flags are distinctive values that the restore must give back exactly.
    before.c_cc[VMIN] = 4;  // settings of its own, to be found again exactly
    before.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    before.c_iflag |= ICRNL | IXON;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);
    // The settings are reread so before holds what the driver actually kept.
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);

    EXPECT_FALSE(platform::raw_mode_on(-1, false));
    ASSERT_TRUE(platform::raw_mode_on(pty.slave, false));
    termios raw;
    ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_oflag, before.c_oflag);
    // Raw mode clears the canonical, echo, signal and input-translation flags, leaves the output
    // flags alone and sets VMIN to 1.
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    // A second switch, with signals kept (a view's), changes the mode from
    // the first settings found and keeps them for the restore.
    ASSERT_TRUE(platform::raw_mode_on(pty.slave, true));
    ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(ISIG));
    // With signals kept, suspend and quit are disabled while interrupt keeps its character.
    EXPECT_EQ(raw.c_cc[VSUSP], _POSIX_VDISABLE);
    EXPECT_EQ(raw.c_cc[VQUIT], _POSIX_VDISABLE);
    EXPECT_EQ(raw.c_cc[VINTR], before.c_cc[VINTR]);
    // The restore returns the settings found before the first switch, not those between the two
    // switches.
    platform::restore_terminal();
    termios after;
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    // Nothing to restore now: the settings stay as they are.
    after.c_cc[VMIN] = 7;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &after), 0);
    // A second restore has nothing saved, so the VMIN of 7 set directly survives.
    platform::restore_terminal();
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_cc[VMIN], 7);
}

TEST(Platform, TerminalSizeAndWaitingForInput) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    // winsize lists rows (7) before columns (33).
    winsize size{7, 33, 0, 0};
    ASSERT_EQ(ioctl(pty.slave, TIOCSWINSZ, &size), 0);
    int32_t columns = 0, rows = 0;
    ASSERT_TRUE(platform::window_size(pty.slave, columns, rows));
    EXPECT_EQ(columns, 33);
    EXPECT_EQ(rows, 7);
    EXPECT_FALSE(platform::window_size(-1, columns, rows));

    ASSERT_TRUE(platform::raw_mode_on(pty.slave, false));
    // In raw mode with nothing written, the 20 ms wait ends in timeout.
    EXPECT_EQ(platform::wait_for_input(pty.slave, 20, true), platform::InputWait::timeout);
    ASSERT_EQ(write(pty.master, "k", 1), 1);
    EXPECT_EQ(platform::wait_for_input(pty.slave, 1000, true), platform::InputWait::ready);
    // A window change wakes a wait that asks for it, and only such a wait.
    raise(SIGWINCH);
    char c;
    // The pending byte is consumed first, so the only thing left to report is the resize.
    ASSERT_EQ(read(pty.slave, &c, 1), 1);
    EXPECT_EQ(platform::wait_for_input(pty.slave, 20, false), platform::InputWait::timeout);
    EXPECT_EQ(platform::wait_for_input(pty.slave, 1000, true), platform::InputWait::resized);
    // The resize is reported once; the next wait that asks for it times out again.
    EXPECT_EQ(platform::wait_for_input(pty.slave, 20, true), platform::InputWait::timeout);
    platform::restore_terminal();
}
