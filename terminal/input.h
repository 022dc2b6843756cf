// Terminal input: the bytes read from standard input while a view runs,
// decoded as the VT input protocol into key, mouse and cursor-report events.
//
// Bytes gather in one buffer in arrival order; each round of the event loop
// decodes what it holds. A character or sequence cut off at the end of the
// buffer is kept for the next round, where the bytes that arrived meanwhile
// may complete it; when a round adds nothing, it is given up (a lone ESC
// then being the Esc key). An undecodable byte is dropped and decoding goes
// on after it, so no byte can hold up the input behind it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vyx::gui {

// Special key codes, carried with a zero character.
enum SpecialKey : int32_t {
    KEY_BACK_TAB = 10,
    KEY_UP = -20,
    KEY_DOWN = -21,
    KEY_RIGHT = -22,
    KEY_LEFT = -23,
    KEY_END = -24,
    KEY_HOME = -25,
    KEY_INSERT = -26,
    KEY_DELETE = -27,
    KEY_PAGE_UP = -28,
    KEY_PAGE_DOWN = -29,
    KEY_F1 = -31,
    KEY_F2 = -32,
    KEY_F3 = -33,
    KEY_F4 = -34,
    KEY_F5 = -35,
    KEY_F6 = -36,
    KEY_F7 = -37,
    KEY_F8 = -38,
    KEY_F9 = -39,
    KEY_F10 = -40,
    KEY_F11 = -41,
    KEY_F12 = -42,
};

// One client's reading of the VT input protocol: which sequences are keys,
// and how the few bytes the clients read differently are read. A sequence
// is written without its ESC; one not listed is no key.
struct KeyName {
    // A sequence of up to 7 bytes, with its length, as one number.
    static constexpr uint64_t pack(std::string_view s) {
        uint64_t v = s.size();
        for (char c : s) v = v << 8 | uint8_t(c);
        return v;
    }
    constexpr KeyName(std::string_view s, int32_t c) : packed(pack(s)), code(c) {}
    uint64_t packed;
    int32_t code;
};
struct KeyTable {
    const KeyName* keys;
    size_t count;
    int32_t backspace;            // what both 8 and 127 arrive as
    bool loose_control_strings;   // BEL ends a control string, and so does an ESC (the byte after it read afresh)
    bool replace_invalid;         // a byte that starts no character reads as U+FFFD instead of being dropped
};
// The view's keys and the line editor's.
extern const KeyTable view_keys;
extern const KeyTable editor_keys;

// One item of input: a key (a character, or a special key with character
// 0), a mouse report (button byte, column, row from 1) or a cursor
// position report (row, column from 1); `none` when the bytes were read and
// mean nothing to the client.
struct InputItem {
    enum Kind : uint8_t { none, key, mouse, cursor_report } kind = none;
    bool release = false;  // a mouse report of a release
    bool alt = false;      // a key typed with Alt (ESC before it)
    int32_t character = 0, special = 0;
    int32_t values[3] = {0, 0, 0};
};
enum class Decoded { done, incomplete, invalid };

// Decodes the item that starts at p, whose bytes end before end (p < end):
// done with its length, incomplete when the bytes end inside it (more may
// complete it), invalid when p starts no character (length: the bytes that
// looked like one, at least 1). The one decoder of the protocol: the view's
// buffer and the line editor's reader both go through it.
Decoded decode_item(const uint8_t* p, const uint8_t* end, const KeyTable& table, InputItem& item, size_t& length);

// Event flag bits (those of event! values).
enum EventFlag : uint32_t {
    FLAG_SPECIAL = 0x1,
    FLAG_AUX_DOWN = 0x400000,
    FLAG_ALT_DOWN = 0x800000,
    FLAG_MID_DOWN = 0x1000000,
    FLAG_DOWN = 0x2000000,
    FLAG_AWAY = 0x4000000,
    FLAG_CONTROL = 0x10000000,
    FLAG_SHIFT = 0x20000000,
    FLAG_ALT = 0x40000000,
};

// Event type ids used by the backend (those of event! values).
enum EventType : int32_t {
    EVT_DOWN = 1,
    EVT_UP = 2,
    EVT_MID_DOWN = 3,
    EVT_MID_UP = 4,
    EVT_ALT_DOWN = 5,
    EVT_ALT_UP = 6,
    EVT_CLICK = 9,
    EVT_DBL_CLICK = 10,
    EVT_WHEEL = 11,
    EVT_OVER = 12,
    EVT_KEY = 13,
    EVT_KEY_DOWN = 14,
    EVT_FOCUS = 17,
    EVT_UNFOCUS = 18,
    EVT_SELECT = 25,
    EVT_CHANGE = 26,
    EVT_RESIZE = 30,
    EVT_TIME = 33,
};

// Where decoded input goes. Positions are in character cells as the
// terminal counts them, columns and rows from 0: where the UI stands is the
// sink's to know (cursor reports tell it).
struct InputSink {
    virtual ~InputSink() = default;
    // A cursor position report: the terminal's cursor row and column.
    virtual void cursor_report(int32_t row, int32_t column) { (void)row, (void)column; }
    // A character (special 0) or a special key (character 0); alt when it
    // was typed with Alt (ESC glued to the character).
    virtual void key(int32_t character, int32_t special, bool alt) = 0;
    // A press or release of button 0-2: type 1-6 (down, up, mid-down ...).
    virtual void mouse_button(int32_t type, float x, float y, uint32_t flags) = 0;
    virtual void mouse_move(float x, float y, uint32_t flags) = 0;
    virtual void wheel(float steps, float x, float y, uint32_t flags) = 0;
};

class InputDecoder {
public:
    static constexpr size_t kMaxHeldTail = 4096;

    void append(const uint8_t* bytes, size_t n);
    void append(const char* bytes, size_t n) { append(reinterpret_cast<const uint8_t*>(bytes), n); }
    // Forgets every byte, a held tail included.
    void reset();
    size_t pending() const { return buffer_.size(); }

    // Decodes what the buffer holds into events for sink.
    void decode(InputSink& sink);

    // 1 while every button is released, 0 after a press report.
    int32_t button_state = 1;

private:
    void mouse_report(int32_t button_byte, int32_t column, int32_t row, bool release, InputSink& sink);
    void deliver(const InputItem& item, InputSink& sink);

    std::vector<uint8_t> buffer_;
    // Bytes at the head of the buffer kept from the last decode because they
    // ended mid-sequence; 0 when none were.
    size_t held_ = 0;
    // The next byte to decode: the items before it are delivered or being
    // delivered.
    size_t read_ = 0;
    // Count resets and decoding passes, so that a pass stops when an event's
    // handler ran a nested loop that emptied the buffer or decoded it on.
    uint32_t resets_ = 0, passes_ = 0;
};

}  // namespace vyx::gui
