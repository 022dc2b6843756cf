#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datatypes/string.h"
#include "runtime/raise.h"
#include "runtime/unicode.h"
#include "runtime_fixture.h"

using namespace vyx;

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back(uint8_t(b));
    return v;
}

std::vector<uint32_t> chars_of(Node n) {
    SeriesBuffer* b = node_buffer(n);
    std::vector<uint32_t> out;
    for (uint32_t i = b->offset / b->unit(); i < b->tail / b->unit(); i++) out.push_back(string::char_at(b, i));
    return out;
}

Node load(const std::vector<uint8_t>& v, int32_t* unconsumed = nullptr, bool crlf = false) {
    return unicode::load_utf8_string(v.data(), uint32_t(v.size()), 0, unconsumed, crlf);
}

// A string value of the given unit holding the code points.
Cell make_string(std::initializer_list<uint32_t> cps, uint32_t unit) {
    Cell c;
    string::make_at(&c, uint32_t(cps.size()), unit);
    for (uint32_t cp : cps) unicode::append_char(c.data2, cp);
    return c;
}

int code(err::Id id) { return id.category * 1000 + id.entry; }

// The error an action raises, as a comparable code; 0 when it raises none.
int error_of(auto&& fn) {
    try {
        fn();
    } catch (const VyxError& e) {
        return code(e.id);
    }
    return 0;
}

}  // namespace

// The load picks the narrowest unit. In the mode for text from the system
// (`system` cases) the three-byte forms of surrogates are characters of their
// own (the stand-ins of stray bytes, or a lone surrogate a string held), which
// the plain load refuses, and a leading U+FEFF is part of a name, not a BOM.
TEST_F(RuntimeTest, Utf8LoadPicksNarrowestUnit) {
    struct Case {
        std::vector<uint8_t> in;
        bool system;
        uint32_t unit;
        std::vector<uint32_t> chars;
    } cases[] = {
        {bytes({0xC3, 0xA9}), false, 1, {0xE9}},
        {bytes({0xE2, 0x82, 0xAC}), false, 2, {0x20AC}},
        {bytes({0xF0, 0x9F, 0x98, 0x80}), false, 4, {0x1F600}},
        {bytes({0xEF, 0xBB, 0xBF}), false, 1, {}},
        {bytes({'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 'b', 0xF0, 0x9F, 0x98, 0x80}), false, 4, {'a', 0xE9, 0x20AC, 'b', 0x1F600}},
        {bytes({'c', 'a', 'f', 0xED, 0xB3, 0xA9}), true, 2, {'c', 'a', 'f', 0xDCE9}},
        {bytes({0xED, 0xB2, 0x80, 0xED, 0xB3, 0xBF}), true, 2, {0xDC80, 0xDCFF}},
        {bytes({0xED, 0xA0, 0x80, 0xF0, 0x9F, 0x98, 0x80}), true, 4, {0xD800, 0x1F600}},
        {bytes({0xEF, 0xBB, 0xBF, 'a'}), true, 2, {0xFEFF, 'a'}},
        {bytes({0xC3, 0xA9}), true, 1, {0xE9}},
    };
    for (auto& c : cases) {
        Node n = c.system ? unicode::load_utf8_with_surrogates(c.in.data(), uint32_t(c.in.size())) : load(c.in);
        EXPECT_EQ(node_buffer(n)->unit(), c.unit);
        EXPECT_EQ(chars_of(n), c.chars);
    }
    auto stand_in = bytes({0xED, 0xB3, 0xA9});
    EXPECT_NE(error_of([&] { load(stand_in); }), 0);
}

TEST_F(RuntimeTest, Utf8TruncatedTailIsReportedNeverDropped) {
    auto in = bytes({'a', 0xE2, 0x82});
    int32_t left = -1;
    Node n = load(in, &left);
    EXPECT_EQ(left, 2);
    EXPECT_EQ(chars_of(n), std::vector<uint32_t>{'a'});
    // With nobody to report to, the cut-off tail is an error.
    EXPECT_EQ(error_of([&] { load(in); }), code(err::access_invalid_utf8));
    // A cut-off tail that is already ill-formed is an error either way.
    EXPECT_EQ(error_of([&] { load(bytes({'a', 0xE0, 0x80}), &left); }), code(err::access_invalid_utf8));
}

TEST_F(RuntimeTest, Utf8CheckedDecoderRefusesOverlongSurrogatesAndRange) {
    std::vector<uint8_t> bad[] = {
        bytes({0xC0, 0x80}), bytes({0xE0, 0x80, 0xAF}), bytes({0xED, 0xA0, 0x80}), bytes({0xED, 0xB2, 0x80}),
        bytes({0xF4, 0x90, 0x80, 0x80}), bytes({0xF8, 0x88, 0x80, 0x80}), bytes({0x80}), bytes({0xE2, 0x41, 0x41}),
    };
    for (auto& in : bad) {
        try {
            load(in);
            ADD_FAILURE() << "accepted ill-formed input starting " << int(in[0]);
        } catch (const VyxError& e) {
            EXPECT_EQ(code(e.id), code(err::access_invalid_utf8));
            // The argument is a binary! of the bytes at the failing position (at most 4).
            ASSERT_EQ(type_of(&e.args[0]), TYPE_BINARY);
            SeriesBuffer* b = node_buffer(e.args[0].data2);
            EXPECT_EQ(b->tail - b->offset, std::min<size_t>(in.size(), 4));
            EXPECT_EQ(b->head()[0], in[0]);
        }
    }
}

TEST_F(RuntimeTest, Utf8CrLfFolding) {
    Node n = load(bytes({'a', '\r', '\n', 'b', '\r', 'c', '\r'}), nullptr, true);
    EXPECT_EQ(chars_of(n), (std::vector<uint32_t>{'a', '\n', 'b', '\n', 'c', '\n'}));
}

TEST_F(RuntimeTest, Utf8LoadAppendsToTargetAndWidensInPlace) {
    Cell s;
    string::make_at(&s, 2, 1);
    unicode::append_char(s.data2, 'x');
    auto in = bytes({'y', 0xF0, 0x9F, 0x98, 0x80, 'z'});
    unicode::load_utf8_into_value(in.data(), uint32_t(in.size()), &s, nullptr);
    EXPECT_EQ(node_buffer(s.data2)->unit(), 4u);
    EXPECT_EQ(chars_of(s.data2), (std::vector<uint32_t>{'x', 'y', 0x1F600, 'z'}));
}

TEST(Unicode, FastDecoderStaysInBounds) {
    int32_t cp;
    // Ill-formed lead: one byte; bad continuation: used up with the sequence.
    uint8_t a[] = {0xC0, 0x80};
    EXPECT_EQ(unicode::fast_decode_utf8_char(a, a + 2, cp), a + 1);
    EXPECT_EQ(cp, -1);
    uint8_t b[] = {0xE2, 0x41};
    EXPECT_EQ(unicode::fast_decode_utf8_char(b, b + 2, cp), b + 2);
    EXPECT_EQ(cp, -1);
    // A sequence cut off by the end: the decoder stops at the bound. The heap
    // copy makes AddressSanitizer catch a read past it.
    auto* cut = static_cast<uint8_t*>(std::malloc(2));
    cut[0] = 0xF0;
    cut[1] = 0x9F;
    EXPECT_EQ(unicode::fast_decode_utf8_char(cut, cut + 2, cp), cut + 2);
    EXPECT_EQ(cp, -1);
    std::free(cut);
    uint8_t ok[] = {0xF0, 0x9F, 0x98, 0x80, 'a'};
    EXPECT_EQ(unicode::fast_decode_utf8_char(ok, ok + 5, cp), ok + 4);
    EXPECT_EQ(cp, 0x1F600);
    EXPECT_EQ(unicode::count_utf8_chars(ok, ok + 5), 2u);
    EXPECT_EQ(unicode::skip_utf8_chars(ok, ok + 5, 1), ok + 4);
    EXPECT_EQ(unicode::skip_utf8_chars(ok, ok + 5, 9), ok + 5);
    EXPECT_EQ(unicode::count_utf8_chars(ok, ok + 3), 1u);
    EXPECT_EQ(unicode::utf8_lead_length(0xF0), 4);
    EXPECT_EQ(unicode::utf8_lead_length(0xE2), 3);
    EXPECT_EQ(unicode::utf8_lead_length(0xC3), 2);
    EXPECT_EQ(unicode::utf8_lead_length(0x80), 0);
    EXPECT_EQ(unicode::utf8_lead_length('a'), 0);
}

// Names and outputs from outside are repaired, not refused: each byte that
// starts no valid sequence (overlong, surrogate, past U+10FFFF, cut short)
// becomes one U+FFFD, and ASCII runs around it come across unchanged.
TEST(Unicode, RepairReplacesEachBadByteAndKeepsTheRest) {
    const std::string bad = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain-name.txt", "plain-name.txt"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + bad + "b"},
        {"\xC0\xAF", bad + bad},                  // overlong '/'
        {"x\xED\xA0\x80y", "x" + bad + bad + bad + "y"},  // a surrogate
        {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // past U+10FFFF
        {"end\xE2\x82", "end" + bad + bad},           // cut short
    };
    for (const Case& c : cases)
        EXPECT_EQ(unicode::repair_utf8(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size()), c.out) << c.in;
}

// Names from the system keep their stray bytes as U+DC00 + byte, and
// system_bytes gives back exactly the bytes that came in; well-formed text
// goes both ways unchanged.
TEST(Unicode, SystemBytesComeBackUnchanged) {
    struct Case {
        std::string in, text;
    } cases[] = {
        {"", ""},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"caf\xE9", "caf\xED\xB3\xA9"},                                      // Latin-1
        {"\x80\xFF", "\xED\xB2\x80\xED\xB3\xBF"},                          // the ends of the range
        {"x\xED\xB3\xA9y", "x\xED\xB3\xAD\xED\xB2\xB3\xED\xB2\xA9y"},  // a surrogate's own bytes
        {"end\xE2\x82", "end\xED\xB3\xA2\xED\xB2\x82"},                    // cut short
    };
    for (const Case& c : cases) {
        std::string text = unicode::from_system_bytes(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size());
        EXPECT_EQ(text, c.text) << c.in;
        EXPECT_EQ(unicode::system_bytes(text), c.in) << c.in;
    }
}

TEST_F(RuntimeTest, Utf8EncodingAndItsBounds) {
    Cell s = make_string({'a', 0xE9, '\n', 0x20AC, 0x1F600}, 1);
    EXPECT_EQ(node_buffer(s.data2)->unit(), 4u);
    uint32_t n = 0;
    uint8_t* out = unicode::to_utf8_buffer(&s, n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "a\xC3\xA9\n\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(out[n], 0);
    Node scratch = s.data3;
    int32_t limit = 3;
    out = unicode::to_utf8_buffer_limited(&s, limit, true);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(limit)), "a\xC3\xA9\r\n");
    EXPECT_EQ(s.data3, scratch);  // the scratch buffer is reused

    // From the value's index; an index past the tail encodes nothing.
    Cell at = s;
    at.data1 = 3;
    uint8_t dest[32];
    EXPECT_EQ(unicode::encode_utf8_into(&at, dest, -1, true), 7u);
    at.data1 = 99;
    EXPECT_EQ(unicode::encode_utf8_into(&at, dest, -1, true), 0u);
    EXPECT_EQ(dest[0], 0);

    // The bounded encoder writes whole sequences only.
    Cell two = make_string({0xE9, 0x20AC}, 2);
    struct {
        uint32_t room;
        bool nul;
        uint32_t written;
    } bounded[] = {{2, false, 2}, {3, false, 2}, {5, false, 5}, {3, true, 2}, {1, true, 0}, {0, true, 0}};
    for (auto& c : bounded) {
        std::memset(dest, 0xAA, sizeof dest);
        EXPECT_EQ(unicode::encode_utf8_into_bounded(&two, dest, c.room, 0, c.nul), c.written) << c.room;
        if (c.nul && c.room) {
            EXPECT_EQ(dest[c.written], 0);
        }
        EXPECT_EQ(dest[c.room], 0xAA) << "wrote past the room " << c.room;
    }
    EXPECT_EQ(unicode::write_utf8_char_bounded(0x20AC, dest, 2), 0);

    Cell big = make_string({'a'}, 4);
    unicode::append_char(big.data2, 0x110000 - 1);
    reinterpret_cast<uint32_t*>(node_buffer(big.data2)->data())[1] = 0x110000;  // not a character
    EXPECT_EQ(error_of([&] { unicode::to_utf8_buffer(&big, n); }), code(err::script_invalid_char));
    EXPECT_EQ(error_of([&] { unicode::utf8_length_of(0x110000); }), code(err::script_invalid_char));
    EXPECT_EQ(unicode::utf8_length_of(0x10FFFF), 4);
    // A surrogate stored in a string encodes as three bytes like any BMP value.
    uint8_t sur[4];
    EXPECT_EQ(unicode::write_utf8_char(0xD800, sur), 3);
}

TEST_F(RuntimeTest, Utf16RoundTripAndErrors) {
    Cell s = make_string({'a', '\n', 0xE9, 0x10000, 0x10FFFF}, 1);
    int32_t units = -1;
    uint16_t* out = unicode::to_utf16_buffer(&s, units, true);
    ASSERT_NE(out, nullptr);
    std::vector<uint16_t> got(out, out + units);
    EXPECT_EQ(got, (std::vector<uint16_t>{'a', 13, 10, 0xE9, 0xD800, 0xDC00, 0xDBFF, 0xDFFF}));
    EXPECT_EQ(out[units], 0);

    struct Case {
        std::vector<uint16_t> in;
        bool cr;
        uint32_t unit;
        std::vector<uint32_t> chars;
    } cases[] = {
        {{'a', 'b'}, false, 1, {'a', 'b'}},
        {{'a', 13, 10}, true, 1, {'a', 10}},
        {{0x20AC}, false, 2, {0x20AC}},
        {{0xD800, 0xDC00, 'x'}, false, 4, {0x10000, 'x'}},
        {{0xDC00, 'x'}, false, 4, {0xDC00, 'x'}},  // a lone low surrogate stays itself
    };
    for (auto& c : cases) {
        Node n = unicode::load_utf16_string(reinterpret_cast<const uint8_t*>(c.in.data()), uint32_t(c.in.size()),
                                            nullptr, c.cr);
        EXPECT_EQ(node_buffer(n)->unit(), c.unit);
        EXPECT_EQ(chars_of(n), c.chars);
    }
    // A high surrogate without its partner is a catchable error, not an exit.
    for (auto in : {std::vector<uint16_t>{'a', 0xD800}, std::vector<uint16_t>{0xD83D, 'a'}}) {
        EXPECT_EQ(error_of([&] {
                      unicode::load_utf16_string(reinterpret_cast<const uint8_t*>(in.data()), uint32_t(in.size()),
                                                 nullptr, false);
                  }),
                  code(err::script_invalid_char));
    }
    uint16_t w[2];
    EXPECT_EQ(unicode::write_utf16_char(0x110000, w), 0);
}

TEST_F(RuntimeTest, WideningKeepsContentAndHead) {
    Cell s = make_string({'a', 'b', 'c'}, 1);
    node_buffer(s.data2)->offset = 1;  // head mid-buffer: element indexes must survive
    SeriesBuffer* b = unicode::widen_latin1_to_ucs2(s.data2);
    EXPECT_EQ(b->unit(), 2u);
    EXPECT_EQ(b->offset, 2u);
    EXPECT_EQ(chars_of(s.data2), (std::vector<uint32_t>{'b', 'c'}));
    b = unicode::widen_ucs2_to_ucs4(s.data2);
    EXPECT_EQ(chars_of(s.data2), (std::vector<uint32_t>{'b', 'c'}));
    Cell t = make_string({0xFF, 'z'}, 1);
    unicode::widen_latin1_to_ucs4(t.data2);
    EXPECT_EQ(chars_of(t.data2), (std::vector<uint32_t>{0xFF, 'z'}));
    unicode::poke_char(t.data2, 1, 0x10400);
    EXPECT_EQ(chars_of(t.data2), (std::vector<uint32_t>{0xFF, 0x10400}));
}

// python3's decoder is the judge: the checked loader accepts exactly what
// bytes.decode('utf-8') accepts and yields the same code points.
TEST_F(RuntimeTest, Utf8DifferentialAgainstPython) {
    const char* src = std::getenv("VYX_SOURCE_DIR");
    std::string dir = src ? src : ".";
    std::string cmd = "python3 " + dir + "/tests/text/gen_utf8_cases.py 100000 20261210 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) GTEST_SKIP() << "python3 not available";
    char line[4096];
    int cases = 0, failures = 0;
    std::vector<uint8_t> in;
    while (std::fgets(line, sizeof line, p)) {
        char* sp = std::strchr(line, ' ');
        if (!sp) continue;
        *sp = 0;
        std::string expect = sp + 1;
        while (!expect.empty() && (expect.back() == '\n' || expect.back() == '\r')) expect.pop_back();
        in.clear();
        if (line[0] != '-') {
            for (char* h = line; h[0] && h[1]; h += 2) in.push_back(uint8_t(std::strtoul(std::string(h, 2).c_str(), nullptr, 16)));
        }
        std::string got;
        try {
            Node n = unicode::load_utf8_string(in.data(), uint32_t(in.size()), 0, nullptr, false);
            char buf[16];
            for (uint32_t c : chars_of(n)) {
                std::snprintf(buf, sizeof buf, got.empty() ? "%x" : ",%x", c);
                got += buf;
            }
            // Encoding gives the input back (less a leading BOM).
            Cell v{TYPE_STRING, 0, n, 0};
            uint32_t len = 0;
            uint8_t* back = unicode::to_utf8_buffer(&v, len);
            size_t skip = in.size() >= 3 && in[0] == 0xEF && in[1] == 0xBB && in[2] == 0xBF ? 3 : 0;
            if (len != in.size() - skip || std::memcmp(back, in.data() + skip, len) != 0) got = "no round trip";
            // A BOM at the start is skipped by the loader and kept by python.
            if (in.size() >= 3 && in[0] == 0xEF && in[1] == 0xBB && in[2] == 0xBF)
                got = got.empty() ? "feff" : "feff," + got;
            if (got.empty()) got = "-";
        } catch (const VyxError& e) {
            got = code(e.id) == code(err::access_invalid_utf8) ? "ERR" : "other error";
        }
        cases++;
        if (got != expect && ++failures <= 10) ADD_FAILURE() << "input " << line << ": got " << got << ", python " << expect;
    }
    int status = pclose(p);
    if (cases == 0) GTEST_SKIP() << "python3 produced no cases (status " << status << ")";
    EXPECT_EQ(cases, 100000);
    EXPECT_EQ(failures, 0);
}

// Long texts take the eight-bytes-at-a-time roads in and out.
TEST_F(RuntimeTest, Utf8LongTextsRoundTrip) {
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (uint32_t widest : {0x7Fu, 0xFFu, 0xFFFFu, 0x10FFFFu}) {
        std::string text;
        std::vector<uint32_t> cps;
        for (int i = 0; i < 5000; i++) {
            uint32_t cp = next() % 10 < 8 ? 'a' + next() % 26 : next() % (widest + 1);
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 'x';
            if (cp == '\r' || cp == 0xFEFF) cp = 'y';
            cps.push_back(cp);
            uint8_t buf[4];
            text.append(reinterpret_cast<char*>(buf), size_t(unicode::write_utf8_char(cp, buf)));
        }
        Node n = unicode::load_utf8_new(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
        EXPECT_EQ(chars_of(n), cps);
        Cell v{TYPE_STRING, 0, n, 0};
        uint32_t len = 0;
        uint8_t* back = unicode::to_utf8_buffer(&v, len);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), len), text);
        int32_t limit = -1;
        back = unicode::to_utf8_buffer_limited(&v, limit, true);
        std::string crlf;
        for (char c : text) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), size_t(limit)), crlf);
    }
}
