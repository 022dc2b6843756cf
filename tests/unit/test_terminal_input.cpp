// The terminal input decoder: bytes in, key, mouse and cursor-report events out.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "terminal/input.h"

using namespace vyx::gui;

namespace {

// Recorder turns each InputSink callback into one line of text, so a test can compare a whole
// event list with plain strings. vsnprintf into the 96-byte buffer cuts a longer line to 95
// characters.
struct Recorder : InputSink {
    std::vector<std::string> events;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char b[96];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(b, sizeof b, fmt, ap);
        va_end(ap);
        events.push_back(b);
    }
    // A nonzero special code takes precedence, and c and alt are then not shown. An up arrow gives
    // "special -20", and ESC followed by 'a' gives "alt 97".
    void key(int32_t c, int32_t special, bool alt) override {
        if (special)
            add("special %d", special);
        else
            add("%s %d", alt ? "alt" : "key", c);
    }
    // %g prints whole coordinates without a fraction, so 9.0 shows as "9". The flags are printed
    // in hex, so a drag flag reads "2000000".
    void mouse_button(int32_t type, float x, float y, uint32_t flags) override {
        add("button %d %gx%g %x", type, x, y, flags);
    }
    void mouse_move(float x, float y, uint32_t flags) override { add("move %gx%g %x", x, y, flags); }
    void wheel(float steps, float x, float y, uint32_t flags) override {
        add("wheel %g %gx%g %x", steps, x, y, flags);
    }
    void cursor_report(int32_t row, int32_t column) override { add("cursor row %d column %d", row, column); }
};

// Decodes the bytes as one batch, then one more round with nothing new.
std::vector<std::string> decode_batch(const std::string& bytes) {
    // Each call starts with a fresh decoder, so no tail is carried over from an earlier case.
    InputDecoder d;
    Recorder r;
    d.append(bytes.data(), bytes.size());
    d.decode(r);
    // The second round appends nothing. A trailing ESC comes out as key 27 only in this round, and
    // an unfinished UTF-8 character or sequence at the end is given up here. Either way the buffer
    // must then be empty.
    d.decode(r);
    EXPECT_EQ(d.pending(), 0u) << "bytes left over after the quiet round";
    return r.events;
}

using Events = std::vector<std::string>;

}  // namespace

// Special keys have negative codes, except back-tab, which is 10. Sequences with modifier
// parameters, OSC and DCS strings, NUL and malformed UTF-8 produce no event, while the bytes after
// them still decode.
TEST(TerminalInput, DecodesKeysAndSequences) {
    struct Case {
        const char* name;
        std::string bytes;
        Events events;
    } cases[] = {
        {"up", "\033[A", {"special -20"}},
        {"all arrows, end, home", "\033[B\033[C\033[D\033[F\033[H", {"special -21", "special -22", "special -23", "special -24", "special -25"}},
        {"F1 .. F4", "\033OP\033OS", {"special -31", "special -34"}},
        {"F5", "\033[15~", {"special -35"}},
        {"F12", "\033[24~", {"special -42"}},
        {"delete, page keys", "\033[3~\033[5~\033[6~", {"special -27", "special -28", "special -29"}},
        {"modified keys give nothing", "\033[1;5A\033[1;2H\033[3;5~x", {"key 120"}},
        {"back-tab", "\033[Z", {"special 10"}},
        {"lone ESC", "\033", {"key 27"}},
        {"ESC glued to a letter is Alt with it, the next key its own", "\033ab", {"alt 97", "key 98"}},
        {"Esc twice, then Alt and a letter", "\033\033\033x", {"key 27", "key 27", "alt 120"}},
        {"backspace 8 and line feed", std::string("\x08\x0a\x7f\x0d", 4), {"key 127", "key 13", "key 127", "key 13"}},
        {"NUL is no key", std::string("\0a", 2), {"key 97"}},
        {"two-byte UTF-8", "\xC3\xA9", {"key 233"}},
        {"four-byte UTF-8 is one key", "\xF0\x9F\x98\x80", {"key 128512"}},
        {"OSC skipped to ST", "\033]52;c;eA==\033\\z", {"key 122"}},
        {"DCS skipped; ESC inside does not end it", "\033Pq\033x\033\\z", {"key 122"}},
        {"invalid byte dropped", "\xFF" "a", {"key 97"}},
        {"overlong form dropped byte by byte", "\xC0\xAF" "b", {"key 98"}},
        {"lead byte without continuation", "\xC3" "a", {"key 97"}},
        {"lone continuation bytes", "\x80\x80" "c", {"key 99"}},
        {"encoded surrogate dropped", "\xED\xA0\x80" "d", {"key 100"}},
        {"trailing ESC after keys waits a round", "ab\033", {"key 97", "key 98", "key 27"}},
        {"ESC inside a control sequence ends it", "\033[12\033q", {"key 113"}},
        {"a fifth parameter is counted, not kept", "\033[<0;1;1;1;1M", {}},
        {"truncated UTF-8 at the end is given up", "x\xE2\x82", {"key 120"}},
        {"truncated sequence at the end is given up", "x\033[1;5", {"key 120"}},
    };
    // The case name goes into the failure message, so a failing case can be found among the many.
    for (const Case& c : cases) EXPECT_EQ(decode_batch(c.bytes), c.events) << c.name;
}

// Reports take the form ESC [ < b ; column ; row, ending in M for a press and m for a release.
// Coordinates are made 0-based, so 10;5 becomes 9x4. Button 0 gives press 1 and release 2, button
// 1 gives 3 and 4, and button 2 gives 5 and 6. Modifier bits 4, 8 and 16 become flags 20000000,
// 40000000 and 10000000. A report with other than three parameters gives nothing.
TEST(TerminalInput, MouseReportsAndCursorReports) {
    struct Case {
        const char* name;
        std::string bytes;
        Events events;
    } cases[] = {
        {"press, drag, release",
         "\033[<0;10;5M\033[<0;12;5M\033[<0;12;5m",
         {"button 1 9x4 0", "move 11x4 2000000", "button 2 11x4 0"}},
        {"middle and right", "\033[<1;1;1M\033[<1;1;1m\033[<2;2;2M\033[<2;2;2m",
         {"button 3 0x0 0", "button 4 0x0 0", "button 5 1x1 0", "button 6 1x1 0"}},
        {"motion without button", "\033[<35;4;2M", {"move 3x1 0"}},
        {"wheel up and down", "\033[<64;3;3M\033[<65;3;3M", {"wheel 1 2x2 0", "wheel -1 2x2 0"}},
        {"modifiers", "\033[<4;1;1M\033[<8;1;1m\033[<16;1;1M",
         {"button 1 0x0 20000000", "button 2 0x0 40000000", "button 1 0x0 10000000"}},
        {"cursor report, then a move at the terminal's row", "\033[7;1R\033[<35;1;8M",
         {"cursor row 6 column 0", "move 0x7 0"}},
        {"report with two slots only", "\033[<0;1M", {}},
        {"cursor report with three slots is none", "\033[1;2;3R", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_batch(c.bytes), c.events) << c.name;

    // A single round with no quiet round is enough here, because a complete cursor report goes out
    // at once. Row 12, column 40 arrives as row 11, column 39.
    InputDecoder d;
    Recorder r;
    d.append("\033[12;40R", 8);
    d.decode(r);
    EXPECT_EQ(r.events, (Events{"cursor row 11 column 39"}));
}

// The invalid lead byte 0xFE must be dropped in the first round. If it stayed at the head of the
// buffer, the "ok" that follows could never be decoded.
TEST(TerminalInput, InvalidByteAtTheHeadDoesNotWedgeLaterInput) {
    InputDecoder d;
    Recorder r;
    d.append("\xFE", 1);
    d.decode(r);
    d.append("ok", 2);
    d.decode(r);
    EXPECT_EQ(r.events, (Events{"key 111", "key 107"}));
}

// The pieces cut a mouse report and a three-byte character mid-way. The decoder holds each tail
// and joins it with the next append: E2 82 AC becomes 8364.
TEST(TerminalInput, SplitSequencesJoinAcrossRounds) {
    InputDecoder d;
    Recorder r;
    for (const char* part : {"\033", "[", "<0;3", ";4M", "\xE2\x82", "\xAC"}) {
        d.append(part, std::char_traits<char>::length(part));
        d.decode(r);
    }
    EXPECT_EQ(r.events, (Events{"button 1 2x3 0", "key 8364"}));
}

TEST(TerminalInput, RandomBatchCutsGiveTheSameEvents) {
    // Every kind of item, none of them an ESC followed by a letter.
    std::string stream;
    // Most items give one event each. The OSC title, the modified arrow and 0xFF give none, which
    // is why the check only expects more than 200 events out of 400 items.
    const char* items[] = {"a", "\033[A", "\033OQ", "\033[15~", "\xC3\xA9", "\xF0\x9F\x98\x80", "\033[<0;10;5M",
                           "\033[<0;10;5m", "\033[<65;3;3M", "\033]0;title\033\\", "\033[7;1R", "\x08", "\033[Z",
                           "\033[1;5A", "z", "\xFF", "\033[3~"};
    // The fixed seed makes both the stream and every trial's cuts the same on each run.
    std::mt19937 rng(76);
    for (int i = 0; i < 400; ++i) stream += items[rng() % (sizeof items / sizeof *items)];
    const Events whole = decode_batch(stream);
    ASSERT_GT(whole.size(), 200u);
    for (int trial = 0; trial < 50; ++trial) {
        InputDecoder d;
        Recorder r;
        size_t at = 0;
        while (at < stream.size()) {
            // Cuts of 1 to 12 bytes can fall inside any item. Decoding after each append must
            // still give exactly the events of the whole batch.
            size_t n = 1 + rng() % 12;
            if (at + n > stream.size()) n = stream.size() - at;
            d.append(stream.data() + at, n);
            at += n;
            d.decode(r);
        }
        // This last empty round releases a trailing ESC, just as the quiet round in decode_batch
        // does.
        d.decode(r);
        ASSERT_EQ(r.events, whole) << "trial " << trial;
    }
}

// The six bytes of an unfinished mouse report are held back. Without reset, the 'q' would be read
// as part of that report rather than as key 113.
TEST(TerminalInput, ResetForgetsAHeldTail) {
    InputDecoder d;
    Recorder r;
    d.append("\033[<0;1", 6);
    d.decode(r);
    EXPECT_EQ(d.pending(), 6u);
    d.reset();
    d.append("q", 1);
    d.decode(r);
    EXPECT_EQ(r.events, (Events{"key 113"}));
}

// Item by item through decode_item with a client's table, as the line
// editor reads its queued bytes: each item as text, "..." when the bytes
// end inside one.
static Events items_of(const std::string& bytes, const KeyTable& table) {
    Events out;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint8_t* end = p + bytes.size();
    while (p < end) {
        InputItem item;
        size_t length = 0;
        // decode_item decodes at most one item from p and sets length to the bytes it used.
        // Incomplete means the bytes end inside an item, so the loop stops there.
        Decoded d = decode_item(p, end, table, item, length);
        if (d == Decoded::incomplete) {
            out.push_back("...");
            break;
        }
        if (d == Decoded::invalid) {
            out.push_back("invalid");
        } else if (item.kind == InputItem::key) {
            out.push_back(item.special ? "special " + std::to_string(item.special)
                                       : (item.alt ? "alt " : "key ") + std::to_string(item.character));
        } else if (item.kind == InputItem::cursor_report) {
            out.push_back("cursor " + std::to_string(item.values[0]) + ";" + std::to_string(item.values[1]));
        } else if (item.kind == InputItem::mouse) {
            out.push_back("mouse");
        }
        // An invalid result gives no usable length, so exactly one byte is skipped, the same as
        // the view decoder's dropping.
        p += d == Decoded::invalid ? 1 : length;  // the view drops the byte
    }
    return out;
}

// Where the two tables differ: the editor maps both 0x08 and 0x7f to 8, the view maps both to 127,
// and function keys exist only in the view table. The editor ends an OSC string at BEL or ESC,
// while the view waits for ST and so reports "...". The editor turns the malformed E2 82 into a
// single U+FFFD (65533), and the view marks each bad byte invalid.
TEST(TerminalInput, TheEditorsTableAndTheViewsReadOneStream) {
    struct Case {
        const char* name;
        std::string bytes;
        Events editor, view;
    } cases[] = {
        {"Home and End as other terminals send them", "\033[1~\033[4~\033[7~\033[8~\033OH\033OF",
         {"special -25", "special -24", "special -25", "special -24", "special -25", "special -24"},
         {"special -25", "special -24", "special -25", "special -24", "special -25", "special -24"}},
        {"application-mode cursor keys", "\033OA\033OD", {"special -20", "special -23"}, {"special -20", "special -23"}},
        {"insert", "\033[2~", {"special -26"}, {"special -26"}},
        {"function keys are the view's", "\033[15~\033OP", {}, {"special -35", "special -31"}},
        {"ESC glued to a character is Alt with it", "\033a\033\xC3\xA9", {"alt 97", "alt 233"}, {"alt 97", "alt 233"}},
        {"Alt with Backspace, Enter", "\033\x7f\033\x0a", {"alt 8", "alt 13"}, {"alt 127", "alt 13"}},
        {"Esc, then Alt and a letter", "\033\033b", {"key 27", "alt 98"}, {"key 27", "alt 98"}},
        {"Alt's character cut short waits", "\033\xC3", {"..."}, {"..."}},
        {"Esc before a sequence", "\033\033[A", {"key 27", "special -20"}, {"key 27", "special -20"}},
        {"Backspace either way", std::string("\x08\x7f\x0a", 3), {"key 8", "key 8", "key 13"},
         {"key 127", "key 127", "key 13"}},
        {"a title report ends at BEL for the editor", "\033]l\x07z", {"key 122"}, {"..."}},
        {"an ESC ends the editor's report, the next byte a key", "\033]l\033xz", {"key 120", "key 122"}, {"..."}},
        {"a malformed character: one U+FFFD, or dropped", "\xE2\x82" "A\xFF",
         {"key 65533", "key 65", "key 65533"}, {"invalid", "invalid", "key 65", "invalid"}},
        {"a cursor report", "\033[5;3R", {"cursor 5;3"}, {"cursor 5;3"}},
        {"a mouse report", "\033[<0;1;1M", {"mouse"}, {"mouse"}},
        {"cut short", "a\033[1", {"key 97", "..."}, {"key 97", "..."}},
        {"a lone ESC waits for more", "\033", {"..."}, {"..."}},
    };
    // Both tables read the same bytes, so any difference between the two expected lists comes from
    // the tables alone.
    for (const Case& c : cases) {
        EXPECT_EQ(items_of(c.bytes, editor_keys), c.editor) << c.name;
        EXPECT_EQ(items_of(c.bytes, view_keys), c.view) << c.name;
    }
}

// An actor that waits runs rounds of its own, which decode the buffer while
// the key that started the actor is still being delivered: that key is not
// delivered again, and what came after it goes out once, in order.
TEST(TerminalInput, ANestedRoundGoesOnAfterTheItemBeingDelivered) {
    // On the first 'a' only, Waiting appends 'b' and runs a decode nested inside the key callback.
    // The waited flag and the check for 'a' keep the nested round from nesting again.
    struct Waiting : Recorder {
        InputDecoder* decoder = nullptr;
        bool waited = false;
        void key(int32_t c, int32_t special, bool alt) override {
            Recorder::key(c, special, alt);
            if (c != 'a' || waited) return;
            waited = true;
            decoder->append("b", 1);  // typed during the wait
            decoder->decode(*this);
        }
    } r;
    InputDecoder d;
    r.decoder = &d;
    // The 12 bytes are "a" (1), the mouse report (10) and "x" (1).
    d.append("a\033[<0;1;1Mx", 12);
    d.decode(r);
    // The nested round has already delivered the button, 'x' and 'b'. This outer round must
    // deliver nothing more, neither the 'a' again nor anything twice.
    d.decode(r);
    EXPECT_EQ(r.events, (Events{"key 97", "button 1 0x0 0", "key 120", "key 98"}));
    EXPECT_EQ(d.pending(), 0u);
}
