// The DEFLATE codec and its zlib and gzip framings, with zlib (and the gzip
// command) as the oracle.
#include <gtest/gtest.h>

#include "io/deflate.h"
#include "tests/unit/codec_oracle.h"

using namespace vyx;
using namespace codec_test;

namespace {

// Window-bits values in zlib's convention: a negative value means a raw stream, 15 a zlib wrapper,
// and 31 (15 + 16) a gzip wrapper.
constexpr int RAW = -15, ZLIB_BITS = 15, GZIP_BITS = 31;
// Every round-trip test runs each input through all three framings in this order.
const int FRAMINGS[3] = {deflate::ZLIB, deflate::DEFLATE, deflate::GZIP};
// Any method other than ZLIB or GZIP, which here is DEFLATE, maps to the raw window bits.
int wbits_of(int method) { return method == deflate::ZLIB ? ZLIB_BITS : method == deflate::GZIP ? GZIP_BITS : RAW; }

// Compresses as the compress native does: a first guess, then the size asked for.
Bytes ours_compress(int method, const Bytes& in) {
    // First guess: the input size, plus 1/2048 of it, plus 32 bytes. A 1 MiB input gets 1048576 +
    // 512 + 32 = 1049120 bytes, and an empty input gets 32.
    Bytes out(in.size() + in.size() / 2048 + 32);
    int32_t size = int32_t(out.size());
    // On TOO_SMALL, compress leaves the size it needs in `size`, so a single retry with exactly
    // that size is enough.
    int32_t st = deflate::compress(method, out.data(), &size, in.data(), uint32_t(in.size()));
    if (st == deflate::TOO_SMALL) {
        out.resize(size_t(size));
        st = deflate::compress(method, out.data(), &size, in.data(), uint32_t(in.size()));
    }
    EXPECT_EQ(st, deflate::OK);
    // Trims the guessed area down to the bytes actually written.
    out.resize(size_t(size));
    return out;
}

// As the decompress native does: measures with a null output, decodes into
// that many bytes, and tries once more with the size a too small area asked for.
int32_t ours_decompress(int method, const Bytes& in, Bytes& out) {
    // A null output with size 0 only measures; the needed size comes back through `size`.
    int32_t size = 0;
    int32_t st = deflate::decompress(method, nullptr, &size, in.data(), uint32_t(in.size()));
    // After the measure, decodes at most twice, each time into an area of the last reported size;
    // any status other than OK or TOO_SMALL ends the loop and is returned.
    for (int attempt = 0; attempt < 2 && (st == deflate::OK || st == deflate::TOO_SMALL); attempt++) {
        out.assign(size_t(size), 0);
        st = deflate::decompress(method, out.data(), &size, in.data(), uint32_t(in.size()));
    }
    // On failure `out` is left as a zero-filled area of the last reported size.
    if (st == deflate::OK) out.resize(size_t(size));
    return st;
}

// Writes a raw stream bit by bit, for hand-made (and malformed) input.
struct BitStream {
    Bytes out;
    // `buf` gathers the pending bits of a partial byte and `n` counts them (0 to 7); plain fields
    // go out least significant bit first, as DEFLATE packs them.
    uint32_t buf = 0, n = 0;
    BitStream& bits(uint32_t v, unsigned k) {
        for (unsigned i = 0; i < k; i++) {
            buf |= ((v >> i) & 1) << n;
            // A full byte is appended and the accumulator restarts empty.
            if (++n == 8) out.push_back(uint8_t(buf)), buf = 0, n = 0;
        }
        return *this;
    }
    // A Huffman code goes out most significant bit first.
    BitStream& code(uint32_t c, unsigned k) {
        // Counts down from bit k-1 to bit 0, writing one bit at a time, which reverses the order
        // that `bits` would use.
        for (unsigned i = k; i-- > 0;) bits((c >> i) & 1, 1);
        return *this;
    }
    Bytes done() {
        // A partial last byte goes out with its unused high bits zero.
        if (n) out.push_back(uint8_t(buf));
        return out;
    }
};

// Named inputs for the round-trip test: edge sizes, highly repetitive, text-like and random data,
// plus any system binaries that exist on this machine.
std::vector<std::pair<std::string, Bytes>> corpus() {
    std::vector<std::pair<std::string, Bytes>> c = {
        {"empty", {}},
        {"1 byte", {'x'}},
        {"2 bytes", {'x', 'y'}},
        {"3 bytes", {'a', 'b', 'c'}},
        {"zeros", Bytes(1 << 20, 0)},
        {"text", sample_text(1 << 20, 1)},
        {"random", random_bytes(1 << 20, 2)},
        {"random 65535", random_bytes(65535, 3)},
        {"random 65536", random_bytes(65536, 4)},
        {"random 65537", random_bytes(65537, 5)},
    };
    // Repeats exactly at and just past the window's reach.
    for (size_t back : {32767u, 32768u}) {
        // The 1000 appended bytes repeat data from exactly `back` bytes earlier, so the only long
        // match sits at distance 32767 or 32768.
        Bytes b = random_bytes(back, 6);
        Bytes again(b.begin(), b.begin() + 1000);
        b.insert(b.end(), again.begin(), again.end());
        c.push_back({"repeat " + std::to_string(back), b});
    }
    // A binary that cannot be opened is skipped, so the corpus depends on the machine.
    for (const char* path : {"/usr/bin/python3", "/usr/bin/gzip"}) {
        FILE* f = fopen(path, "rb");
        if (!f) continue;
        Bytes b;
        int ch;
        while ((ch = fgetc(f)) != EOF && b.size() < (2u << 20)) b.push_back(uint8_t(ch));
        fclose(f);
        c.push_back({path, b});
    }
    return c;
}

}  // namespace

// Exact output for tiny inputs. The empty zlib case is the two header bytes 78 01, the raw empty
// stream 03 00, and then the Adler-32 of nothing, 00000001.
TEST(Deflate, SmallInputsGiveTheseExactBytes) {
    struct Case {
        int method;
        const char* input;
        const char* hex;
    } cases[] = {
        {deflate::DEFLATE, "", "0300"},
        {deflate::ZLIB, "", "7801030000000001"},
        {deflate::GZIP, "", "1F8B080000000000040403000000000000000000"},
        {deflate::ZLIB, "abc", "78014B4C4A0600024D0127"},
        {deflate::GZIP, "abc", "1F8B08000000000004044B4C4A0600C241243503000000"},
        // Already gzip: returned as it is.
        {deflate::GZIP, "\x1F\x8B\x08xyz", "1F8B0878797A"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(ours_compress(c.method, bytes_of(c.input))), c.hex) << c.input;
}

// Checks both directions: zlib decodes what we compress, and we decode what zlib compresses, for
// every corpus entry in every framing.
TEST(Deflate, CorpusInteroperatesWithZlibBothWays) {
    for (const auto& [name, data] : corpus()) {
        for (int method : FRAMINGS) {
            SCOPED_TRACE(name + " method " + std::to_string(method));
            // `back` is reused: z_decompress fills it first, then ours_decompress overwrites it.
            Bytes packed = ours_compress(method, data), back;
            ASSERT_TRUE(z_decompress(packed, wbits_of(method), back));
            EXPECT_TRUE(back == data);
            Bytes theirs = z_compress(data, wbits_of(method));
            ASSERT_EQ(ours_decompress(method, theirs, back), deflate::OK);
            EXPECT_TRUE(back == data);
        }
    }
}

TEST(Deflate, DecodesEveryZlibLevelAndStrategy) {
    // 150000 bytes of text with 20000 random bytes spliced in at offset 70000, so one stream mixes
    // compressible and incompressible stretches.
    Bytes data = sample_text(150000, 7);
    Bytes noise = random_bytes(20000, 8);
    data.insert(data.begin() + 70000, noise.begin(), noise.end());
    std::vector<std::pair<int, int>> settings;
    // Levels 0 to 9 with the default strategy, then each other zlib strategy at level 6.
    for (int level = 0; level <= 9; level++) settings.push_back({level, Z_DEFAULT_STRATEGY});
    for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) settings.push_back({6, strategy});
    for (auto [level, strategy] : settings) {
        SCOPED_TRACE("level " + std::to_string(level) + " strategy " + std::to_string(strategy));
        for (int method : FRAMINGS) {
            Bytes back;
            ASSERT_EQ(ours_decompress(method, z_compress(data, wbits_of(method), level, strategy), back),
                      deflate::OK);
            EXPECT_TRUE(back == data);
        }
    }
}

TEST(Deflate, InteroperatesWithTheGzipCommand) {
    Bytes data = sample_text(100000, 9);
    TempFile plain(data);
    for (int level = 1; level <= 9; level++) {
        // The command stores the file's name in the header.
        TempFile packed(bytes_of(run("gzip -" + std::to_string(level) + " -c " + plain.path)));
        Bytes member = packed.read(), back;
        // Flag bit 8 is FNAME, so the header carries a name field that our decoder has to skip.
        ASSERT_TRUE(member.size() > 3 && (member[3] & 8)) << "no file name in the header";
        ASSERT_EQ(ours_decompress(deflate::GZIP, member, back), deflate::OK) << level;
        EXPECT_TRUE(back == data);
    }
    TempFile ours(ours_compress(deflate::GZIP, data));
    // The other direction: the gzip command decodes our member from standard input.
    EXPECT_TRUE(bytes_of(run("gzip -dc < " + ours.path)) == data);
}

TEST(Deflate, GzipHeaderFieldsAreSkippedAndTheHeaderCrcChecked) {
    Bytes data = bytes_of("header fields");
    Bytes plain = ours_compress(deflate::GZIP, data);
    // Keeps only the 10-byte fixed header of our member and sets all four optional-field flags.
    Bytes member(plain.begin(), plain.begin() + 10);
    member[3] = 2 | 4 | 8 | 16;  // FHCRC FEXTRA FNAME FCOMMENT
    // FEXTRA with a little-endian length of 5 and the bytes "abcde", then the zero-terminated name
    // "name" and comment "note".
    Bytes fields = {5, 0, 'a', 'b', 'c', 'd', 'e', 'n', 'a', 'm', 'e', 0, 'n', 'o', 't', 'e', 0};
    member.insert(member.end(), fields.begin(), fields.end());
    // The header CRC is the low 16 bits of the CRC-32 over every header byte before it, stored
    // little-endian.
    uint32_t crc = uint32_t(crc32(0, member.data(), uInt(member.size())));
    member.push_back(uint8_t(crc));
    member.push_back(uint8_t(crc >> 8));
    // Appends the body and trailer that followed the original 10-byte header.
    member.insert(member.end(), plain.begin() + 10, plain.end());
    Bytes back;
    ASSERT_EQ(ours_decompress(deflate::GZIP, member, back), deflate::OK);
    EXPECT_TRUE(back == data);
    // zlib accepting the member shows it is well formed, so the refusals below come from the
    // damage alone.
    ASSERT_TRUE(z_decompress(member, GZIP_BITS, back));  // the member is well made

    Bytes bad_crc = member;
    // Offset 10 + 17 is the first byte of the header CRC.
    bad_crc[10 + fields.size()] ^= 1;
    EXPECT_EQ(ours_decompress(deflate::GZIP, bad_crc, back), deflate::BAD_DATA);
    Bytes reserved_flag = plain;
    // 0x20 is a reserved flag bit.
    reserved_flag[3] = 0x20;
    EXPECT_EQ(ours_decompress(deflate::GZIP, reserved_flag, back), deflate::BAD_DATA);
    Bytes name_to_end = plain;
    name_to_end[3] = 8;
    // Sets FNAME but fills every byte after the header with 'n', so the name never ends.
    std::fill(name_to_end.begin() + 10, name_to_end.end(), 'n');
    EXPECT_EQ(ours_decompress(deflate::GZIP, name_to_end, back), deflate::BAD_DATA);
    Bytes long_extra = plain;
    long_extra[3] = 4;
    // The extra length claims every byte after its own two-byte field, which leaves no body or
    // trailer. Only the low byte is set, which is enough because this member is short.
    long_extra[10] = uint8_t(plain.size() - 12);
    long_extra[11] = 0;
    EXPECT_EQ(ours_decompress(deflate::GZIP, long_extra, back), deflate::BAD_DATA);
}

TEST(Deflate, MalformedRawStreams) {
    // Fixed-code helpers: a literal/length symbol and a 5-bit distance code.
    auto fixed = [](BitStream& s, uint32_t sym) {
        if (sym < 144)
            s.code(0x30 + sym, 8);
        else if (sym < 256)
            s.code(0x190 + sym - 144, 9);
        else if (sym < 280)
            s.code(sym - 256, 7);
        else
            s.code(0xC0 + sym - 280, 8);
    };
    struct Case {
        const char* name;
        Bytes stream;
        int32_t status;
    };
    std::vector<Case> cases;
    // 0x07 gives BFINAL 1 and a BTYPE of 3 (bits 11).
    cases.push_back({"block type 3", {0x07, 0, 0}, deflate::BAD_BLOCK_TYPE});
    {
        BitStream s;
        // BFINAL 1, then BTYPE 1 (fixed codes).
        s.bits(1, 1).bits(1, 2);
        fixed(s, 257);  // length 3
        s.code(0, 5);   // distance 1, before anything was written
        fixed(s, 256);
        cases.push_back({"distance before the start", s.done(), deflate::BAD_DISTANCE});
    }
    // 0x01 is a final stored block; LEN is 10 and NLEN is 0xFFF5, its complement, but only 2 data
    // bytes follow.
    cases.push_back({"stored block longer than the input", {0x01, 10, 0, 0xF5, 0xFF, 'a', 'b'}, deflate::STORED_TOO_LONG});
    // 286 and 287 have fixed codes but stand for no length.
    for (uint32_t sym : {286u, 287u}) {
        BitStream s;
        s.bits(1, 1).bits(1, 2);
        fixed(s, 'a');
        fixed(s, sym);
        s.code(0, 5);
        fixed(s, 256);
        cases.push_back({"literal/length symbol 286-287", s.done(), deflate::BAD_DATA});
    }
    // Distance codes 30 and 31 fit in 5 bits but stand for no distance.
    for (uint32_t dist : {30u, 31u}) {
        BitStream s;
        s.bits(1, 1).bits(1, 2);
        fixed(s, 'a');
        fixed(s, 257);
        s.code(dist, 5);
        fixed(s, 256);
        cases.push_back({"distance symbol 30-31", s.done(), deflate::BAD_DATA});
    }
    {
        // Code-length code: symbols 0 and 16, one bit each (0 -> code 0, 16 -> 1).
        BitStream s;
        // A dynamic block with HLIT 0 (257 codes), HDIST 0 (1 code) and HCLEN 0, so four
        // code-length lengths follow, in the order 16, 17, 18, 0.
        s.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4);
        s.bits(1, 3).bits(0, 3).bits(0, 3).bits(1, 3);  // lengths of 16 17 18 0
        // Symbol 16 repeats the previous length, with 2 extra bits (0 means 3 repeats), but no
        // length has been read yet.
        s.code(1, 1).bits(0, 2);                        // 16 with nothing before it
        cases.push_back({"repeat as the first length", s.done(), deflate::BAD_DATA});
    }
    {
        // Symbols 0 and 18: two runs of 138 zeros overrun 257 + 1 lengths.
        BitStream s;
        s.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4);
        // Lengths 0, 0, 1, 1 for 16, 17, 18, 0: symbols 0 and 18 get one bit each, and 18 gets
        // code 1.
        s.bits(0, 3).bits(0, 3).bits(1, 3).bits(1, 3);
        // Each 18 with extra bits 127 means 11 + 127 = 138 zeros, so 276 lengths are given where
        // only 258 are wanted.
        s.code(1, 1).bits(127, 7).code(1, 1).bits(127, 7);
        cases.push_back({"repeat past the lengths", s.done(), deflate::BAD_DATA});
    }
    {
        // Three code-length symbols of one bit: an over-subscribed code.
        BitStream s;
        s.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4);
        // Three one-bit codes add up to more than a full code, since only two one-bit codes fit.
        s.bits(1, 3).bits(1, 3).bits(1, 3).bits(0, 3);
        // Padding, so the refusal cannot come from running out of input.
        s.bits(0, 32);
        cases.push_back({"over-subscribed code", s.done(), deflate::BAD_DATA});
    }
    // A valid raw stream, cut by one byte below.
    Bytes whole = ours_compress(deflate::DEFLATE, sample_text(5000, 10));
    cases.push_back({"empty input", {}, deflate::BAD_DATA});
    cases.push_back({"truncated stream", Bytes(whole.begin(), whole.end() - 1), deflate::BAD_DATA});
    // 0x05 is a final dynamic block header with nothing after it.
    cases.push_back({"only a block header", {0x05}, deflate::BAD_DATA});
    for (const Case& c : cases) {
        // Each case runs twice, decoding into a 100000-byte area and measuring with a null output,
        // and the status must be the same both times.
        Bytes out(100000);
        int32_t size = int32_t(out.size());
        EXPECT_EQ(deflate::inflate_decompress(out.data(), &size, c.stream.data(), uint32_t(c.stream.size())),
                  c.status)
            << c.name;
        size = 0;
        EXPECT_EQ(deflate::inflate_decompress(nullptr, &size, c.stream.data(), uint32_t(c.stream.size())), c.status)
            << c.name << " (measuring)";
    }
}

TEST(Deflate, StoredLengthCheckIsNotComparedAndTrailingBytesAreIgnored) {
    // LEN 3 with NLEN 0x3412, which is not the complement of 3 (0xFFFC), then "abc" and two bytes
    // after the final block.
    Bytes stream = {0x01, 3, 0, 0x12, 0x34, 'a', 'b', 'c', 0xEE, 0xEE};
    Bytes out(16);
    int32_t size = int32_t(out.size());
    ASSERT_EQ(deflate::inflate_decompress(out.data(), &size, stream.data(), uint32_t(stream.size())), deflate::OK);
    EXPECT_EQ(std::string(out.begin(), out.begin() + size), "abc");
}

TEST(Deflate, MalformedFraming) {
    Bytes z = ours_compress(deflate::ZLIB, bytes_of("framing"));
    Bytes g = ours_compress(deflate::GZIP, bytes_of("framing"));
    // Takes a copy and changes one byte of it.
    auto with = [](Bytes b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    // A byte between the end of the stream and the trailer.
    auto padded = [](Bytes b, size_t trailer) {
        // The trailer is 4 bytes (Adler-32) for zlib and 8 (CRC-32 and size) for gzip.
        b.insert(b.end() - long(trailer), 0);
        return b;
    };
    struct Case {
        const char* name;
        int method;
        Bytes data;
    } cases[] = {
        {"zlib with a byte before the trailer", deflate::ZLIB, padded(z, 4)},
        {"gzip with a byte before the trailer", deflate::GZIP, padded(g, 8)},
        {"zlib under 6 bytes", deflate::ZLIB, {0x78, 0x01, 0x03, 0x00}},
        {"zlib with a preset dictionary", deflate::ZLIB, {0x78, 0x20, 0, 0, 0, 1, 0x03, 0x00, 0, 0, 0, 1}},
        {"zlib header check", deflate::ZLIB, with(z, 1, 0x02)},
        {"zlib method 7", deflate::ZLIB, with(z, 0, 0x77)},
        {"zlib window above 32K", deflate::ZLIB, with(z, 0, 0x88)},
        {"zlib Adler-32", deflate::ZLIB, with(z, z.size() - 1, z.back() ^ 1)},
        {"gzip under 18 bytes", deflate::GZIP, Bytes(g.begin(), g.begin() + 17)},
        {"gzip magic", deflate::GZIP, with(g, 1, 0x8C)},
        {"gzip method", deflate::GZIP, with(g, 2, 7)},
        {"gzip CRC-32", deflate::GZIP, with(g, g.size() - 8, g[g.size() - 8] ^ 1)},
        {"gzip size too small", deflate::GZIP, with(g, g.size() - 4, 6)},
        {"gzip size too large", deflate::GZIP, with(g, g.size() - 4, 8)},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(ours_decompress(c.method, c.data, out), deflate::BAD_DATA) << c.name;
    }
}

TEST(Deflate, GzipStatedSizeIsNotTrusted) {
    // The empty gzip member is 20 bytes: a 10-byte header, a 2-byte body and an 8-byte trailer.
    Bytes g = ours_compress(deflate::GZIP, {});
    ASSERT_EQ(g.size(), 20u);
    struct Case {
        uint32_t isize;
        int32_t status;
    } cases[] = {
        {0x80000000u, deflate::BAD_DATA},
        {0xFFFFFFFFu, deflate::BAD_DATA},
        {2 * 1032 + 1, deflate::BAD_DATA},  // more than two bytes can expand to
        {2 * 1032, deflate::TOO_SMALL},     // possible, so it is only measured
    };
    for (const Case& c : cases) {
        Bytes b = g;
        uint8_t* size_field = b.data() + b.size() - 4;  // the trailer's last word
        for (int i = 0; i < 4; i++) size_field[i] = uint8_t(c.isize >> (8 * i));
        int32_t size = 0;
        EXPECT_EQ(deflate::gzip_decompress(nullptr, &size, b.data(), uint32_t(b.size())), c.status) << c.isize;
        if (c.status == deflate::TOO_SMALL) {
            EXPECT_EQ(uint32_t(size), c.isize);
        }
    }
}

TEST(Deflate, SmallOutputAreasAreNeverOverrunAndReportTheSizeNeeded) {
    Bytes data = sample_text(20000, 11);
    for (int method : FRAMINGS) {
        Bytes packed = ours_compress(method, data);
        // Areas from 0 up to one byte short of the decoded size. Each must give TOO_SMALL and
        // report the full 20000 bytes.
        for (int32_t cap : {0, 1, 17, 5000, int32_t(data.size()) - 1}) {
            // Exactly `cap` bytes on the heap: ASan sees any write past them.
            std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(cap) + 1]);
            int32_t size = cap;
            // A zero-sized area is passed as a null pointer, which measures.
            EXPECT_EQ(deflate::decompress(method, cap ? out.get() : nullptr, &size, packed.data(),
                                          uint32_t(packed.size())),
                      deflate::TOO_SMALL);
            EXPECT_EQ(size, int32_t(data.size()));
        }
        // Compression areas from 18 bytes up to one short of the packed size must also report the
        // exact packed size.
        for (int32_t cap : {18, 100, int32_t(packed.size()) - 1}) {
            std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(cap)]);
            int32_t size = cap;
            EXPECT_EQ(deflate::compress(method, out.get(), &size, data.data(), uint32_t(data.size())),
                      deflate::TOO_SMALL);
            EXPECT_EQ(size, int32_t(packed.size()));
        }
    }
}

TEST(Deflate, IncompressibleDataComesOutStored) {
    Bytes data = random_bytes(200000, 12);
    Bytes packed = ours_compress(deflate::DEFLATE, data);
    // A stored block costs 5 bytes; blocks end every 16,384 symbols.
    EXPECT_LE(packed.size(), data.size() + 5 * (data.size() / 16384 + 1));
    // The low three bits are BFINAL 0 and BTYPE 00.
    EXPECT_EQ(packed[0] & 7, 0);  // the first block is stored and not final
}

TEST(Deflate, EveryTruncationAndBitFlipIsRefusedOrDecodesRight) {
    Bytes data = sample_text(600, 13);
    // Only the framings with checksums: a damaged raw stream could decode to other bytes with
    // nothing to catch it.
    for (int method : {deflate::ZLIB, deflate::GZIP}) {
        Bytes packed = ours_compress(method, data);
        auto check = [&](const Bytes& damaged) {
            Bytes out;
            int32_t st = ours_decompress(method, damaged, out);
            // A damaged member may decode only to the original bytes; any refusal must be a real
            // error, not a request for more room.
            if (st == deflate::OK) {
                EXPECT_TRUE(out == data);
            } else {
                EXPECT_NE(st, deflate::TOO_SMALL);
            }
        };
        // Every proper prefix, from empty to one byte short.
        for (size_t k = 0; k < packed.size(); k++) check(Bytes(packed.begin(), packed.begin() + k));
        for (size_t bit = 0; bit < packed.size() * 8; bit++) {
            Bytes b = packed;
            b[bit / 8] ^= uint8_t(1 << (bit % 8));
            check(b);
        }
    }
}

TEST(Deflate, RandomInputIsRefusedOrDecodesToTheSizeItReports) {
    // Bounded fuzzing: random bodies behind each framing and after valid
    // block headers. Decoding into 64 bytes agrees with measuring and then
    // decoding into the measured size: the same refusal, or the same size,
    // and the bytes that fit are the decoded ones.
    std::mt19937 rng(14);
    int decoded = 0;
    for (int round = 0; round < 3000; round++) {
        // Random length 1 to 300, with the seed taken from the generator.
        Bytes b = random_bytes(1 + rng() % 300, rng());
        // Clearing bits 1-2 and setting 4 makes BTYPE 2 (dynamic), and setting 2 makes BTYPE 1
        // (fixed); BFINAL stays random.
        if (round % 3 == 1) b[0] = uint8_t((b[0] & ~6) | 4);  // a dynamic block
        if (round % 3 == 2) b[0] = uint8_t((b[0] & ~6) | 2);  // a fixed block
        for (int method : FRAMINGS) {
            Bytes in = b;
            if (method == deflate::ZLIB) in.insert(in.begin(), {0x78, 0x01});
            // A minimal gzip header: magic, method 8, no flags, zero mtime, then the extra-flags
            // and OS bytes.
            if (method == deflate::GZIP) in.insert(in.begin(), {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3});
            SCOPED_TRACE(testing::Message() << "round " << round << " method " << method);
            Bytes small(64);
            int32_t size = 64;
            int32_t st = deflate::decompress(method, small.data(), &size, in.data(), uint32_t(in.size()));
            Bytes measured;
            int32_t measured_st = ours_decompress(method, in, measured);
            // The measured decode is the reference, and the 64-byte decode must agree with it.
            if (measured_st == deflate::OK) {
                // What decodes reports its decoded size, whether it fit or not.
                EXPECT_EQ(size_t(size), measured.size());
                EXPECT_LE(measured.size(), deflate::max_expansion(in.size()));
                if (measured.size() <= 64) {
                    ASSERT_EQ(st, deflate::OK);
                    EXPECT_TRUE(std::equal(measured.begin(), measured.end(), small.begin()));
                    decoded++;
                } else {
                    EXPECT_EQ(st, deflate::TOO_SMALL);
                }
            } else if (st != deflate::TOO_SMALL) {
                // A refusal is the same however the output is given; only a
                // gzip member's stated size may ask for room before its body is read.
                EXPECT_EQ(st, measured_st);
            } else if (method != deflate::GZIP) {
                ADD_FAILURE() << "asked for room for data that does not decode";
            }
        }
    }
    // Random bodies rarely decode; some do, so the size check ran.
    EXPECT_GT(decoded, 0);
}
