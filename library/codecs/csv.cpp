// The compiled body of csv-ctx/to-csv-line (csv.vyx), the line every writer
// of to-csv makes per record: each value as it is, or formed, quoted with
// its quote characters doubled when it holds a quotable character; the
// values joined by the delimiter, a line feed after them, all of it left in
// the context's line buffer as the Vyx body leaves it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "datatypes/actions.h"
#include "datatypes/bitset.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/compiled.h"
#include "runtime/cells.h"
#include "runtime/stack.h"

namespace vyx::csv {

namespace {

constexpr int NOTHING[4] = {-1, -1, -1, -1};

// A line's characters as code points, made into a string at the end.
struct Line {
    std::vector<uint32_t> cps;
    uint32_t widest = 0;

    void put(uint32_t cp) {
        cps.push_back(cp);
        if (cp > widest) widest = cp;
    }
    // The characters of a string from its index.
    template <class Each>
    static void each(const Cell* s, Each each) {
        SeriesBuffer* b = node_buffer(s->data2);
        uint32_t unit = b->unit(), n = b->length();
        const uint8_t* p = series::element_at(b, 0);
        for (uint32_t k = s->data1; k < n; k++) each(string::get_char(p + size_t(k) * unit, unit));
    }
    Cell* push() {
        uint32_t unit = string::unit_for(widest);
        Cell* out = stack::push_slot();
        out->header = TYPE_UNSET;
        string::make_at(out, cps.empty() ? 1 : uint32_t(cps.size()), unit);
        SeriesBuffer* b = node_buffer(out->data2);
        uint8_t* p = b->head();
        for (size_t i = 0; i < cps.size(); i++) string::put_char(p + i * unit, unit, cps[i]);
        b->tail = b->offset + uint32_t(cps.size() * unit);
        return out;
    }
};

// The context that a word of the symbol `name` in a function body is bound
// to (the CSV context, for its line buffer), or 0.
Node home_of(const Cell* block, int32_t name) {
    const Cell* cells = node_buffer(block->data2)->read_cells();
    for (uint32_t i = 0, n = blk::size(block->data2); i < n; i++) {
        const Cell* c = cells + i;
        int t = type_of(c);
        if (t == TYPE_BLOCK || t == TYPE_PAREN) {
            if (Node found = home_of(c, name)) return found;
        } else if (t == TYPE_WORD && symbol::resolve(word::symbol_of(c)) == symbol::resolve(name)) {
            return word::ctx_of(c);
        }
    }
    return 0;
}

// A field of a context by name, or null.
Cell* field(Node ctx, int32_t name) {
    int32_t index = context::find_word(ctx, name, true);
    return index >= 0 ? context::value_at(ctx, uint32_t(index)) : nullptr;
}

}  // namespace

VYX_COMPILED_BODY(to_csv_line_body, "csv-ctx/to-csv-line", "library/codecs/csv.vyx", "data [block!] delimiter") {
    static const Cell form_word = word::load("form");
    static const Cell clear_word = word::load("clear");
    static const Cell append_word = word::load("append");
    static const int32_t buffer_name = symbol::make("line-buffer");
    static const int32_t chars_name = symbol::make("quotable-chars");
    static const int32_t quote_name = symbol::make("quote-char");
    const Cell body = function::more(fn)[function::MORE_BODY];
    if (type_of(&body) != TYPE_BLOCK) return false;
    Node home = home_of(&body, buffer_name);
    if (!home) return false;
    Cell* buffer = field(home, buffer_name);
    Cell* chars = field(home, chars_name);
    Cell* quote = field(home, quote_name);
    Cell* a = stack::arguments;
    int dt = type_of(a + 1);
    if (!buffer || !chars || !quote || type_of(buffer) != TYPE_STRING || type_of(chars) != TYPE_BITSET ||
        type_of(quote) != TYPE_CHAR || (dt != TYPE_CHAR && dt != TYPE_STRING))
        return false;
    uint32_t q = quote->data2;
    // Copies: the context's values may move while form allocates.
    const Cell quotable = *chars;
    const Cell held = *buffer;
    Line line;
    auto delimiter = [&]() {
        if (type_of(a + 1) == TYPE_CHAR)
            line.put(a[1].data2);
        else
            Line::each(a + 1, [&](uint32_t cp) { line.put(cp); });
    };
    Cell data = a[0];
    for (uint32_t k = data.data1; k < blk::size(data.data2); k++) {
        if (k > data.data1) delimiter();
        const Cell* value = node_buffer(data.data2)->read_cells() + k;
        Cell text = *value;
        Cell* top = stack::top;
        if (type_of(value) != TYPE_STRING) {
            Cell* formed = compiled::call_action(form_word, A_FORM, value, 1, NOTHING);
            if (!formed) return true;
            text = *formed;
        }
        bool quoted = false;
        Line::each(&text, [&](uint32_t cp) { quoted = quoted || bitset::test_bit(&quotable, cp); });
        if (quoted) line.put(q);
        Line::each(&text, [&](uint32_t cp) {
            if (quoted && cp == q) line.put(q);
            line.put(cp);
        });
        if (quoted) line.put(q);
        stack::top = top;
        if ((k & 0xFFF) == 0xFFF && !compiled::poll()) return true;
    }
    line.put('\n');
    // The buffer is the context's: cleared, then given the line.
    if (!compiled::call_action(clear_word, A_CLEAR, &held, 1, NOTHING)) return true;
    Cell args[2] = {held, *line.push()};
    Cell* result = compiled::call_action(append_word, A_APPEND, args, 2, NOTHING);
    if (!result) return true;
    stack::store_result_only(result);
    return true;
}

}  // namespace vyx::csv
