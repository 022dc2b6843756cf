// The POSIX layer below files and processes: command splitting, architecture
// names, reads that meet short reads and a pipe's end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "runtime/platform/files.h"
#include "runtime/platform/process.h"

using namespace vyx;

TEST(PlatformIo, CommandsSplitAtBlanksOutsideQuotes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(platform::split_command("ls -l  /tmp"), (V{"ls", "-l", "/tmp"}));
    EXPECT_EQ(platform::split_command("  echo \"two words\" x"), (V{"echo", "two words", "x"}));
    EXPECT_EQ(platform::split_command("a\"b c\"d"), (V{"ab cd"}));
    EXPECT_EQ(platform::split_command("say \"\""), (V{"say", ""}));
    EXPECT_EQ(platform::split_command("echo $HOME *"), (V{"echo", "$HOME", "*"}));
    EXPECT_TRUE(platform::split_command(" \t ").empty());
}

TEST(PlatformIo, QuotesAndBackslashesAsTheShellReadsThem) {
    // Single quotes keep everything up to the next one, double quotes
    // included; a single quote with no partner is an apostrophe.
    using V = std::vector<std::string>;
    struct Case {
        const char* command;
        V words;
    } cases[] = {
        {"sh -c 'echo a; exit 3'", {"sh", "-c", "echo a; exit 3"}},
        {"printf '%s \"q\"' x", {"printf", "%s \"q\"", "x"}},
        {"a'b c'd ''", {"ab cd", ""}},
        {"echo \"it's\" don't", {"echo", "it's", "don't"}},
        {"echo \"say \\\"hi\\\" \\\\ \\n\"", {"echo", "say \"hi\" \\ \\n"}},
        // Outside quotes a backslash keeps the next character as it is.
        {"grep a\\.b my\\ file C:\\\\dir \\'x", {"grep", "a.b", "my file", "C:\\dir", "'x"}},
        {"echo \"\\$HOME \\` \\a\" '\\n' \\\"", {"echo", "$HOME ` \\a", "\\n", "\""}},
        {"echo a\\\nb c\\", {"echo", "ab", "c\\"}},
        {"echo \\  x", {"echo", " ", "x"}},
    };
    for (auto& c : cases) EXPECT_EQ(platform::split_command(c.command), c.words) << c.command;
}

TEST(PlatformIo, ArchitectureNamesFromTheMachine) {
    const char* cases[][2] = {{"x86_64", "x86-64"}, {"aarch64", "ARM64"}, {"i686", "x86-32"}, {"i386", "x86-32"},
                              {"armv7l", "ARM"},    {"riscv64", "Unknown"}, {"i86", "Unknown"}};
    for (auto& c : cases) EXPECT_STREQ(platform::arch_name(c[0]), c[1]) << c[0];
}

TEST(PlatformIo, PipeReadsAreWholeWhateverTheWriterDoes) {
    // A writer that sends small pieces with pauses: every short read is
    // followed by another until the end; a limit stops early.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::thread writer([&] {
        for (int i = 0; i < 50; i++) {
            std::string piece(1000 + i, char('a' + i % 26));
            ASSERT_EQ(write(p[1], piece.data(), piece.size()), ssize_t(piece.size()));
            if (i % 10 == 0) usleep(2000);
        }
        close(p[1]);
    });
    platform::Bytes out;
    EXPECT_EQ(platform::read_from(p[0], 1500, -1, 1 << 20, out), platform::ReadStatus::ok);
    writer.join();
    close(p[0]);
    size_t total = 0;
    for (int i = 0; i < 50; i++) total += 1000 + i;
    EXPECT_EQ(out.size(), total - 1500);
    EXPECT_EQ(out.data()[0], 'b');  // the seek skipped the first piece and 500 bytes of the second

    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "0123456789", 10), 10);
    close(p[1]);
    EXPECT_EQ(platform::read_from(p[0], 0, -1, 5, out), platform::ReadStatus::too_long);
    close(p[0]);
}

TEST(PlatformIo, AReadGrowingIntoPagesOfItsOwnKeepsEveryByte) {
    // A pipe tells no size: the buffer doubles from 64 KB, moving from the
    // heap to pages of its own on the way to 5 MB.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const size_t n = 5 * 1024 * 1024 + 123;
    auto byte = [](size_t i) { return char(i * 7 + i / 4096); };
    std::thread writer([&] {
        std::string all(n, 0);
        for (size_t i = 0; i < n; i++) all[i] = byte(i);
        for (size_t at = 0; at < n;) {
            ssize_t k = write(p[1], all.data() + at, std::min<size_t>(n - at, 100000));
            ASSERT_GT(k, 0);
            at += size_t(k);
        }
        close(p[1]);
    });
    platform::Bytes out;
    EXPECT_EQ(platform::read_from(p[0], 0, -1, 1 << 30, out), platform::ReadStatus::ok);
    writer.join();
    close(p[0]);
    ASSERT_EQ(out.size(), n);
    size_t wrong = 0;
    for (size_t i = 0; i < n; i++) wrong += out.data()[i] != uint8_t(byte(i));
    EXPECT_EQ(wrong, 0u);
}

TEST(PlatformIo, CapturedOutputStopsAtItsLimit) {
    struct Case {
        std::vector<std::string> argv;
        uint64_t max;
        bool too_long;
        int64_t status;
    } cases[] = {
        {{"printf", "0123456789"}, 10, false, 0},         // exactly the limit
        {{"printf", "0123456789a"}, 10, true, 0},         // one byte over, in one write
        {{"yes"}, 100000, true, 128 + SIGPIPE},           // endless: its pipe closes and it stops
    };
    for (auto& c : cases) {
        platform::SpawnRequest r;
        r.argv = c.argv;
        r.wait = true;
        r.in.kind = platform::Stream::NUL;
        r.out.kind = platform::Stream::CAPTURE;
        r.out.max_capture = c.max;
        r.err.kind = platform::Stream::NUL;
        bool not_found;
        int64_t status = platform::spawn(r, not_found);
        EXPECT_EQ(r.out.too_long, c.too_long) << c.argv[0];
        EXPECT_LE(r.out.captured.size(), c.max) << c.argv[0];
        EXPECT_EQ(status, c.status) << c.argv[0];
    }
}
