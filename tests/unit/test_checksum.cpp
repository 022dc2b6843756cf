// Checksums, digests and HMAC against zlib, the coreutils digest commands and
// python3's hmac.
#include <gtest/gtest.h>

#include "io/checksum.h"
#include "tests/unit/codec_oracle.h"

using namespace vyx;
using namespace codec_test;

namespace {

// DIGESTS and DIGEST_NAMES are parallel arrays: entry i pairs a digest id with a name. That name
// plus "sum" is the coreutils command, and it is also the algorithm at position i in the Python
// script's list. The loops below hard-code the count 5.
const int DIGESTS[] = {checksum::ID_MD5, checksum::ID_SHA1, checksum::ID_SHA256, checksum::ID_SHA384,
                       checksum::ID_SHA512};
const char* const DIGEST_NAMES[] = {"md5", "sha1", "sha256", "sha384", "sha512"};

// A failed ASSERT in SetUp skips the test body, so no digest test runs without crypto_acquire
// succeeding.
struct Digest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(checksum::crypto_acquire()); }
};

// Fills a MAX_DIGEST buffer but hexes only hash_size(id) bytes. A failed digest is recorded by
// EXPECT_TRUE, yet the hex is still returned, so the caller's comparison fails as well.
std::string digest_hex(int id, const Bytes& data) {
    uint8_t out[checksum::MAX_DIGEST];
    EXPECT_TRUE(checksum::digest(id, data.data(), data.size(), out));
    return hex(out, checksum::hash_size(id));
}

// The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values, which
// is undefined behaviour.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Worked values for "a": Adler's sums are both 1+0x61=0x62, giving 0x00620062. The Internet sum
// pads 'a' to 0x6100, whose complement is 0x9EFF. For "abc", 0x6162+0x6300=0xC462 complements to
// 0x3B9D.
TEST(Checksum, KnownValues) {
    struct Case {
        const char* text;
        uint32_t crc, adler;
        uint16_t tcp;
    } cases[] = {
        {"", 0, 1, 0xFFFF},
        {"a", 0xE8B7BE43, 0x00620062, 0x9EFF},
        {"abc", 0x352441C2, 0x024D0127, 0x3B9D},  // the odd last byte is a high byte
        {"abcd", 0xED82CD11, 0x03D8018B, 0x3B39},
    };
    for (const Case& c : cases) {
        Bytes b = bytes_of(c.text);
        EXPECT_EQ(checksum::crc32(b.data(), b.size()), c.crc) << c.text;
        EXPECT_EQ(checksum::adler32(b.data(), b.size()), c.adler) << c.text;
        // tcp_sum starts from the given running sum, 0 here, and tcp_fold turns it into the final
        // 16-bit value, so the pair must equal the complemented checksum.
        EXPECT_EQ(checksum::tcp_fold(checksum::tcp_sum(b.data(), b.size(), 0)), c.tcp) << c.text;
    }
}

TEST(Checksum, CrcAndAdlerEqualZlibOnEveryLengthAndInPieces) {
    Bytes data = random_bytes(20000, 1);
    // Adler-32's worst case for deferred reduction: every byte 255.
    Bytes ones(20000, 0xFF);
    for (const Bytes* d : {&data, &ones}) {
        // Lengths 7 to 17 straddle 8- and 16-byte steps. 5551 to 5553 straddle 5552, the longest
        // run zlib's Adler-32 sums before reducing modulo 65521.
        for (size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 5551u, 5552u, 5553u, 20000u}) {
            // zlib starts CRC-32 from 0 and Adler-32 from 1, so these calls give the plain
            // whole-buffer values.
            EXPECT_EQ(checksum::crc32(d->data(), n), uint32_t(::crc32(0, d->data(), uInt(n)))) << n;
            EXPECT_EQ(checksum::adler32(d->data(), n), uint32_t(::adler32(1, d->data(), uInt(n)))) << n;
        }
        // Passing the first part's result as the third argument must resume the checksum, so the
        // split and the whole-buffer values agree.
        uint32_t crc = checksum::crc32(d->data(), 12345);
        EXPECT_EQ(checksum::crc32(d->data() + 12345, d->size() - 12345, crc), checksum::crc32(d->data(), d->size()));
        uint32_t adler = checksum::adler32(d->data(), 777);
        EXPECT_EQ(checksum::adler32(d->data() + 777, d->size() - 777, adler),
                  checksum::adler32(d->data(), d->size()));
    }
}

TEST(Checksum, InternetChecksumEqualsAnRfc1071Model) {
    // The model: 16-bit big-endian words, a last odd byte zero-padded on the
    // right, end-around carry, complement.
    const char* model =
        "import sys\n"
        "for line in sys.stdin:\n"
        "    b = bytes.fromhex(line.strip())\n"
        "    if len(b) % 2: b += b'\\0'\n"
        "    s = sum((b[i] << 8) | b[i + 1] for i in range(0, len(b), 2))\n"
        "    while s >> 16: s = (s & 0xFFFF) + (s >> 16)\n"
        "    print(~s & 0xFFFF)\n";
    TempFile script(bytes_of(model));
    std::string lines;
    std::vector<Bytes> inputs;
    // Seeding with i keeps the inputs reproducible. For i=9, 333 mod 301 is 32, plus 1 gives 33
    // bytes, an odd length that exercises the padded last byte.
    for (uint32_t i = 0; i < 40; i++) inputs.push_back(random_bytes(i * 37 % 301 + i % 2, i));
    // An odd length of all-0xFF bytes pushes the sum past 16 bits many times.
    inputs.push_back(Bytes(70001, 0xFF));  // many carries
    for (const Bytes& b : inputs) lines += hex(b) + "\n";
    TempFile input(bytes_of(lines));
    // The script prints one decimal per input line, in order, and the loop below reads them back
    // in the same order.
    std::string out = run("python3 " + script.path + " < " + input.path);
    std::istringstream expected(out);
    for (const Bytes& b : inputs) {
        unsigned v = 0;
        ASSERT_TRUE(expected >> v);
        EXPECT_EQ(checksum::tcp_fold(checksum::tcp_sum(b.data(), b.size(), 0)), v) << b.size();
    }
}

TEST_F(Digest, DigestsEqualTheDigestCommands) {
    std::vector<Bytes> inputs = {{}, bytes_of("abc"), random_bytes(1 << 20, 2)};
    for (const Bytes& data : inputs) {
        TempFile f(data);
        for (int i = 0; i < 5; i++) {
            // The command's first space-separated token is the hex digest. Our hex is lowercased
            // before comparing.
            std::string line = run(std::string(DIGEST_NAMES[i]) + "sum " + f.path);
            EXPECT_EQ(lower(digest_hex(DIGESTS[i], data)), line.substr(0, line.find(' ')))
                << DIGEST_NAMES[i] << " of " << data.size() << " bytes";
        }
    }
    // The uppercase literal shows that hex() emits uppercase digits unless lower() is applied.
    EXPECT_EQ(digest_hex(checksum::ID_MD5, bytes_of("abc")), "900150983CD24FB0D6963F7D28E17F72");
}

TEST_F(Digest, HmacEqualsPython) {
    Bytes data = bytes_of("The quick brown fox jumps over the lazy dog");
    std::vector<Bytes> keys;
    // Key lengths straddle 64 and 128, the HMAC block sizes of the SHA-256 and SHA-512 families.
    // Longer keys are hashed first by HMAC's definition.
    for (size_t n : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u}) keys.push_back(random_bytes(n, uint32_t(n) + 100));
    keys.push_back(bytes_of("cl\xC3\xA9 \xE2\x82\xAC"));  // a non-ASCII text key counts by its UTF-8 bytes
    std::string lines;
    for (const Bytes& k : keys) lines += hex(k) + "\n";
    TempFile input(bytes_of(lines));
    const char* script =
        "import hmac, sys\n"
        "data = b'The quick brown fox jumps over the lazy dog'\n"
        "for line in sys.stdin:\n"
        "    k = bytes.fromhex(line.strip())\n"
        "    print(' '.join(hmac.new(k, data, a).hexdigest() for a in ['md5','sha1','sha256','sha384','sha512']))\n";
    TempFile code(bytes_of(script));
    std::istringstream expected(run("python3 " + code.path + " < " + input.path));
    for (const Bytes& k : keys) {
        for (int i = 0; i < 5; i++) {
            std::string want;
            ASSERT_TRUE(expected >> want);
            uint8_t out[checksum::MAX_DIGEST];
            // In two pieces, as a file is read.
            checksum::Digester d(DIGESTS[i], k.data(), k.size(), true);
            ASSERT_TRUE(d.update(data.data(), data.size() / 2));
            ASSERT_TRUE(d.update(data.data() + data.size() / 2, data.size() - data.size() / 2));
            ASSERT_TRUE(d.finish(out));
            EXPECT_EQ(lower(hex(out, checksum::hash_size(DIGESTS[i]))), want)
                << DIGEST_NAMES[i] << " key of " << k.size() << " bytes";
        }
    }
}

TEST(Checksum, DigestsFailCleanlyForNonDigestIds) {
    uint8_t out[checksum::MAX_DIGEST];
    // None of these ids is a digest. Each must fail in digest, in a keyed Digester, and report
    // size 0.
    for (int id : {int(checksum::ID_TCP), int(checksum::ID_CRC32), 7, -1}) {
        EXPECT_FALSE(checksum::digest(id, out, 0, out)) << id;
        checksum::Digester keyed(id, out, 0, true);
        // Because of the short-circuit, finish runs only after update has already failed.
        EXPECT_FALSE(keyed.update(out, 1) || keyed.finish(out)) << id;
        EXPECT_EQ(checksum::hash_size(id), 0u);
    }
}

