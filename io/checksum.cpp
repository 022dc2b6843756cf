/*
 * Computes CRC-32 with slice-by-eight tables built on first use, Adler-32 with modular reduction
 * once per run of bytes, and the internet checksum as a running sum folded at the end. It also
 * maps method words to algorithm ids, digest sizes and HMAC block sizes. Digests and HMAC go
 * through libcrypto, which is loaded when the first Digester is built; crypto_acquire then tries
 * every digest once, so one failure leaves every later Digester not ok. A Digester's ok_ flag
 * carries across calls, and update and finish do nothing once it is false.
 */
#include "io/checksum.h"

#include <cstring>
#include <openssl/evp.h>

#include "datatypes/symbol.h"
#include "runtime/bytes.h"
#include "runtime/platform/libraries.h"

namespace vyx::checksum {

// CRC-32 ------------------------------------------------------------------------------

namespace {

// Eight tables for slicing by eight bytes: table 0 is the plain byte table,
// table k advances a byte k more positions through zeros.
struct CrcTables {
    uint32_t t[8][256];
    CrcTables() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            // Eight shift steps, each xoring in the polynomial when the bit shifted out is 1, give
            // the remainder of the single byte i.
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        // Table k's entry is table k-1's entry pushed through one more zero byte: its low byte is
        // looked up in table 0 and the rest is shifted down eight bits.
        for (uint32_t i = 0; i < 256; i++)
            for (int k = 1; k < 8; k++) t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
    }
};

const CrcTables& crc_tables() {
    // A function-local static, so its initialization runs once, on the first call.
    static const CrcTables tables;  // built on first use
    return tables;
}

}  // namespace

uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc) {
    const auto& t = crc_tables().t;
    // The inversion on entry undoes the final inversion of an earlier result, so a crc can be
    // continued; with crc 0 the register starts at all ones.
    uint32_t c = ~crc;
    while (n >= 8) {
        // The register is xored into the first four little-endian bytes, so all eight bytes are
        // looked up without it, each in the table that advances it past the bytes that follow it
        // (7 down to 0).
        uint32_t a = load_le32(p) ^ c, b = load_le32(p + 4);
        c = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][b & 0xFF] ^
            t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

// Adler-32 -----------------------------------------------------------------------------

uint32_t adler32(const uint8_t* p, size_t n, uint32_t adler) {
    constexpr uint32_t MOD = 65521;
    // The most bytes whose sums cannot overflow 32 bits before reducing.
    constexpr size_t RUN = 5552;
    // The two sums sit in the low and high halves, so the default 1 starts a at 1 and b at 0.
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (n > 0) {
        // With 100000 bytes, this runs 18 runs of 5552 and a final run of 64, reducing after each.
        size_t k = n < RUN ? n : RUN;
        n -= k;
        while (k >= 16) {
            for (int i = 0; i < 16; i++) {
                a += p[i];
                b += a;
            }
            p += 16;
            k -= 16;
        }
        while (k--) {
            a += *p++;
            b += a;
        }
        a %= MOD;
        b %= MOD;
    }
    return b << 16 | a;
}

// Internet checksum --------------------------------------------------------------------

uint64_t tcp_sum(const uint8_t* p, size_t n, uint64_t sum) {
    size_t i = 0;
    // Each byte pair adds as one big-endian word: 0x12 0x34 adds 0x1234. The 64-bit sum keeps the
    // carries until tcp_fold.
    for (; i + 1 < n; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (i < n) sum += uint32_t(p[i]) << 8;
    return sum;
}

uint16_t tcp_fold(uint64_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}


// Method words -------------------------------------------------------------------------

namespace {
// Indexed by Method and zero until init_checksum_words runs; method_of skips zero entries.
int32_t method_symbols[METHOD_COUNT];
const char* const METHOD_NAMES[METHOD_COUNT] = {"tcp",     "md5",    "sha1",   "crc32", "adler32",
                                                "sha256", "sha384", "sha512", "hash"};
}  // namespace

void init_checksum_words() {
    for (int m = 0; m < METHOD_COUNT; m++) method_symbols[m] = symbol::make(METHOD_NAMES[m]);
}

void carry_checksum_words(Carried& state) { state(method_symbols); }

int method_of(int32_t sym) {
    // Both sides are resolved to their canonical symbol, so a word in another letter case still
    // matches.
    int32_t canon = symbol::resolve(sym);
    for (int m = 0; m < METHOD_COUNT; m++)
        if (method_symbols[m] && symbol::resolve(method_symbols[m]) == canon) return m;
    return -1;
}

// adler32 and hash have no id here and answer -1.
int method_id(int method) {
    switch (method) {
    case M_TCP: return ID_TCP;
    case M_CRC32: return ID_CRC32;
    case M_MD5: return ID_MD5;
    case M_SHA1: return ID_SHA1;
    case M_SHA256: return ID_SHA256;
    case M_SHA384: return ID_SHA384;
    case M_SHA512: return ID_SHA512;
    default: return -1;
    }
}

uint32_t hash_size(int id) {
    switch (id) {
    case ID_MD5: return 16;
    case ID_SHA1: return 20;
    case ID_SHA256: return 32;
    case ID_SHA384: return 48;
    case ID_SHA512: return 64;
    default: return 0;
    }
}

uint32_t hmac_block_size(int id) {
    if (id == ID_SHA384 || id == ID_SHA512) return 128;
    return hash_size(id) ? 64 : 0;
}

// Digests and HMAC ---------------------------------------------------------------------

namespace {

// libcrypto, loaded at the first digest: loading and relocating it at every
// start-up cost a start more than the rest of its work.
#define VYX_CRYPTO_FUNCTIONS(X) X(EVP_md5) X(EVP_sha1) X(EVP_sha256) X(EVP_sha384) X(EVP_sha512) \
    X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex)
VYX_LIBRARY(CryptoApi, "libcrypto.so.3", VYX_CRYPTO_FUNCTIONS)
const CryptoApi* crypto = nullptr;

// Whether libcrypto loaded and answered with every digest, checked at the
// first use.
bool crypto_checked = false;
// crypto_checked is set before the load, so a failed load is never tried again.
bool crypto_ok = false;

const EVP_MD* md_of(int id) {
    switch (id) {
    case ID_MD5: return crypto->EVP_md5();
    case ID_SHA1: return crypto->EVP_sha1();
    case ID_SHA256: return crypto->EVP_sha256();
    case ID_SHA384: return crypto->EVP_sha384();
    case ID_SHA512: return crypto->EVP_sha512();
    default: return nullptr;
    }
}

}  // namespace

Digester::Digester(int id, const uint8_t* key, size_t key_length, bool keyed) : id_(id), keyed_(keyed) {
    // crypto_acquire builds Digesters itself, but crypto_checked is already true by then, so they
    // do not call it again.
    if (!crypto_checked) crypto_acquire();
    const EVP_MD* md = crypto_ok ? md_of(id) : nullptr;
    uint32_t block = hmac_block_size(id);
    // With no digest, or a key but no block size, ok_ stays false, so update and finish answer
    // false.
    if (!md || (keyed && !block)) return;
    ctx_ = crypto->EVP_MD_CTX_new();
    ok_ = ctx_ && crypto->EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), md, nullptr) == 1;
    if (!ok_ || !keyed) return;
    // HMAC: the key (hashed first when longer than a block) padded to a
    // block, xor 0x36 before the data, xor 0x5C before the inner digest.
    uint8_t hashed_key[MAX_DIGEST];
    // A key longer than the block becomes its digest; a 100-byte key for sha256 (block 64) becomes
    // 32 bytes.
    if (key_length > block) {
        if (!digest(id, key, key_length, hashed_key)) {
            ok_ = false;
            return;
        }
        key = hashed_key;
        key_length = hash_size(id);
    }
    // 128 bytes holds the largest block; only the first `block` bytes are used.
    uint8_t inner_pad[128] = {};
    std::memset(outer_pad_, 0, sizeof outer_pad_);
    if (key_length) {
        std::memcpy(inner_pad, key, key_length);
        std::memcpy(outer_pad_, key, key_length);
    }
    for (uint32_t i = 0; i < block; i++) {
        inner_pad[i] ^= 0x36;
        outer_pad_[i] ^= 0x5C;
    }
    // The inner pad goes in first, so the caller's updates follow it.
    update(inner_pad, block);
}

Digester::~Digester() {
    if (ctx_) crypto->EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

bool Digester::update(const uint8_t* bytes, size_t length) {
    if (ok_ && length) ok_ = crypto->EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes, length) == 1;
    return ok_;
}

bool Digester::finish(uint8_t* out) {
    if (!ok_) return false;
    unsigned int written = 0;
    uint8_t result[EVP_MAX_MD_SIZE];
    // A result of the wrong length counts as a failure.
    ok_ = crypto->EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), result, &written) == 1 &&
          written == hash_size(id_);
    if (!ok_) return false;
    if (!keyed_) {
        std::memcpy(out, result, written);
        return true;
    }
    // The outer hash is a fresh unkeyed digest over the outer pad, then the inner result.
    Digester outer(id_, nullptr, 0, false);
    outer.update(outer_pad_, hmac_block_size(id_));
    outer.update(result, written);
    return ok_ = outer.finish(out);
}

bool digest(int id, const uint8_t* bytes, size_t length, uint8_t* out) {
    Digester d(id, nullptr, 0, false);
    d.update(bytes, length);
    return d.finish(out);
}

bool crypto_acquire() {
    crypto_checked = true;
    crypto = load_CryptoApi();
    crypto_ok = crypto != nullptr;
    if (!crypto_ok) return false;
    uint8_t out[MAX_DIGEST];
    // One failing digest marks all of them unusable.
    for (int id = ID_MD5; id <= ID_SHA512; id++)
        if (!digest(id, reinterpret_cast<const uint8_t*>("abc"), 3, out)) crypto_ok = false;
    return crypto_ok;
}

}  // namespace vyx::checksum
