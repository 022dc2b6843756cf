#include "terminal/input.h"

namespace vyx::term {

namespace {

constexpr uint8_t ESC = 27;

enum class Utf8 { done, incomplete, invalid };

// One strictly well-formed UTF-8 character at p: its code point and length,
// incomplete when the bytes end inside a valid prefix.
Utf8 read_char(const uint8_t* p, const uint8_t* end, int32_t& cp, size_t& length) {
    uint8_t b = p[0];
    uint32_t min;
    if (b < 0x80) {
        cp = b;
        length = 1;
        return Utf8::done;
    } else if (b >= 0xC2 && b <= 0xDF) {
        length = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return Utf8::invalid;
    }
    for (size_t i = 1; i < length; ++i) {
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
            uint32_t shifted = uint32_t(cp) << (6 * (length - 2));
            if (length == 3 && shifted < min) return Utf8::invalid;
            if (length == 4 && (shifted < min || shifted > 0x10FFFF)) return Utf8::invalid;
        }
    }
    if (uint32_t(cp) < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Utf8::invalid;
    return Utf8::done;
}

int32_t key_sequence(const uint8_t* seq, size_t n) {
    // seq runs from the byte after ESC to the final byte.
    if (n < 2) return 0;
    uint8_t x = seq[0], y = seq[1], last = seq[n - 1];
    if (x == 'O') {
        if (y >= 'P' && y <= 'S') return KEY_F1 - (y - 'P');
        return 0;
    }
    if (x != '[') return 0;
    switch (y) {
    case 'A': return KEY_UP;
    case 'B': return KEY_DOWN;
    case 'C': return KEY_RIGHT;
    case 'D': return KEY_LEFT;
    case 'F': return KEY_END;
    case 'H': return KEY_HOME;
    case 'Z': return KEY_BACK_TAB;
    default: break;
    }
    if (last != '~') return 0;
    if (n == 3) {
        if (y == '3') return KEY_DELETE;
        if (y == '5') return KEY_PAGE_UP;
        if (y == '6') return KEY_PAGE_DOWN;
        return 0;
    }
    if (n == 4) {
        uint8_t z = seq[2];
        if (y == '1') {
            switch (z) {
            case '5': return -35;
            case '7': return -36;
            case '8': return -37;
            case '9': return -38;
            default: return 0;
            }
        }
        if (y == '2') {
            switch (z) {
            case '0': return -39;
            case '1': return -40;
            case '3': return -41;
            case '4': return -42;
            default: return 0;
            }
        }
    }
    return 0;
}

}  // namespace

// Out of line: inlined into a caller with a constant count, GCC 12 warned of
// an overflow in the vector's insert that cannot happen.
void InputDecoder::append(const uint8_t* bytes, size_t n) { buffer_.insert(buffer_.end(), bytes, bytes + n); }

void InputDecoder::reset() {
    buffer_.clear();
    held_ = 0;
    ++resets_;
}

InputDecoder::Item InputDecoder::decode_escape(size_t& p, InputSink& sink) {
    const size_t n = buffer_.size();
    const uint8_t* b = buffer_.data();
    size_t q = p + 1;
    if (q >= n) return Item::incomplete;
    uint8_t x = b[q];
    if (x == 'P' || x == ']') {
        // A device control string or an operating system command: skipped
        // up to and including ESC backslash.
        for (++q; q + 1 < n; ++q) {
            if (b[q] == ESC && b[q + 1] == '\\') {
                p = q + 2;
                return Item::done;
            }
        }
        return Item::incomplete;
    }
    if (x == '[') {
        size_t r = q + 1;
        Item item = decode_csi(r, sink);
        if (item == Item::done) p = r;
        return item;
    }
    if (q + 1 >= n) return Item::incomplete;
    int32_t code = key_sequence(b + q, 2);
    p = q + 2;
    if (code != 0) sink.key(0, code);
    return Item::done;
}

// p is at the byte after ESC '['; on success it moves past the final byte.
InputDecoder::Item InputDecoder::decode_csi(size_t& p, InputSink& sink) {
    const size_t n = buffer_.size();
    const uint8_t* b = buffer_.data();
    const size_t start = p - 1;  // the '['
    int32_t params[4] = {0, 0, 0, 0};
    size_t slot = 0;  // slots filled so far, later ones counted but not kept
    int64_t number = 0;
    for (size_t q = p; q < n; ++q) {
        uint8_t c = b[q];
        if (c >= '0' && c <= '9') {
            if (number < 100000000) number = number * 10 + (c - '0');
        } else if (c == ';') {
            if (slot < 4) params[slot] = int32_t(number);
            ++slot;
            number = 0;
        } else if (c == ESC) {
            p = q + 1;
            return Item::done;
        } else if (c >= 0x40 && c <= 0x7E && c != '[' && c != '<') {
            if (slot < 4) params[slot] = int32_t(number);
            ++slot;
            p = q + 1;
            if ((c == 'M' || c == 'm') && slot == 3) {
                mouse_report(params[0], params[1], params[2], c == 'm', sink);
            } else if (c == 'R' && slot == 2) {
                sink.cursor_report(params[0] - 1, params[1] - 1);
            } else if (c != 'M' && c != 'm' && c != 'R') {
                int32_t code = key_sequence(b + start, q - start + 1);
                if (code != 0) sink.key(0, code);
            }
            return Item::done;
        }
        // Other bytes below 0x40, '[' and '<' are skipped.
    }
    return Item::incomplete;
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

void InputDecoder::decode(InputSink& sink) {
    // A tail kept from the last round that no new byte has joined is given
    // up: a lone ESC is the Esc key, anything else is dropped.
    if (held_ > 0 && buffer_.size() == held_) {
        bool lone_escape = held_ == 1 && buffer_[0] == ESC;
        reset();
        if (lone_escape) sink.key(ESC, 0);
        return;
    }
    held_ = 0;
    size_t p = 0;
    const uint32_t resets = resets_;
    // The sink may run code that appends or resets: the buffer is read
    // afresh after every item, and a reset while decoding ends the pass.
    while (p < buffer_.size()) {
        const uint8_t byte = buffer_[p];
        const size_t start = p;
        Item item;
        if (byte == ESC) {
            item = decode_escape(p, sink);
        } else if (byte < 32 || byte == 127) {
            int32_t ch = byte == 8 ? 127 : byte == 10 ? 13 : byte;
            ++p;
            item = Item::done;
            if (ch != 0) sink.key(ch, 0);
        } else {
            int32_t cp = 0;
            size_t length = 0;
            Utf8 r = read_char(buffer_.data() + p, buffer_.data() + buffer_.size(), cp, length);
            if (r == Utf8::done) {
                p += length;
                item = Item::done;
                sink.key(cp, 0);
            } else {
                item = r == Utf8::incomplete ? Item::incomplete : Item::invalid;
            }
        }
        if (resets_ != resets) return;  // a nested loop took the input
        if (item == Item::invalid) {
            p = start + 1;  // the byte is dropped
            continue;
        }
        if (item == Item::incomplete) {
            size_t tail = buffer_.size() - start;
            if (tail > kMaxHeldTail) {
                buffer_.clear();
                return;
            }
            buffer_.erase(buffer_.begin(), buffer_.begin() + ptrdiff_t(start));
            held_ = tail;
            return;
        }
    }
    buffer_.clear();
}

}  // namespace vyx::term
