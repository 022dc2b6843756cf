#include "terminal/input.h"

#include <iterator>
#include <string_view>

namespace vyx::gui {

namespace {

constexpr uint8_t ESC = 27;
constexpr uint8_t BEL = 7;

enum class Utf8 { done, incomplete, invalid };

// One strictly well-formed UTF-8 character at p: its code point and length,
// incomplete when the bytes end inside a valid prefix. Invalid: length is
// the bytes that looked like a character before it went wrong (at least 1).
[[gnu::always_inline]] inline Utf8 read_char(const uint8_t* p, const uint8_t* end, int32_t& cp, size_t& length) {
    uint8_t b = p[0];
    uint32_t min;
    size_t want;
    length = 1;
    if (b < 0x80) {
        cp = b;
        return Utf8::done;
    } else if (b >= 0xC2 && b <= 0xDF) {
        want = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        want = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        want = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return Utf8::invalid;
    }
    for (size_t i = 1; i < want; ++i) {
        if (p + i >= end) {
            // A valid prefix so far: the rest may still come. The second
            // byte's range is checked once it is there.
            return Utf8::incomplete;
        }
        uint8_t c = p[i];
        if ((c & 0xC0) != 0x80) return Utf8::invalid;
        cp = (cp << 6) | (c & 0x3F);
        if (i == 1) {
            // Overlong and out-of-range forms show in the first two bytes.
            uint32_t shifted = uint32_t(cp) << (6 * (want - 2));
            if (want == 3 && shifted < min) return Utf8::invalid;
            if (want == 4 && (shifted < min || shifted > 0x10FFFF)) return Utf8::invalid;
        }
        length = i + 1;
    }
    if (uint32_t(cp) < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Utf8::invalid;
    return Utf8::done;
}

// The client's code of the sequence seq (from the byte after ESC to the
// final byte); 0, no key, when it lists none.
int32_t key_code(const KeyTable& table, const uint8_t* seq, size_t n) {
    if (n > 7) return 0;
    const uint64_t want = KeyName::pack(std::string_view(reinterpret_cast<const char*>(seq), n));
    for (size_t i = 0; i < table.count; ++i)
        if (table.keys[i].packed == want) return table.keys[i].code;
    return 0;
}

// Where a decoded item goes.
struct ToItem {
    InputItem& item;
    void key(int32_t character, int32_t special, bool alt = false) {
        item.kind = InputItem::key;
        item.alt = alt;
        item.character = character;
        item.special = special;
    }
    void mouse(int32_t button, int32_t column, int32_t row, bool release) {
        item.kind = InputItem::mouse;
        item.release = release;
        item.values[0] = button, item.values[1] = column, item.values[2] = row;
    }
    void cursor(int32_t row, int32_t column) {
        item.kind = InputItem::cursor_report;
        item.values[0] = row, item.values[1] = column;
    }
};

// p is at ESC '['. Up to four numeric parameters are kept, later ones
// counted; the final byte says what the sequence is.
template <typename Out>
Decoded decode_csi(const uint8_t* p, const uint8_t* end, const KeyTable& table, Out& out, size_t& length) {
    int32_t params[4] = {0, 0, 0, 0};
    size_t slot = 0;
    int64_t number = 0;
    for (const uint8_t* q = p + 2; q < end; ++q) {
        uint8_t c = *q;
        if (c >= '0' && c <= '9') {
            if (number < 100000000) number = number * 10 + (c - '0');
        } else if (c == ';') {
            if (slot < 4) params[slot] = int32_t(number);
            ++slot;
            number = 0;
        } else if (c == ESC) {
            length = size_t(q + 1 - p);  // abandoned, its ESC with it
            return Decoded::done;
        } else if (c >= 0x40 && c <= 0x7E && c != '[' && c != '<') {
            if (slot < 4) params[slot] = int32_t(number);
            ++slot;
            length = size_t(q + 1 - p);
            if ((c == 'M' || c == 'm') && slot == 3) {
                out.mouse(params[0], params[1], params[2], c == 'm');
            } else if (c == 'R' && slot == 2) {
                out.cursor(params[0], params[1]);
            } else if (c != 'M' && c != 'm' && c != 'R') {
                if (int32_t code = key_code(table, p + 1, size_t(q - p))) out.key(0, code);
            }
            return Decoded::done;
        }
        // Other bytes below 0x40, '[' and '<' are skipped.
    }
    return Decoded::incomplete;
}

template <typename Out>
Decoded decode_escape(const uint8_t* p, const uint8_t* end, const KeyTable& table, Out& out, size_t& length) {
    const uint8_t* q = p + 1;
    if (q >= end) return Decoded::incomplete;
    uint8_t x = *q;
    if (x == 'P' || x == ']') {
        // A device control string or an operating system command (a title
        // or colour report, a terminal's answer to a query): nothing of it
        // is a key. It ends at ESC backslash.
        for (++q; q < end; ++q) {
            if (table.loose_control_strings && *q == BEL) {
                length = size_t(q + 1 - p);
                return Decoded::done;
            }
            if (*q != ESC) continue;
            if (q + 1 >= end) return Decoded::incomplete;
            if (q[1] == '\\' || table.loose_control_strings) {
                length = size_t(q + (q[1] == '\\' ? 2 : 1) - p);
                return Decoded::done;
            }
        }
        return Decoded::incomplete;
    }
    if (x == '[') return decode_csi(p, end, table, out, length);
    if (x != 'O') {
        // A terminal sends Alt and a key as ESC before the key's own bytes,
        // all at once; a lone ESC (the Esc key) has nothing after it, and
        // ESC before another ESC is the Esc key.
        if (x != ESC) {
            int32_t cp = 0;
            size_t n = 0;
            Utf8 r = read_char(q, end, cp, n);
            if (r == Utf8::incomplete) return Decoded::incomplete;
            if (r == Utf8::done) {
                out.key(cp == 8 || cp == 127 ? table.backspace : cp == 10 ? 13 : cp, 0, true);
                length = 1 + n;
                return Decoded::done;
            }
        }
        out.key(ESC, 0);
        length = 1;
        return Decoded::done;
    }
    if (q + 1 >= end) return Decoded::incomplete;
    length = 3;
    if (int32_t code = key_code(table, q, 2)) out.key(0, code);
    return Decoded::done;
}

// The keys of both tables: what terminals send for the cursor and editing
// keys, in either cursor mode (Home and End come as ESC [ H, ESC O H,
// ESC [ 1 ~ or ESC [ 7 ~, and End likewise, depending on the terminal), so
// a program's key handlers and a field see the same keys on every terminal.
// The view adds back-tab and the function keys; the line editor has no use
// for them.
#define VYX_EDITING_KEYS                                                                              \
    {"[A", KEY_UP}, {"[B", KEY_DOWN}, {"[C", KEY_RIGHT}, {"[D", KEY_LEFT}, {"[H", KEY_HOME},          \
        {"[F", KEY_END}, {"OA", KEY_UP}, {"OB", KEY_DOWN}, {"OC", KEY_RIGHT}, {"OD", KEY_LEFT},       \
        {"OH", KEY_HOME}, {"OF", KEY_END}, {"[1~", KEY_HOME}, {"[7~", KEY_HOME}, {"[4~", KEY_END},   \
        {"[8~", KEY_END}, {"[2~", KEY_INSERT}, {"[3~", KEY_DELETE}, {"[5~", KEY_PAGE_UP},            \
        {"[6~", KEY_PAGE_DOWN}
constexpr KeyName kViewKeys[] = {
    VYX_EDITING_KEYS,
    {"[Z", KEY_BACK_TAB}, {"OP", KEY_F1},    {"OQ", KEY_F2},    {"OR", KEY_F3},    {"OS", KEY_F4},
    {"[15~", KEY_F5},     {"[17~", KEY_F6},  {"[18~", KEY_F7},  {"[19~", KEY_F8},  {"[20~", KEY_F9},
    {"[21~", KEY_F10},    {"[23~", KEY_F11}, {"[24~", KEY_F12},
};
constexpr KeyName kEditorKeys[] = {VYX_EDITING_KEYS};
#undef VYX_EDITING_KEYS

}  // namespace

// The view: Backspace is 127 as its events carry it, and an undecodable
// byte is dropped. The editor: Backspace is 8 as its edit codes carry it,
// and a malformed character shows as U+FFFD. To both, ESC glued to a
// character is that character with Alt.
const KeyTable view_keys{kViewKeys, std::size(kViewKeys), 127, false, false};
const KeyTable editor_keys{kEditorKeys, std::size(kEditorKeys), 8, true, true};

// One item at p (see decode_item), handed to out.
template <typename Out>
[[gnu::always_inline]] inline Decoded decode_one(const uint8_t* p, const uint8_t* end, const KeyTable& table, Out& out,
                                                 size_t& length) {
    uint8_t b = *p;
    if (b >= 32 && b < 127) {
        length = 1;
        out.key(b, 0);
        return Decoded::done;
    }
    if (b == ESC) return decode_escape(p, end, table, out, length);
    if (b < 32 || b == 127) {
        length = 1;
        int32_t ch = b == 8 || b == 127 ? table.backspace : b == 10 ? 13 : b;
        if (ch != 0) out.key(ch, 0);
        return Decoded::done;
    }
    int32_t cp = 0;
    Utf8 r = read_char(p, end, cp, length);
    if (r == Utf8::done) {
        out.key(cp, 0);
        return Decoded::done;
    }
    if (r == Utf8::incomplete) return Decoded::incomplete;
    if (!table.replace_invalid) return Decoded::invalid;
    out.key(0xFFFD, 0);
    return Decoded::done;
}

Decoded decode_item(const uint8_t* p, const uint8_t* end, const KeyTable& table, InputItem& item, size_t& length) {
    item.kind = InputItem::none;
    ToItem out{item};
    return decode_one(p, end, table, out, length);
}

// Out of line: inlined into a caller with a constant count, GCC 12 warned of
// an overflow in the vector's insert that cannot happen.
void InputDecoder::append(const uint8_t* bytes, size_t n) { buffer_.insert(buffer_.end(), bytes, bytes + n); }

void InputDecoder::reset() {
    buffer_.clear();
    held_ = 0;
    read_ = 0;
    ++resets_;
}

void InputDecoder::mouse_report(int32_t bt, int32_t column, int32_t row, bool release, InputSink& sink) {
    int32_t button = (bt & 3) + ((bt & 0x40) >> 4);
    float x = float(column - 1);
    float y = float(row - 1);
    uint32_t flags = 0;
    if (bt & 4) flags |= FLAG_SHIFT;
    if (bt & 8) flags |= FLAG_ALT;
    if (bt & 16) flags |= FLAG_CONTROL;
    if (button <= 2) {
        int32_t state = release ? 1 : 0;
        if (state != button_state) {
            button_state = state;
            sink.mouse_button(button * 2 + 1 + (release ? 1 : 0), x, y, flags);
        } else {
            sink.mouse_move(x, y, flags | FLAG_DOWN);
        }
    } else if (button == 3) {
        sink.mouse_move(x, y, flags);
    } else if (button == 4) {
        sink.wheel(1.0f, x, y, flags);
    } else if (button == 5) {
        sink.wheel(-1.0f, x, y, flags);
    }
}

void InputDecoder::deliver(const InputItem& item, InputSink& sink) {
    switch (item.kind) {
        case InputItem::key:
            sink.key(item.character, item.special, item.alt);
            break;
        case InputItem::mouse:
            mouse_report(item.values[0], item.values[1], item.values[2], item.release, sink);
            break;
        case InputItem::cursor_report:
            sink.cursor_report(item.values[0] - 1, item.values[1] - 1);
            break;
        case InputItem::none:
            break;
    }
}

void InputDecoder::decode(InputSink& sink) {
    // A tail kept from the last round that no new byte has joined is given
    // up: a lone ESC is the Esc key, anything else is dropped.
    if (held_ > 0 && buffer_.size() == held_) {
        bool lone_escape = held_ == 1 && buffer_[0] == ESC;
        reset();
        if (lone_escape) sink.key(ESC, 0, false);
        return;
    }
    held_ = 0;
    const uint32_t resets = resets_, pass = ++passes_;
    // An item is read past before it goes out: its handler may run a round
    // of its own (an actor that waits), which decodes on from the next item
    // and may append to the buffer or reset it. The buffer is read afresh
    // after every item, and a pass that ran meanwhile ends this one.
    while (read_ < buffer_.size()) {
        const size_t start = read_;
        InputItem item;
        size_t length = 1;
        Decoded d = decode_item(buffer_.data() + start, buffer_.data() + buffer_.size(), view_keys, item, length);
        if (d == Decoded::invalid) {
            read_ = start + 1;  // the byte is dropped
            continue;
        }
        if (d == Decoded::incomplete) {
            size_t tail = buffer_.size() - start;
            if (tail > kMaxHeldTail) {
                buffer_.clear();
                read_ = 0;
                return;
            }
            buffer_.erase(buffer_.begin(), buffer_.begin() + ptrdiff_t(start));
            read_ = 0;
            held_ = tail;
            return;
        }
        read_ = start + length;
        deliver(item, sink);
        if (resets_ != resets || passes_ != pass) return;
    }
    buffer_.clear();
    read_ = 0;
}

}  // namespace vyx::gui
