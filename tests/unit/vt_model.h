// A small model of a terminal screen for the frame tests: it takes the bytes
// a frame writes (UTF-8 text, carriage returns and line feeds, SGR, cursor
// moves, erasure) and keeps the cells and the cursor as a terminal would,
// wrapping at its last column only when the next character comes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "terminal/text.h"

namespace vyx::test {

// The screen is height rows of width cells stored row by row, with the cursor at x, y counted from
// 0, 0 at the top left. Every character printed takes the pen's colours and attributes.
struct VtModel {
    // A code of 0 marks the right half of a wide character. fg and bg hold "d" for the default
    // colour or "pN" for palette entry N.
    struct Cell {
        uint32_t code = ' ';
        std::string fg = "d", bg = "d";
        uint32_t attrs = 0;
        bool operator==(const Cell&) const = default;
    };
    int32_t width, height, x = 0, y = 0;
    // Set when a character fills the last column; the next printable character wraps first. A
    // carriage return, line feed or CSI clears it.
    bool pending_wrap = false;
    Cell pen;
    std::vector<Cell> cells;

    VtModel(int32_t w, int32_t h) : width(w), height(h), cells(size_t(w) * size_t(h)) {}
    // No bounds check is made, so callers must keep cx below width and cy below height.
    Cell& at(int32_t cx, int32_t cy) { return cells[size_t(cy) * size_t(width) + size_t(cx)]; }

    void feed(const std::string& bytes) {
        size_t i = 0;
        while (i < bytes.size()) {
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            // Only ESC [ starts a sequence. Parameters are digits, ';' and '?', and the next byte
            // is taken as the final byte.
            if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                size_t j = i + 2;
                std::string params;
                while (j < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';' ||
                                            bytes[j] == '?'))
                    params += bytes[j++];
                csi(params, bytes[j]);
                i = j + 1;
            } else if (b == '\r') {
                x = 0;
                pending_wrap = false;
                i++;
            } else if (b == '\n') {
                line_feed();
                i++;
            } else {
                // The lead byte gives the length and its payload bits. For example, 0xCE 0xB1 has
                // n = 2, so 0xCE & 0x1F = 0x0E, and (0x0E << 6) | 0x31 = 0x3B1.
                size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
                uint32_t cp = n == 1 ? b : b & (0x3F >> (n - 1));
                for (size_t k = 1; k < n; k++) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
                put(cp);
                i += n;
            }
        }
    }

    void line_feed() {
        pending_wrap = false;
        if (y + 1 < height) {
            y++;
            return;
        }
        // On the bottom row a line feed scrolls: the first row is dropped and resize appends a
        // blank row of default cells, while y stays put.
        cells.erase(cells.begin(), cells.begin() + width);
        cells.resize(size_t(width) * size_t(height));
    }

    void put(uint32_t cp) {
        int w = gui::char_columns(cp);
        // A wide character that would not fit also wraps. With width 10, x 9 and w 2, we get 11 >
        // 10, so column 9 keeps its old cell.
        if (pending_wrap || x + w > width) {
            x = 0;
            line_feed();
        }
        Cell c = pen;
        c.code = cp;
        at(x, y) = c;
        // The right half gets code 0 with the pen's colours, so comparisons see the whole wide
        // character.
        if (w == 2) {
            Cell skip = pen;
            skip.code = 0;
            at(x + 1, y) = skip;
        }
        x += w;
        // With width 10, x 8 and w 2, x becomes 10, so the cursor stays on column 9 with a wrap
        // pending.
        if (x >= width) {
            x = width - 1;
            pending_wrap = true;
        }
    }

    void csi(const std::string& params, char final) {
        std::vector<int> p;
        bool priv = !params.empty() && params[0] == '?';
        std::string rest = priv ? params.substr(1) : params;
        size_t s = 0;
        // The <= loop always yields at least one value: empty parameters give {0} and "5;" gives
        // {5, 0}, so reading p[0] is always valid.
        while (s <= rest.size()) {
            size_t e = rest.find(';', s);
            if (e == std::string::npos) e = rest.size();
            p.push_back(e > s ? std::stoi(rest.substr(s, e - s)) : 0);
            s = e + 1;
        }
        if (priv) return;  // modes: cursor visibility and the like
        // A count of 0 or a missing count moves one place.
        int n = p[0] ? p[0] : 1;
        pending_wrap = false;
        switch (final) {
        case 'A': y = std::max(0, y - n); break;
        case 'B': y = std::min(height - 1, y + n); break;
        case 'C': x = std::min(width - 1, x + n); break;
        case 'D': x = std::max(0, x - n); break;
        case 'H':
            // Row and column are 1-based, with 0 or missing read as 1; they are not clamped to the
            // screen.
            y = (p[0] ? p[0] : 1) - 1;
            x = (p.size() > 1 && p[1] ? p[1] : 1) - 1;
            break;
        case 'J':
            // Any J erases from the cursor to the end of the screen, whatever its parameter. Cells
            // return to defaults, not to the pen's colours.
            for (size_t k = size_t(y) * size_t(width) + size_t(x); k < cells.size(); k++) cells[k] = Cell{};
            break;
        case 'm': sgr(p); break;
        default: break;
        }
    }

    static std::string palette(int i) { return "p" + std::to_string(i); }

    void sgr(const std::vector<int>& p) {
        // Each code sets its bit, and code + 20 clears it; for example 24 clears underline 0x10.
        // Code 22 is handled before this table and clears both 0x2 and 0x4.
        static const std::pair<int, uint32_t> bits[] = {{1, 0x2}, {2, 0x4}, {3, 0x100}, {4, 0x10}, {7, 0x8}, {9, 0x40}};
        for (size_t k = 0; k < p.size(); k++) {
            int c = p[k];
            if (c == 0) {
                pen = Cell{};
            } else if (c == 22) {
                pen.attrs &= ~0x6u;
            } else if (c == 39) {
                pen.fg = "d";
            } else if (c == 49) {
                pen.bg = "d";
            } else if (c >= 30 && c <= 37) {
                pen.fg = palette(c - 30);
            } else if (c >= 40 && c <= 47) {
                pen.bg = palette(c - 40);
            } else if (c >= 90 && c <= 97) {
                // Bright colours 90 to 97 map to palette 8 to 15; for example 91 gives p9.
                pen.fg = palette(c - 82);
            } else if (c >= 100 && c <= 107) {
                pen.bg = palette(c - 92);
            } else if ((c == 38 || c == 48) && k + 2 < p.size() && p[k + 1] == 5) {
                (c == 38 ? pen.fg : pen.bg) = palette(p[k + 2]);
                // The two values after 38 or 48 (the 5 and the index) are consumed here so the
                // loop does not read them as codes.
                k += 2;
            } else {
                for (auto [code, bit] : bits) {
                    if (c == code) pen.attrs |= bit;
                    if (c == code + 20) pen.attrs &= ~bit;
                }
            }
        }
    }
};

}  // namespace vyx::test
