#include "runtime/case_map.h"

#include "runtime/memory.h"
#include "runtime/raise.h"
#include "runtime/unicode.h"

namespace vyx {

namespace {

// Entry = the mapped code point, 0 = unchanged. The tables are filled at the
// first letter past Latin-1 (ASCII's pairs are the letters' own, a bit apart),
// and only the pages the pairs fall in are touched: a start-up that folds
// only ASCII words never faults them in.
uint32_t upper_table[0x10000];
uint32_t lower_table[0x10000];
// Latin-1's own, apart: a search of byte-wide text folds every byte once
// (start-up's first find does), which must not fill the tables above: some
// twenty page faults at every start.
uint32_t upper_latin1[0x100];
uint32_t lower_latin1[0x100];

// Both directions' pairs (in order of their first) from `from` up to
// `below`, into their tables.
bool fill(uint32_t* upper, uint32_t* lower, uint32_t from, uint32_t below) {
    auto put = [&](uint32_t* table, const uint32_t (*pairs)[2], uint32_t count) {
        for (uint32_t i = 0; i < count && pairs[i][0] < below; i++)
            if (pairs[i][0] >= from) table[pairs[i][0]] = pairs[i][1];
    };
    put(upper, case_data::upper_pairs, case_data::upper_pairs_count);
    put(lower, case_data::lower_pairs, case_data::lower_pairs_count);
    return true;
}

uint32_t mapped(const uint32_t* upper, const uint32_t* lower, uint32_t cp, int direction) {
    uint32_t m = direction == CASE_UPPER ? upper[cp] : lower[cp];
    return m ? m : cp;
}

uint32_t search_astral(uint32_t cp, const uint32_t (*pairs)[2], uint32_t count) {
    if (count == 0 || cp < pairs[0][0] || cp > pairs[count - 1][0]) return cp;
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (pairs[mid][0] < cp) lo = mid + 1;
        else hi = mid;
    }
    return lo < count && pairs[lo][0] == cp ? pairs[lo][1] : cp;
}

}  // namespace

uint32_t case_fold_char(uint32_t cp, int direction) {
    if (cp < 0x80) {
        uint32_t from = direction == CASE_UPPER ? 'a' : 'A';
        return cp - from < 26 ? cp ^ 0x20 : cp;
    }
    if (cp < 0x100) {
        static const bool filled = fill(upper_latin1, lower_latin1, 0, 0x100);
        return filled ? mapped(upper_latin1, lower_latin1, cp, direction) : cp;
    }
    if (cp < 0x10000) {
        static const bool filled = fill(upper_table, lower_table, 0x100, 0x10000);
        return filled ? mapped(upper_table, lower_table, cp, direction) : cp;
    }
    return direction == CASE_UPPER
               ? search_astral(cp, case_data::upper_pairs_astral, case_data::upper_pairs_astral_count)
               : search_astral(cp, case_data::lower_pairs_astral, case_data::lower_pairs_astral_count);
}

}  // namespace vyx
