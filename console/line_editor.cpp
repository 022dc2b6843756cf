// The console's line editor.
//
// On a terminal each line is edited in raw mode, from `setup` to the end of
// `edit`: keys arrive as bytes and escape sequences, the editor keeps the
// line as code points with a cursor, and every change is drawn by moving
// the cursor relative to the prompt's row and writing prompt and line again
// (or, typing at the end, the character alone). Offsets count cells from
// column 0 of the prompt's row, row after row, `columns` cells to a row; a
// wide character that would start in a row's last cell starts the next row
// (three cells counted), as the terminal itself shows it.
#include "console/line_editor.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "datatypes/actions.h"
#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/pair.h"
#include "datatypes/routine_table.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/system_object.h"
#include "evaluator/call.h"
#include "evaluator/interpreter.h"
#include "evaluator/protect.h"
#include "runtime/char_width.h"
#include "runtime/collector.h"
#include "runtime/console_output.h"
#include "runtime/output.h"
#include "runtime/platform/files.h"
#include "runtime/platform/platform.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"
#include "console/stdin.h"
#include "terminal/input.h"

namespace vyx::console {

namespace {

// ------------------------------------------------------------ keys

// Edit codes besides characters (13 Enter, 8 Backspace) and the special
// keys' codes.
constexpr int32_t K_NONE = 0;
constexpr int32_t K_FAILED = -1;     // the input is over
constexpr int32_t K_RESIZED = -100;  // not a key: the window changed size
// A character typed with Alt: K_ALT less the character.
constexpr int32_t K_ALT = -0x200000;

// How long the rest of an item whose start came is awaited: a terminal
// sends a key's sequence at once, so ESC and then a pause of 50 ms is the
// Esc key; a report (a title, a colour) may take longer; the bytes of a
// character come without fail.
int rest_wait() {
    if (reader.bytes[reader.at] != 27) return -1;
    bool report = reader.end - reader.at > 1 && (reader.bytes[reader.at + 1] == ']' || reader.bytes[reader.at + 1] == 'P');
    return report ? 100 : 50;
}

// The next key as an edit code: a character's code point, 13 for Enter,
// 8 for Backspace, a special key's negative code, K_NONE for what is no key
// (a sequence not listed, a report).
int32_t read_key() {
    for (;;) {
        if (reader.at < reader.end) {
            gui::InputItem item;
            size_t length = 0;
            if (gui::decode_item(reader.bytes + reader.at, reader.bytes + reader.end, gui::editor_keys, item,
                                  length) == gui::Decoded::done) {
                reader.at += length;
                if (item.kind != gui::InputItem::key) return K_NONE;
                if (item.alt) return K_ALT - item.character;
                return item.special ? item.special : item.character;
            }
            // The bytes end inside an item: its rest is awaited.
            bool room = reader.at > 0 || reader.end < sizeof reader.bytes;
            if (room && !reader.ended && platform::wait_for_input(STDIN_FILENO, rest_wait(), false) ==
                                             platform::InputWait::ready) {
                if (read_more()) continue;
            }
            // Given up: a lone ESC is the Esc key, a character cut short
            // U+FFFD, the start of a sequence nothing.
            const uint8_t first = reader.bytes[reader.at];
            int32_t code = first != 27 ? 0xFFFD : reader.end - reader.at == 1 ? 27 : K_NONE;
            reader.at = reader.end;
            return code;
        }
        if (reader.ended) return K_FAILED;
        flush_output();
        if (platform::wait_for_input(STDIN_FILENO, -1, true) == platform::InputWait::resized) return K_RESIZED;
        if (!read_more()) return K_FAILED;
    }
}

// ------------------------------------------------------------ the editor

bool console_input = false;  // standard input is a terminal
bool editing = false;        // and standard output too: lines are edited

struct Editor {
    Cell line{TYPE_NONE, 0, 0, 0};     // the string edited, as `ask` gave it
    Cell history{TYPE_NONE, 0, 0, 0};  // the history block, newest first
    std::u32string text;               // the line's characters while it is edited
    size_t cursor = 0;
    std::u32string prompt;
    bool raw = false;                  // raw mode is on (from setup to the end of edit)
    int columns = -1, rows = -1;
    int prompt_col = 0, prompt_row = 0;  // where the prompt starts (row on the screen)
    int end_row = 0;                     // the last row of prompt and line
    // Where the terminal's cursor is (row on the screen); column == columns
    // after the last cell of a row was written and before the next character.
    int cur_row = 0, cur_col = 0;
    bool full = true;    // the next redraw erases and rewrites
    bool first = true;   // the next redraw asks where the prompt starts
    bool hidden = false; // line characters show as "*"
    std::string out;     // one redraw's bytes
    std::string drawn;   // prompt and line as measured, ready to write
};
Editor ed;

// What a completion or a cancelled line leaves for the next edit: its text,
// and the cursor that edit starts with.
std::u32string pending_input;
size_t pending_cursor = 0;

void mark_editor() {
    collector::mark_cell(&ed.line);
    collector::mark_cell(&ed.history);
}

// The window's size in character cells; 0x0 when there is no terminal.
void window_size(int32_t& columns, int32_t& rows) {
    columns = rows = 0;
    if (!platform::window_size(STDOUT_FILENO, columns, rows)) platform::window_size(STDIN_FILENO, columns, rows);
}

Cell* console_size() { return const_cast<Cell*>(system_object::field({"console", "size"})); }

// Writes the window's size into system/console/size; a window that tells
// none keeps what is there.
void refresh_size() {
    int32_t columns, rows;
    window_size(columns, rows);
    if (columns <= 0 || rows <= 0) return;
    if (Cell* size = console_size()) pair::make_at(size, columns, rows);
}

// Columns and rows from system/console/size, then from the terminal, which
// also tells the console; 0, or -1 when the terminal tells nothing usable.
int get_window_size() {
    Cell* size = console_size();
    if (size && type_of(size) == TYPE_PAIR) {
        ed.columns = int32_t(size->data2);
        ed.rows = int32_t(size->data3);
    }
    int32_t columns = 0, rows = 0;
    window_size(columns, rows);
    if (columns <= 0 || rows <= 0) {
        if (ed.columns <= 0) {
            ed.columns = 80;
            if (size && type_of(size) == TYPE_PAIR) pair::make_at(size, 80, int32_t(size->data3));
        }
        if (ed.rows <= 0) ed.rows = 24;
        return -1;
    }
    ed.columns = columns;
    ed.rows = rows;
    if ((size = console_size())) pair::make_at(size, columns, rows);
    return 0;
}

void raw_mode_on() {
    ed.raw = platform::raw_mode_on(STDIN_FILENO, false);
    ed.out.reserve(32768);
}

void raw_mode_off() {
    platform::raw_mode_off();
    ed.raw = false;
    // The buffers live only as long as the edit.
    std::string().swap(ed.out);
    std::string().swap(ed.drawn);
}

// Writes what the redraws prepared; while keys are queued (a paste) the
// bytes gather for one write when the queue is empty (or they grow large).
void write_out(bool now = false) {
    if (ed.out.empty()) return;
    if (!now && reader.at < reader.end && ed.out.size() < 16384) return;
    flush_output();
    write_all(output_fd(), ed.out.data(), ed.out.size());
    ed.out.clear();
}

void put_number(int n) {
    char digits[12];
    int k = 0;
    do {
        digits[k++] = char('0' + n % 10);
        n /= 10;
    } while (n);
    while (k) ed.out += digits[--k];
}

void put_sequence(int n, char final) {
    ed.out += "\x1b[";
    if (n != 1) put_number(n);
    ed.out += final;
}

// The cursor to `col` of screen row `row`, moved relative to where it is.
void move_to(int row, int col) {
    if (ed.cur_col >= ed.columns) {
        // Past the end of a full row: a line feed starts the next one
        // (scrolling at the bottom); anything else starts from column 0.
        if (row == ed.cur_row + 1 && col == 0) {
            ed.out += '\n';
            if (ed.cur_row + 1 >= ed.rows) {
                ed.prompt_row--;
                ed.end_row = std::max(0, ed.end_row - 1);
                row--;
            }
            ed.cur_row = row;
            ed.cur_col = 0;
            return;
        }
        ed.out += '\r';
        ed.cur_col = 0;
    }
    row = std::clamp(row, 0, std::max(0, ed.rows - 1));
    if (row < ed.cur_row) put_sequence(ed.cur_row - row, 'A');
    if (row > ed.cur_row) put_sequence(row - ed.cur_row, 'B');
    ed.cur_row = row;
    if (col == ed.cur_col) return;
    if (col == 0) {
        ed.out += '\r';
    } else if (col > ed.cur_col) {
        put_sequence(col - ed.cur_col, 'C');
    } else {
        put_sequence(ed.cur_col - col, 'D');
    }
    ed.cur_col = col;
}

// The text of the escape sequence at p[i] (an ESC followed by "[" or "("):
// the bracket, digits and ";", and the one character after them. Answers
// the index after it.
size_t skip_escape_sequence(const char32_t* p, size_t i, size_t n, bool emit) {
    size_t j = i + 1;  // the bracket
    j++;
    while (j < n && ((p[j] >= '0' && p[j] <= '9') || p[j] == ';')) j++;
    if (j < n) j++;
    if (emit)
        for (size_t k = i + 1; k < j; k++) unicode::append_utf8(ed.drawn, p[k]);
    return j;
}

// The cells a character of the line takes: pictographs of U+1F300 to
// U+1F5FF two, whatever the width tables say.
int cell_width(char32_t c) { return (c >= 0x1F300 && c <= 0x1F5FF) ? 2 : char_display_width(c); }

// Measures n characters starting with `room` cells left on the first row
// and emits them into `drawn` (when `emit`): a tab is four spaces, a line
// feed (in an entry of several lines recalled from the history) blanks the
// rest of its row, an escape sequence takes no cell, a wide character two
// cells, or three when it would start in a row's last cell (it starts the
// next row).
int display_width(const char32_t* p, size_t n, int room, bool emit, bool hidden) {
    int total = 0;
    int left = room;
    for (size_t i = 0; i < n; i++) {
        char32_t c = p[i];
        int w;
        if (hidden) {
            if (emit) ed.drawn += '*';
            w = 1;
        } else if (c == '\t') {
            if (emit) ed.drawn += "    ";
            w = 4;
        } else if (c == '\n') {
            if (emit) ed.drawn.append(size_t(left), ' ');
            w = left;
        } else if (c == 27) {
            if (emit) ed.drawn += '\x1b';
            if (i + 1 < n && (p[i + 1] == '[' || p[i + 1] == '(')) i = skip_escape_sequence(p, i, n, emit) - 1;
            continue;
        } else {
            w = cell_width(c);
            if (w == 0 && c != 0) {
                if (emit) unicode::append_utf8(ed.drawn, c);
                continue;
            }
            if (emit) {
                if (c == 0) continue;
                // Other control characters would move the terminal's cursor:
                // they show as the replacement character, one cell.
                unicode::append_utf8(ed.drawn, c < 32 || (c >= 127 && c < 160) ? 0xFFFD : c);
            }
            if (w == 0) continue;
        }
        if (w == 2 && left == 1) {
            total += 3;
            left = ed.columns - 2;
            continue;
        }
        total += w;
        left -= w;
        while (left <= 0) left += ed.columns;
    }
    return total;
}

int mod(int a, int b) { return ((a % b) + b) % b; }

// The screen row a text written from the prompt's start to offset `end`
// leaves the cursor on: a full last row keeps it on that row.
int last_row(int end) { return end > 0 && end % ed.columns == 0 ? end / ed.columns - 1 : end / ed.columns; }

// After writing text that ends at offset `end` (from the prompt's start):
// where the cursor is, and how far the screen scrolled.
void wrote_to(int end) {
    int row = ed.prompt_row + last_row(end);
    if (row >= ed.rows) {
        ed.prompt_row -= row - (ed.rows - 1);
        row = ed.rows - 1;
    }
    ed.cur_row = row;
    ed.cur_col = end > 0 && end % ed.columns == 0 ? ed.columns : end % ed.columns;
}

// The cursor to offset P of a line that ends at offset E.
void set_cursor(int P, int E) {
    int R = P / ed.columns, C = P % ed.columns;
    if (!ed.hidden && ed.cursor < ed.text.size() && C == ed.columns - 1 && cell_width(ed.text[ed.cursor]) == 2) {
        R++;
        C = 0;
    }
    move_to(ed.prompt_row + R, C);
    ed.end_row = std::max(ed.cur_row, ed.prompt_row + last_row(E));
}

// Where the terminal's cursor is, asked with ESC[6n; false when no reply
// came within 100 ms. Keys that arrive meanwhile stay queued.
bool query_cursor(int& row, int& col) {
    write_out(true);
    flush_output();
    if (!write_all(output_fd(), "\x1b[6n", 4)) return false;
    auto started = std::chrono::steady_clock::now();
    size_t i = reader.at;  // the items before i are keys typed ahead
    for (;;) {
        while (i < reader.end) {
            gui::InputItem item;
            size_t length = 0;
            if (gui::decode_item(reader.bytes + i, reader.bytes + reader.end, gui::editor_keys, item, length) !=
                gui::Decoded::done)
                break;  // unfinished: decoded again with what follows
            if (item.kind == gui::InputItem::cursor_report) {
                std::memmove(reader.bytes + i, reader.bytes + i + length, reader.end - i - length);
                reader.end -= length;
                row = item.values[0] - 1;
                col = item.values[1] - 1;
                return true;
            }
            i += length;
        }
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        int left = 100 - int(spent.count());
        if (left <= 0 || reader.ended) return false;
        if (reader.at == 0 && reader.end == sizeof reader.bytes) return false;
        if (platform::wait_for_input(STDIN_FILENO, left, false) != platform::InputWait::ready) return false;
        size_t before = reader.at;
        if (!read_more()) return false;
        i -= before - reader.at;
    }
}

// The prompt's place on the screen, at the first redraw of an edit.
void find_prompt() {
    int row, col;
    if (query_cursor(row, col)) {
        ed.prompt_row = std::clamp(row, 0, std::max(0, ed.rows - 1));
        ed.prompt_col = std::clamp(col, 0, ed.columns - 1);
    } else {
        // No reply: the column printing reached; the row taken as the last.
        ed.prompt_row = std::max(0, ed.rows - 1);
        ed.prompt_col = int(output_column() % uint32_t(ed.columns));
    }
    ed.cur_row = ed.prompt_row;
    ed.cur_col = ed.prompt_col;
}

// Measures prompt and line: P the cursor's offset, E the end's; with
// `emit`, `drawn` holds what to write.
void measure(int& P, int& E, bool emit) {
    ed.drawn.clear();
    int cols = ed.columns;
    P = ed.prompt_col + display_width(ed.prompt.data(), ed.prompt.size(), cols - ed.prompt_col, emit, false);
    P += display_width(ed.text.data(), ed.cursor, cols - mod(P, cols), emit, ed.hidden);
    E = P + display_width(ed.text.data() + ed.cursor, ed.text.size() - ed.cursor, cols - mod(P, cols), emit, ed.hidden);
}

// Offsets of the last measure, good until the line, the cursor or the
// width change: typing at the end extends them without measuring again.
bool measured = false;
int last_P = 0, last_E = 0;

// What the screen shows of this edit: the prompt and the line as last
// written (a line cut short by an erasure shows less, never more). A redraw
// rewrites only what differs from it; it is not known before the first
// redraw of an edit, after a resize or a completion.
struct Shown {
    bool known = false;
    std::u32string prompt, text;
    bool hidden = false;
    int columns = 0;
} shown;

void remember_shown() {
    shown.known = true;
    shown.prompt = ed.prompt;
    shown.text = ed.text;
    shown.hidden = ed.hidden;
    shown.columns = ed.columns;
}

// The cells prompt and line fill, one character each, from the prompt's
// first cell; false when a character is not one plain cell (an escape
// sequence, a joining mark, a wide or control character), whose rows the
// terminal may lay out otherwise than the cells counted.
bool plain_cells(const std::u32string& prompt, const std::u32string& text, bool hidden, std::u32string& cells) {
    cells.clear();
    auto add = [&](char32_t c, bool hide) {
        if (hide) {
            cells += U'*';
        } else if (c == '\t') {
            cells += U"    ";
        } else {
            if (c < 32 || (c >= 127 && c < 160) || cell_width(c) != 1) return false;
            cells += c;
        }
        return true;
    };
    for (char32_t c : prompt)
        if (!add(c, false)) return false;
    for (char32_t c : text)
        if (!add(c, hidden)) return false;
    return true;
}

// The line's rows that differ from what the screen shows, each mended the
// cheapest way: the differing cells written, or the row's cells shifted by
// inserting or deleting as many as the line grew or shrank (the cells that
// move in written); rows the line no longer reaches are erased, rows above
// the screen's top left as they are. False (nothing written) when a
// character is not one plain cell.
bool mend_rows() {
    static std::u32string was, now;
    if (!plain_cells(shown.prompt, shown.text, shown.hidden, was) ||
        !plain_cells(ed.prompt, ed.text, ed.hidden, now))
        return false;
    const int cols = ed.columns, start = ed.prompt_col;
    const int old_end = start + int(was.size()), new_end = start + int(now.size());
    // Cell at offset o (from column 0 of the prompt's row); 0 past the end,
    // an erased cell.
    auto cell = [&](const std::u32string& c, int o) -> char32_t {
        return o - start < int(c.size()) ? c[size_t(o - start)] : 0;
    };
    size_t f = 0;
    while (f < was.size() && f < now.size() && was[f] == now[f]) f++;
    const int first = start + int(f);
    const int shift = new_end - old_end;
    // Cells from..to of the new line as bytes (those past its end are
    // erased ones, not written), and how many cells they are.
    std::string bytes;
    auto put_cells = [&](int from, int to) {
        bytes.clear();
        int o = from;
        for (; o < to && o < new_end; o++) unicode::append_utf8(bytes, now[size_t(o - start)]);
        return std::max(0, o - from);
    };
    for (int r = first / cols; r <= last_row(new_end); r++) {
        const int s = r * cols;
        int a = std::max(first, s) - s, b = cols;
        while (a < cols && cell(was, s + a) == cell(now, s + a)) a++;
        if (a == cols) continue;
        while (b > a && cell(was, s + b - 1) == cell(now, s + b - 1)) b--;
        // The differing cells written as they are; an end of the line before
        // the last of them erases the rest of the row.
        put_cells(s + a, s + b);
        size_t cost = bytes.size() + (new_end < s + b ? 3 : 0);
        // Or the row's cells shifted as far as the line grew or shrank, when
        // that is all that changed past the first difference: the cells that
        // come in written.
        const int k = std::abs(shift);
        char shifting = 0;
        if (k > 0 && a + k < cols) {
            bool fits = true;
            for (int c = a; c + k < cols && fits; c++)
                fits = shift > 0 ? cell(now, s + c + k) == cell(was, s + c) : cell(now, s + c) == cell(was, s + c + k);
            put_cells(shift > 0 ? s + a : s + cols - k, shift > 0 ? s + a + k : s + cols);
            if (fits && bytes.size() + (shift > 0 ? 4 : 10) < cost) shifting = shift > 0 ? '@' : 'P';
        }
        // A row below the screen's last: the screen scrolls to reach it.
        while (ed.prompt_row + r >= ed.rows) {
            move_to(ed.rows - 1, 0);
            ed.out += '\n';
            ed.prompt_row--;
            ed.cur_col = 0;
        }
        if (ed.prompt_row + r < 0) continue;
        move_to(ed.prompt_row + r, a);
        if (shifting) put_sequence(k, shifting);
        int from = shifting == '@' ? s + a : shifting == 'P' ? s + cols - k : s + a;
        int to = shifting == '@' ? s + a + k : shifting == 'P' ? s + cols : s + b;
        int n = put_cells(from, to);
        if (n > 0) {
            move_to(ed.prompt_row + r, from - s);
            ed.out += bytes;
            ed.cur_col += n;
        }
        if (!shifting && new_end < s + b) ed.out += "\x1b[K";
    }
    if (last_row(old_end) > last_row(new_end) && ed.prompt_row + last_row(new_end) + 1 < ed.rows) {
        move_to(std::max(0, ed.prompt_row + last_row(new_end) + 1), 0);
        ed.out += "\x1b[J";
    }
    return true;
}

// The offset (from column 0 of the prompt's row) where the line's character
// `from` starts, and the rest of the line from there emitted into `drawn`.
int measure_tail(size_t from) {
    int cols = ed.columns;
    int D = ed.prompt_col + display_width(ed.prompt.data(), ed.prompt.size(), cols - ed.prompt_col, false, false);
    D += display_width(ed.text.data(), from, cols - mod(D, cols), false, ed.hidden);
    ed.drawn.clear();
    display_width(ed.text.data() + from, ed.text.size() - from, cols - mod(D, cols), true, ed.hidden);
    return D;
}

// Redraws prompt and line (with the full redraw flag) and places the
// cursor; each redraw is at most one write. What the screen already shows
// the same is not written again.
void refresh_line() {
    if (ed.first) {
        ed.first = false;
        find_prompt();
        ed.full = true;
        shown.known = false;
    }
    int P, E;
    bool full = ed.full;
    bool known = full && shown.known && shown.prompt == ed.prompt && shown.hidden == ed.hidden &&
                 shown.columns == ed.columns;
    if (measured && !full) {
        P = last_P;
        E = last_E;
    } else {
        measure(P, E, full && !known);
    }
    last_P = P;
    last_E = E;
    measured = true;
    if (known && mend_rows()) {
        remember_shown();
    } else if (known) {
        // The rest of the line rewritten from its first character that
        // differs (a joining mark with the character before it), when that
        // is on the screen.
        size_t same = 0, n = std::min(shown.text.size(), ed.text.size());
        while (same < n && shown.text[same] == ed.text[same]) same++;
        while (same > 0 && same < ed.text.size() && cell_width(ed.text[same]) == 0) same--;
        int D = measure_tail(same);
        if (ed.prompt_row + D / ed.columns < 0) {
            measure(P, E, true);
            ed.prompt_row = 0;
            move_to(ed.prompt_row, ed.prompt_col);
        } else {
            move_to(ed.prompt_row + D / ed.columns, D % ed.columns);
        }
        ed.out += "\x1b[J";
        ed.out += ed.drawn;
        wrote_to(E);
        remember_shown();
    } else if (full) {
        // Rows above the screen's top cannot be reached: the line is written
        // again from the top row.
        ed.prompt_row = std::max(0, ed.prompt_row);
        move_to(ed.prompt_row, ed.prompt_col);
        ed.out += "\x1b[J";
        ed.out += ed.drawn;
        wrote_to(E);
        remember_shown();
    } else if (shown.known && shown.text.size() != ed.text.size()) {
        // Nothing written: a line cut at its end is erased after this
        // redraw (moving the cursor changes no text); any other change
        // leaves the screen unknown.
        if (ed.text.size() < shown.text.size()) shown.text.resize(ed.text.size());
        else shown.known = false;
    }
    set_cursor(P, E);
    write_out();
}

// A character typed at the end of the line: written alone. The offsets
// grow by its cells from where the line ended.
void append_at_end(char32_t c) {
    int P, E;
    if (ed.first) {
        ed.first = false;
        find_prompt();
        measure(P, E, false);
        shown.known = false;
    } else if (measured) {
        E = last_E;
    } else {
        measure(P, E, false);
    }
    // Written alone, the character goes after what the screen shows of the
    // line, which is the line as it stands.
    if (shown.known && shown.text.size() == ed.text.size()) shown.text.push_back(c);
    else shown.known = false;
    ed.text.push_back(c);
    ed.cursor = ed.text.size();
    ed.drawn.clear();
    E += display_width(&c, 1, ed.columns - mod(E, ed.columns), true, ed.hidden);
    // A wide character the row's last cell cannot hold: the terminal starts
    // the next row with it, as the measure counts.
    ed.out += ed.drawn;
    wrote_to(E);
    last_P = last_E = E;
    measured = true;
    ed.full = false;
}

// ------------------------------------------------------------ the line and history

void text_of(const Cell* str, std::u32string& into) {
    into.clear();
    uint32_t n = series::length_from_head(str);
    into.reserve(n);
    for (uint32_t k = 0; k < n; k++) into.push_back(char32_t(string::char_at(str, k)));
}

// Writes the edited text into the line string (its index stays).
void store_line() {
    Cell line = ed.line;
    string::clear(&line);
    line.data1 = 0;
    SeriesBuffer* b = node_buffer(line.data2);
    for (char32_t c : ed.text) b = string::append_char(b, uint32_t(c));
}

uint32_t history_count() {
    if (type_of(&ed.history) != TYPE_BLOCK) return 0;
    return series::length_from_head(&ed.history);
}

// The history entry at pos (0 the newest) becomes the line, cursor at its
// end. An entry that is not a string is formed.
void fetch_history(uint32_t pos) {
    ed.text.clear();
    if (pos < history_count()) {
        collector::Rooted<2> r;
        series::element_value(&ed.history, pos, &r[0]);
        if (is_any_string(type_of(&r[0]))) {
            Cell head = r[0];
            head.data1 = 0;
            text_of(&head, ed.text);
        } else {
            string::make_at(&r[1], 16);
            block::form_cell(&r[0], &r[1], NO_LIMIT);
            text_of(&r[1], ed.text);
        }
    }
    ed.cursor = ed.text.size();
}

// The line (the same string) goes in front of the history: not when hidden,
// empty, or the same as the newest entry.
void add_history() {
    if (ed.hidden || ed.text.empty() || type_of(&ed.history) != TYPE_BLOCK) return;
    if (history_count() > 0) {
        Cell newest;
        series::element_value(&ed.history, 0, &newest);
        if (type_of(&newest) == TYPE_STRING) {
            std::u32string t;
            Cell head = newest;
            head.data1 = 0;
            text_of(&head, t);
            if (t == ed.text) return;
        }
    }
    const Cell* insert = system_object::library_value("insert", {});
    if (!insert) return;
    collector::Rooted<3> r;
    r[0] = *insert;
    r[1] = ed.history;
    r[1].data1 = 0;
    r[2] = ed.line;
    r[2].data1 = 0;
    Cell* saved = stack::top;
    Cell held[2];
    protect::Guard guard;
    if (guard.run([&] { call::call_fenced(&r[0], &r[1], 2, held); })) stack::top = saved;
}

// ------------------------------------------------------------ completion

// The candidates last listed under the line: a second Tab that finds the
// same ones lists them no more (any other key forgets them).
std::vector<std::u32string> listed;

int text_width(const std::u32string& t) {
    int w = 0;
    for (char32_t c : t) w += std::max(0, cell_width(c));
    return w;
}

// Lists candidates below the line in columns fitted to the width, filled
// down then across as ls does, each row its own line; the prompt and line
// are then drawn again below them.
void list_candidates(const std::vector<std::u32string>& names) {
    int widest = 0;
    for (const auto& n : names) widest = std::max(widest, text_width(n));
    int column = widest + 2;
    int count = int(names.size());
    int across = std::max(1, (ed.columns + 1) / column);
    int down = (count + across - 1) / across;
    across = (count + down - 1) / down;
    move_to(ed.end_row, 0);
    ed.out += "\r\n";
    for (int r = 0; r < down; r++) {
        std::string row;
        for (int c = 0; c < across; c++) {
            int k = c * down + r;
            if (k >= count) break;
            // (A control character in a file's name shows as in the line.)
            for (char32_t ch : names[size_t(k)])
                unicode::append_utf8(row, ch < 32 || (ch >= 127 && ch < 160) ? 0xFFFD : ch);
            if (c + 1 < across && (c + 1) * down + r < count)
                row.append(size_t(column - text_width(names[size_t(k)])), ' ');
        }
        ed.out += row;
        ed.out += "\r\n";
    }
    write_out(true);
    // The prompt starts again where the list ended.
    ed.first = true;
}

// Completion of what ends at the cursor (the library's complete-input):
// answers the number of values it gave (0: nothing to complete), or -1 when
// it failed, which leaves the line as it was. With several candidates the
// line is completed to their common part and they are listed below it.
int complete() {
    const Cell* fn = system_object::library_value("vyx-complete-ctx", {"complete-input"});
    if (!fn || type_of(fn) != TYPE_FUNCTION) return -1;
    collector::Rooted<4> r;
    r[0] = *fn;
    store_line();
    r[1] = ed.line;
    r[1].data1 = uint32_t(ed.cursor);
    r[2] = Cell{TYPE_LOGIC, 1, 0, 0};
    Cell name = series::named_word("complete-input");
    Cell* saved = stack::top;
    // A throw out of the completion (a halt) ends it like an error: the
    // edit goes on, at the prompt a halt would have come back to.
    Cell held[2];
    protect::Guard guard;
    bool answered = false;
    bool ok = guard.run([&] {
        if (Cell* out = call::call_fenced(&r[0], &r[1], 2, held, &name)) {
            r[3] = *out;
            answered = true;
        }
    });
    stack::top = saved;
    // Whatever the completion printed, the line is drawn whole again.
    shown.known = false;
    if (!ok || !answered) return -1;
    if (type_of(&r[3]) != TYPE_BLOCK) return -1;
    uint32_t n = series::rs_length(&r[3]);
    if (n == 0) return 0;
    Cell first;
    series::element_value(&r[3], r[3].data1, &first);
    if (!is_any_string(type_of(&first))) return -1;
    std::u32string all;
    Cell head = first;
    head.data1 = 0;
    text_of(&head, all);
    size_t at = std::min<size_t>(first.data1, all.size());
    if (n == 1) {
        pending_input = ed.text;
        pending_cursor = ed.cursor;
        ed.text = all;
        ed.cursor = at;
    } else {
        std::vector<std::u32string> names;
        for (uint32_t k = 1; k < n; k++) {
            collector::Rooted<2> item;
            series::element_value(&r[3], r[3].data1 + k, &item[0]);
            std::u32string t;
            if (is_any_string(type_of(&item[0]))) {
                Cell h = item[0];
                text_of(&h, t);
                t.erase(0, h.data1);
            } else {
                string::make_at(&item[1], 16);
                block::form_cell(&item[0], &item[1], NO_LIMIT);
                text_of(&item[1], t);
            }
            names.push_back(std::move(t));
        }
        ed.text = all;
        ed.cursor = at;
        if (names != listed) {
            list_candidates(names);
            listed = std::move(names);
        }
    }
    ed.full = true;
    refresh_line();
    return int(n);
}

// ------------------------------------------------------------ the editing loop

// The window changed: its new size, the prompt's row found again from
// where the terminal put the cursor (it may have moved the text), and the
// line drawn at the new width.
void resized() {
    measured = false;
    shown.known = false;
    get_window_size();
    int row, col;
    if (query_cursor(row, col)) {
        int P, E;
        ed.prompt_col = mod(ed.prompt_col, ed.columns);
        measure(P, E, false);
        ed.prompt_row = std::max(0, row - P / ed.columns);
        ed.cur_row = row;
        ed.cur_col = std::clamp(col, 0, ed.columns - 1);
    } else {
        ed.cur_col = std::min(ed.cur_col, ed.columns - 1);
    }
    ed.full = true;
    refresh_line();
}

void take_pending() {
    if (pending_input.empty()) return;
    ed.text += pending_input;
    ed.cursor = std::min(pending_cursor, ed.text.size());
}

void end_at_last_row() {
    move_to(ed.end_row, 0);
    write_out(true);
}

// Words for the word keys: a run of characters other than blanks and the
// delimiters of values and paths.
bool word_char(char32_t c) {
    return !(c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'[' || c == U']' || c == U'(' || c == U')' ||
             c == U'{' || c == U'}' || c == U'"' || c == U'/' || c == U':' || c == U';' || c == U'\'');
}

// The start of the word before the cursor, or of the line.
size_t word_start() {
    size_t i = ed.cursor;
    while (i > 0 && !word_char(ed.text[i - 1])) i--;
    while (i > 0 && word_char(ed.text[i - 1])) i--;
    return i;
}

// The end of the word after the cursor, or of the line.
size_t word_end() {
    size_t i = ed.cursor, n = ed.text.size();
    while (i < n && !word_char(ed.text[i])) i++;
    while (i < n && word_char(ed.text[i])) i++;
    return i;
}

// Alt with a character: word moves and word deletes (Alt+Backspace is
// Ctrl-W too); any other is no key, and the line stays as it is.
void alt_key(int32_t c) {
    size_t to;
    switch (c) {
    case 'b':
    case 'B':
        ed.cursor = word_start();
        break;
    case 'f':
    case 'F':
        ed.cursor = word_end();
        break;
    case 'd':
    case 'D':
        to = word_end();
        if (to == ed.cursor) return;
        ed.text.erase(ed.cursor, to - ed.cursor);
        break;
    case 8:
        to = word_start();
        if (to == ed.cursor) return;
        ed.text.erase(to, ed.cursor - to);
        ed.cursor = to;
        break;
    default:
        return;
    }
    refresh_line();
}

// Edits the line until Enter, Esc, Ctrl-C or Ctrl-D ends it.
void edit_line() {
    uint32_t count = history_count();
    int64_t pos = -1;
    listed.clear();
    get_window_size();
    take_pending();
    refresh_line();
    for (;;) {
        ed.full = true;
        int32_t key = read_key();
        // Only a character typed at the end keeps the last measure good.
        if (!((key == 9 || key >= 32) && ed.cursor == ed.text.size())) measured = false;
        if (key == K_FAILED) {
            // The terminal is gone or its input over: the line as it stands.
            end_at_last_row();
            return;
        }
        if (key == K_RESIZED) {
            resized();
            continue;
        }
        if (key != 9) listed.clear();
        if (key <= K_ALT) {
            alt_key(K_ALT - key);
            continue;
        }
        if (key == 9) {
            int n = complete();
            if (n != 0) key = -1;
        }
        size_t size = ed.text.size();
        switch (key) {
        case 13:
            end_at_last_row();
            store_line();
            add_history();
            pending_input.clear();
            return;
        case 8:
        case 127:
            if (ed.cursor > 0) {
                ed.text.erase(--ed.cursor, 1);
                if (ed.cursor == ed.text.size()) {
                    ed.full = false;
                    refresh_line();
                    ed.out += "\x1b[J";
                    write_out(true);
                } else {
                    refresh_line();
                }
            }
            break;
        case gui::KEY_LEFT:
        case 2:
            if (ed.cursor > 0) {
                ed.cursor--;
                ed.full = false;
                refresh_line();
            }
            break;
        case gui::KEY_RIGHT:
        case 6:
            if (ed.cursor < size) {
                ed.cursor++;
                ed.full = false;
                refresh_line();
            }
            break;
        case gui::KEY_HOME:
        case 1:
            ed.cursor = 0;
            refresh_line();
            break;
        case gui::KEY_END:
        case 5:
            ed.cursor = size;
            refresh_line();
            break;
        case gui::KEY_DELETE:
            if (ed.cursor < size) {
                ed.text.erase(ed.cursor, 1);
                refresh_line();
            }
            break;
        case 11:
            if (ed.cursor < size) {
                ed.text.erase(ed.cursor);
                refresh_line();
            }
            break;
        case 4:
            if (ed.cursor < size) {
                ed.text.erase(ed.cursor, 1);
                refresh_line();
            } else if (size == 0) {
                // (assign rather than = U"q": GCC 12 sees a false overlap in the latter's inlined copy)
                ed.text.assign(1, U'q');
                end_at_last_row();
                return;
            }
            break;
        case 3:
            ed.text.assign(1, U'q');
            end_at_last_row();
            return;
        case 23:
            alt_key(8);
            break;
        case 21:
            if (ed.cursor > 0) {
                ed.text.erase(0, ed.cursor);
                ed.cursor = 0;
                refresh_line();
            }
            break;
        case 27:
            pending_input.clear();
            ed.text.push_back(27);
            end_at_last_row();
            return;
        case gui::KEY_UP:
        case 16:
            if (pos < int64_t(count) - 1) {
                fetch_history(uint32_t(++pos));
            } else {
                ed.text.clear();
                ed.cursor = 0;
            }
            refresh_line();
            break;
        case gui::KEY_DOWN:
        case 14:
            if (pos < 0) {
                ed.text.clear();
                ed.cursor = 0;
            } else {
                fetch_history(uint32_t(pos--));
            }
            refresh_line();
            break;
        default:
            if (key == 9 || key >= 32) {
                if (ed.cursor == size) {
                    append_at_end(char32_t(key));
                } else {
                    ed.text.insert(ed.cursor++, 1, char32_t(key));
                }
                refresh_line();
            }
            break;
        }
    }
}

}  // namespace

void start_editor() {
    console_input = platform::is_terminal(STDIN_FILENO);
    editing = console_input && platform::is_terminal(output_fd());
    static bool marked = false;
    if (!marked) marked = collector::add_gc_root_callback(mark_editor);
    Cell* size = console_size();
    if (size) pair::make_at(size, 0, 0);
    if (console_input) refresh_size();
    size = console_size();
    if (size && type_of(size) == TYPE_PAIR && (int32_t(size->data2) == 0 || int32_t(size->data3) == 0))
        pair::make_at(size, 80, 50);
}

bool typed_input() { return console_input; }

VYX_ROUTINE(terminal_setup, "terminal-setup",
            R"~("takes the line and history of the next edit" line [string!] hist [block!])~") {
    // A view up (an actor asking) steps aside while the line is read; the
    // edit that follows gives it the terminal back.
    if (pause_for_input) pause_for_input();
    ed.line = stack::arguments[0];
    ed.history = stack::arguments[1];
    ed.history.data1 = 0;
    if (editing && !ed.raw) raw_mode_on();
    stack::arguments->header = TYPE_UNSET;
}

VYX_ROUTINE(terminal_edit, "terminal-edit",
            R"~("reads one line into the edited line" prompt [string!] hidden? [logic!])~") {
    if (pause_for_input) pause_for_input();
    if (editing) {
        ed.hidden = stack::arguments[1].data1 != 0;
        text_of(&stack::arguments[0], ed.prompt);
        ed.prompt.erase(0, stack::arguments[0].data1);
        ed.first = true;
        ed.full = true;
        measured = false;
        ed.prompt_col = ed.prompt_row = 0;
        ed.text.clear();
        ed.cursor = 0;
        raw_mode_on();  // again: a view that stepped aside gave back the settings it found
        edit_line();
        store_line();
        raw_mode_off();
        ed.hidden = false;
        write_output("", 0, 1, true);
    } else if (console_input) {
        // Typed input whose echo cannot be drawn (output goes elsewhere): the
        // prompt, then a line as the terminal itself reads it.
        refresh_size();
        std::string prompt = string::to_utf8(&stack::arguments[0]);
        write_raw_output(prompt.data(), prompt.size());
        Cell line = ed.line;
        read_line(&line);
        if (reader.ended) write_raw_output("\n", 1);
    } else {
        ed.hidden = false;
        Cell line = ed.line;
        read_line(&line);
    }
    ed.line = ed.history = Cell{TYPE_NONE, 0, 0, 0};
    if (resume_after_input) resume_after_input();
    stack::arguments->header = TYPE_UNSET;
}

VYX_ROUTINE(terminal_terminate, "terminate-console", R"~("ends the console's terminal")~") {
    stack::arguments->header = TYPE_UNSET;
}

}  // namespace vyx::console
