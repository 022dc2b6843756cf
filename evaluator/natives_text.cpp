// The text and codec natives: output (print, prin), source text to values
// (transcode), letter case (uppercase, lowercase), checksum, compress and
// decompress, the byte encodings enbase and debase, and percent-encoding
// (dehex, enhex).
#include <cstdio>
#include <optional>
#include <vector>

#include "datatypes/binary.h"
#include "datatypes/context.h"
#include "datatypes/integer.h"
#include "datatypes/registry.h"
#include "datatypes/series.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/url.h"
#include "datatypes/word.h"
#include "evaluator/helpers.h"
#include "evaluator/lexer.h"
#include "evaluator/native_table.h"
#include "runtime/base_codecs.h"
#include "runtime/output.h"
#include "runtime/stack.h"
#include "io/checksum.h"
#include "io/deflate.h"
#include "io/file_io.h"
#include "runtime/case_map.h"
#include "runtime/raise.h"

namespace vyx::natives {

bool last_lf = true;

namespace {

using stack::thrown;

inline Cell* arg(int i) { return stack::arguments + i; }

// The print buffer's node (kept alive by the root block) and its index: the
// position where the values of the innermost print running begin.
Node print_node = 0;
uint32_t print_index = 0;

// A nested print (from a paren of the block being printed) works after the
// outer one's values and leaves them as it found them, whatever way it ends.
struct PrintBufferUse {
    uint32_t saved_index;
    uint32_t start;
    PrintBufferUse() : saved_index(print_index), start(blk::size(print_node)) { print_index = start; }
    ~PrintBufferUse() {
        Cell b{TYPE_BLOCK, 0, print_node, 0};
        if (blk::size(print_node) > start) blk::set_length(&b, start);
        print_index = saved_index;
    }
};

// Forms the value into a new string! held in `out` (a cell the collector sees).
void form_into(const Cell* value, Cell* out) {
    string::make_at(out, 16);
    Cell* held = stack::push(value);
    auto form = reinterpret_cast<act::Form>(get_handler(type_of(held), A_FORM));
    if (!form) raise_error(err::internal_not_done);
    form(held, out, NO_LIMIT);
    stack::top = held;
}

void print_value(bool newline) {
    Cell value = *arg(0);
    Cell* text = stack::push_slot();
    *text = Cell{TYPE_NONE, 0, 0, 0};
    if (type_of(&value) == TYPE_BLOCK) {
        print_buffer();
        PrintBufferUse use;
        Cell out{TYPE_BLOCK, use.start, print_node, 0};
        Cell* base = stack::top;
        reduce_value(&value, &out);
        if (thrown) return;
        Cell reduced{TYPE_BLOCK, use.start, print_node, 0};
        stack::top = base;
        form_into(&reduced, text);
        run_print_hooks(text, newline);
    } else if (type_of(&value) == TYPE_STRING) {
        // Printed as it is, from its index (clamped to its tail).
        *text = value;
        if (text->data1 > series::length_from_head(text)) text->data1 = series::length_from_head(text);
        run_print_hooks(text, newline);
    } else {
        form_into(&value, text);
        run_print_hooks(text, newline);
    }
    last_lf = newline;
    stack::store_result_only(&UNSET_CELL);
}

}  // namespace

void make_print_buffer() {
    Cell b;
    blk::make_at(&b, 32);
    context::keep_in_root(&b);
    adopt_print_buffer(b.data2);
}

Node print_buffer_node() { return print_node; }

void adopt_print_buffer(Node node) {
    print_node = node;
    print_index = 0;
}

Cell* print_buffer() {
    if (!print_node) make_print_buffer();
    static Cell cell;
    cell = Cell{TYPE_BLOCK, print_index, print_node, 0};
    return &cell;
}

VYX_NATIVE(print_, 23, "print",
           R"~("Outputs a value formed (a block reduced first), then a line end" value [any-type!])~");
void print_(int check, const int* refs) {
    if (check) native_print_.check(refs);
    print_value(true);
}

VYX_NATIVE(prin_, 24, "prin",
           R"~("Outputs a value formed (a block reduced first), without a line end" value [any-type!])~");
void prin_(int check, const int* refs) {
    if (check) native_prin_.check(refs);
    print_value(false);
}

// transcode ---------------------------------------------------------------------------

VYX_NATIVE(transcode_, 106, "transcode",
           R"~("Turns UTF-8 source text into values and returns them in a block" src [binary! string!])~"
           R"~( /next "Turns the first value only, and returns it with the input after it")~"
           R"~( /one "Turns the first value only")~"
           R"~( /prescan "Returns the datatype the first value's characters suggest, loading nothing")~"
           R"~( /scan "Returns the datatype of the first value, loading nothing")~"
           R"~( /part "Reads only a length of the input, or up to a position" length [integer! binary!])~"
           R"~( /into "Appends the values to a given block" dst [block!])~"
           R"~( /trace "Calls a function at each lexer event, its answer steering the scan" callback [function! [event [word!] input [binary! string!] type [word! datatype!] line [integer!] token return: [logic!]] routine! [event [word!] input [binary! string!] type [word! datatype!] line [integer!] token return: [logic!]]])~"
           R"~( return: [block!])~");
void transcode_(int check, const int* refs) {
    if (check) native_transcode_.check(refs);
    // Refinement positions, read from the spec.
    enum {
        R_NEXT = native_transcode_.refinement("next"),
        R_ONE = native_transcode_.refinement("one"),
        R_PRESCAN = native_transcode_.refinement("prescan"),
        R_SCAN = native_transcode_.refinement("scan"),
        R_PART = native_transcode_.refinement("part"),
        R_INTO = native_transcode_.refinement("into"),
        R_TRACE = native_transcode_.refinement("trace")
    };
    bool next = refs[R_NEXT] >= 0, one = refs[R_ONE] >= 0;
    bool prescan = refs[R_PRESCAN] >= 0, scan = refs[R_SCAN] >= 0;
    // The source is held above the arguments: the result slot is also where
    // the first argument lives.
    Cell* src = stack::push(arg(0));
    int st = type_of(src);
    uint32_t length = series::rs_length(src);
    if (st == TYPE_BINARY && length > 2) {
        const uint8_t* p = series::read_element_at(series::buffer_of(src), src->data1);
        if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
            src->data1 += 3;
            length -= 3;
        }
    }
    int32_t count = -1;
    if (refs[R_PART] >= 0) {
        Cell part = *arg(refs[R_PART]);
        if (type_of(&part) == TYPE_INTEGER) {
            int32_t n = int32_t(part.data2);
            count = n < 0 ? 0 : n;
        } else {
            if (type_of(&part) != st) raise_error(err::script_not_same_type);
            count = part.data1 > src->data1 ? int32_t(part.data1 - src->data1) : 0;
        }
        if (uint32_t(count) < length) length = uint32_t(count);
    }
    lexer::FunctionTracer tracer{};
    const lexer::Tracer* trace = nullptr;
    if (refs[R_TRACE] >= 0) {
        Cell* fn = stack::push(arg(refs[R_TRACE]));
        lexer::make_function_tracer(fn, tracer);
        trace = &tracer.tracer;
    }
    Cell* result = stack::push_slot();
    *result = Cell{TYPE_NONE, 0, 0, 0};
    Cell* target = nullptr;
    if (refs[R_INTO] >= 0) target = stack::push(arg(refs[R_INTO]));

    // A throw, break or return out of the callback ended the scan: it goes
    // on from here, leaving the cells it unwound to as they are.
    if (prescan || scan) {
        int type = 0;
        if (length > 0)
            type = lexer::scan_string_value(result, src, count, true, scan, false, false, nullptr, trace,
                                            nullptr);
        if (stack::thrown) return;
        Cell answer = type > 0 ? Cell{TYPE_DATATYPE, uint32_t(type), 0, 0} : Cell{TYPE_NONE, 0, 0, 0};
        stack::store_result_only(&answer);
        return;
    }
    uint32_t consumed = 0;
    if (one) {
        lexer::scan_string_value(result, src, count, true, true, true, false, &consumed, trace, nullptr);
        if (stack::thrown) return;
        if (target) blk::append(target, result);
        Cell answer = *result;
        stack::store_result_only(&answer);
        return;
    }
    lexer::scan_string_value(result, src, count, next, true, true, next, &consumed, trace, target);
    if (stack::thrown) return;
    Cell* out = target ? target : result;
    if (next && type_of(out) == TYPE_BLOCK) {
        Cell rest = *src;
        rest.data1 += consumed;
        blk::append(out, &rest);
    }
    Cell answer = *out;
    stack::store_result_only(&answer);
}

namespace {


// The bytes a data argument stands for: a binary's own bytes from its index
// (`owned` stays empty; re-read them through the cell after an allocation),
// or the UTF-8 form of a string-like value in `owned`.
struct DataBytes {
    std::vector<uint8_t> owned;
    const Cell* binary = nullptr;
    const uint8_t* data() { return binary ? binary::rs_head(const_cast<Cell*>(binary)) : owned.data(); }
    uint32_t size() const { return binary ? binary::rs_length(binary) : uint32_t(owned.size()); }
};

void data_bytes(const Cell* value, DataBytes& out) {
    if (type_of(value) == TYPE_BINARY)
        out.binary = value;
    else
        binary::text_utf8(value, -1, out.owned);
}

// The method a word argument names (looked up by `lookup`); anything else
// raises script/invalid-arg.
int method_arg(const Cell* word, int (*lookup)(int32_t)) {
    int t = type_of(word);
    int m = t == TYPE_WORD || t == TYPE_LIT_WORD ? lookup(word::symbol_of(word)) : -1;
    if (m < 0) raise_error(err::script_invalid_arg, word);
    return m;
}

// The result binary with its tail at `size` bytes.
void set_binary_tail(Cell* bin, int32_t size) {
    SeriesBuffer* b = node_buffer(bin->data2);
    b->tail = b->offset + uint32_t(size);
}

}  // namespace

// checksum -----------------------------------------------------------------------------

VYX_NATIVE(checksum_, 87, "checksum",
           R"~("Computes a checksum, CRC, hash, or HMAC")~"
           R"~( data [binary! string! file!] method [word!] "MD5 SHA1 SHA256 SHA384 SHA512 CRC32 TCP ADLER32 hash")~"
           R"~( /with "Gives the key of an HMAC digest (or the table size of a hash, not available yet)")~"
           R"~( spec [any-string! binary! integer!])~"
           R"~( return: [integer! binary!])~");
void checksum_(int check, const int* refs) {
    if (check) native_checksum_.check(refs);
    const int with = refs[native_checksum_.refinement("with")];
    Cell* data = arg(0);
    Cell* method_word = arg(1);
    int t = type_of(data);
    if (t != TYPE_BINARY && t != TYPE_STRING && t != TYPE_FILE) raise_error(err::script_invalid_arg, data);
    int method = method_arg(method_word, checksum::method_of);
    Cell with_word = series::named_word("with");
    Cell* spec = with >= 0 ? arg(with) : nullptr;
    int id = checksum::method_id(method);
    bool plain = method == checksum::M_CRC32 || method == checksum::M_TCP || method == checksum::M_ADLER32;

    // Every refusal comes before the data is read.
    if (!spec) {
        if (method == checksum::M_HASH) raise_error(err::script_invalid_refine_arg, &with_word, method_word);
    } else {
        int st = type_of(spec);
        if (plain) raise_error(err::script_invalid_refine_arg, &with_word, spec);
        if (st == TYPE_INTEGER) {
            // A hash table's size: only the hash method takes one, and it is not built.
            if (method != checksum::M_HASH) raise_error(err::script_invalid_refine_arg, &with_word, spec);
            raise_error(err::internal_not_done);
        }
        if (st != TYPE_BINARY && !is_any_string(st)) raise_error(err::script_invalid_arg, spec);
        if (method == checksum::M_HASH) raise_error(err::script_invalid_refine_arg, &with_word, spec);
    }

    // The data in pieces: a file's read one piece at a time (never whole in
    // memory), any other value's bytes as one piece.
    uint32_t crc = 0, adler = 1;
    uint64_t tcp = 0;
    std::optional<checksum::Digester> digester;
    if (!plain) {
        DataBytes key;
        if (spec) data_bytes(spec, key);
        digester.emplace(id, key.data(), key.size(), spec != nullptr);
    }
    auto piece = [&](const uint8_t* p, size_t n) {
        if (method == checksum::M_CRC32) crc = checksum::crc32(p, n, crc);
        else if (method == checksum::M_ADLER32) adler = checksum::adler32(p, n, adler);
        else if (method == checksum::M_TCP) tcp = checksum::tcp_sum(p, n, tcp);
        else digester->update(p, n);
    };
    if (t == TYPE_FILE) {
        simple_io::read_pieces(data, piece);
    } else {
        DataBytes bytes;
        data_bytes(data, bytes);
        piece(bytes.data(), bytes.size());
    }

    if (plain) {
        uint32_t v = method == checksum::M_CRC32 ? crc : method == checksum::M_TCP ? checksum::tcp_fold(tcp) : adler;
        integer::box(int32_t(v));
        stack::keep_result_only();
        return;
    }
    uint8_t out[checksum::MAX_DIGEST];
    if (!digester->finish(out)) raise_error(err::internal_feature_na);
    Cell result;
    binary::make_from(&result, out, checksum::hash_size(id));
    stack::store_result_only(&result);
}

// compress and decompress --------------------------------------------------------------

VYX_NATIVE(compress_, 103, "compress",
           R"~("Compresses data by a method: zlib, deflate or gzip" data [any-string! binary!] method [word!])~"
           R"~( return: [binary!])~");
void compress_(int check, const int* refs) {
    if (check) native_compress_.check(refs);
    Cell* method_word = arg(1);
    int method = method_arg(method_word, deflate::method_of);
    DataBytes in;
    data_bytes(arg(0), in);
    uint64_t guess = uint64_t(in.size()) + in.size() / 2048 + 32;
    if (guess > uint64_t(INT32_MAX)) raise_error(err::script_too_long);
    int32_t size = int32_t(guess);
    Cell* result = stack::push_slot();
    int32_t status = deflate::TOO_SMALL;
    for (int attempt = 0; attempt < 2 && status == deflate::TOO_SMALL; attempt++) {
        binary::make_at(result, uint32_t(size));
        // Both buffers are read after the allocation, which may have moved them.
        status = deflate::compress(method, binary::rs_head(result), &size, in.data(), in.size());
    }
    if (status != deflate::OK) raise_error(err::script_invalid_data, method_word);
    set_binary_tail(result, size);
    stack::store_result_only(result);
}

VYX_NATIVE(decompress_, 104, "decompress",
           R"~("Decompresses data by a method: zlib, deflate or gzip" data [binary!] method [word!])~"
           R"~( /size "Expected uncompressed size (ignored for GZIP)" sz [integer!] return: [binary!])~");
void decompress_(int check, const int* refs) {
    if (check) native_decompress_.check(refs);
    const int size_ref = refs[native_decompress_.refinement("size")];
    Cell* data = arg(0);
    Cell* method_word = arg(1);
    int method = method_arg(method_word, deflate::method_of);
    if (type_of(data) != TYPE_BINARY) raise_error(err::script_invalid_arg, data);
    uint32_t n = binary::rs_length(data);
    int32_t size = 0;
    int32_t status = deflate::TOO_SMALL;
    // A stated size is taken as it is only when the data could expand to it;
    // otherwise, and for gzip (whose trailer states it), the result is measured.
    if (size_ref >= 0 && method != deflate::GZIP) {
        int64_t sz = int32_t(arg(size_ref)->data2);
        if (sz > int64_t(n) && uint64_t(sz) <= deflate::max_expansion(n)) size = int32_t(sz);
    }
    if (size == 0) status = deflate::decompress(method, nullptr, &size, binary::rs_head(data), n);
    Cell* result = stack::push_slot();
    *result = NONE_CELL;
    if (status == deflate::OK) binary::make_at(result, 0);  // measured, and empty
    for (int attempt = 0; attempt < 2 && status == deflate::TOO_SMALL; attempt++) {
        binary::make_at(result, uint32_t(size));
        status = deflate::decompress(method, binary::rs_head(result), &size, binary::rs_head(data), n);
    }
    if (status != deflate::OK) raise_error(err::script_invalid_data, method_word);
    set_binary_tail(result, size);
    stack::store_result_only(result);
}

// uppercase and lowercase --------------------------------------------------------------

namespace {

template <const native_table::Declaration& N>
void change_case_native(int direction, int check, const int* refs) {
    if (check) N.check(refs);
    Cell value = *arg(0);
    const Cell* part = nullptr;
    Cell count;
    if (int at = refs[N.refinement("part")]; at >= 0) {
        part = arg(at);
        if (type_of(part) == TYPE_FLOAT) {
            integer::make_at(&count, helpers::check_float_to_integer(part));
            part = &count;
        }
    }
    change_case(&value, direction, part);
    stack::store_result_only(&value);
}

}  // namespace

VYX_NATIVE(uppercase_, 71, "uppercase",
           R"~("Converts a string or char to upper case" string [any-string! char!])~"
           R"~( /part "Converts only a length, or up to a position" limit [number! any-string!])~"
           R"~( return: [any-string! char!])~");
void uppercase_(int check, const int* refs) { change_case_native<native_uppercase_>(CASE_UPPER, check, refs); }
VYX_NATIVE(lowercase_, 72, "lowercase",
           R"~("Converts a string or char to lower case" string [any-string! char!])~"
           R"~( /part "Converts only a length, or up to a position" limit [number! any-string!])~"
           R"~( return: [any-string! char!])~");
void lowercase_(int check, const int* refs) { change_case_native<native_lowercase_>(CASE_LOWER, check, refs); }

// enbase and debase --------------------------------------------------------------------

namespace {

// The /base argument: 64 when absent; any base but 2, 16, 58, 64 is refused.
template <const native_table::Declaration& N>
int base_of(const int* refs) {
    int at = refs[N.refinement("base")];
    if (at < 0) return 64;
    Cell* b = arg(at);
    int64_t base = int32_t(b->data2);
    if (!base_codecs::is_base(base)) raise_error(err::script_invalid_arg, b);
    return int(base);
}

}  // namespace

VYX_NATIVE(enbase_, 91, "enbase",
           R"~("Encodes binary or UTF-8 text in base 64, 58, 16 or 2" value [binary! string!])~"
           R"~( /base "Gives the base (64 without it)" base-value [integer!])~");
void enbase_(int check, const int* refs) {
    if (check) native_enbase_.check(refs);
    int base = base_of<native_enbase_>(refs);
    Cell value = *arg(0);
    std::vector<uint8_t> text;
    uint64_t n;
    if (type_of(&value) == TYPE_BINARY) {
        n = binary::rs_length(&value);
    } else {
        binary::text_utf8(&value, -1, text);
        n = text.size();
    }
    uint64_t room = base_codecs::max_encoded(base, n);
    if (room > 0x7FFFFFFF) raise_error(err::script_too_long);
    Cell* result = string::push(uint32_t(room ? room : 1));
    // The allocation may have moved the binary: its bytes are read after it.
    const uint8_t* src = type_of(&value) == TYPE_BINARY ? binary::rs_head(&value) : text.data();
    SeriesBuffer* b = node_buffer(result->data2);
    size_t written = base_codecs::encode(base, b->head(), src, size_t(n));
    b->tail = b->offset + uint32_t(written);
    stack::store_result_only(result);
}

VYX_NATIVE(debase_, 84, "debase",
           R"~("Decodes a base-64, 58, 16 or 2 string into binary" value [string!])~"
           R"~( /base "Gives the base (64 without it)" base-value [integer!])~");
void debase_(int check, const int* refs) {
    if (check) native_debase_.check(refs);
    int base = base_of<native_debase_>(refs);
    Cell value = *arg(0);
    uint32_t count = series::rs_length(&value);
    if (base == 58) {
        SeriesBuffer* b = node_buffer(value.data2);
        std::vector<uint8_t> bytes;
        bool ok = base_codecs::decode(base, series::element_at(b, value.data1), count, b->unit(), bytes);
        Cell result = NONE_CELL;
        if (ok) binary::make_from(&result, bytes.data(), uint32_t(bytes.size()));
        stack::store_result_only(&result);
        return;
    }
    // Straight into a binary of the most bytes the text can give; the text's
    // buffer is read after that allocation, which may move it.
    Cell* result = stack::push_slot();
    binary::make_at(result, uint32_t(base_codecs::max_decoded(base, count)));
    SeriesBuffer* b = node_buffer(value.data2);
    SeriesBuffer* out = node_buffer(result->data2);
    size_t n = 0;
    bool ok = base_codecs::decode_into(base, series::element_at(b, value.data1), count, b->unit(), out->head(), n);
    out->tail = out->offset + uint32_t(n);
    Cell r = ok ? *result : NONE_CELL;
    stack::store_result_only(&r);
}

// dehex and enhex ----------------------------------------------------------------------

// dehex value: the text with its %xx escapes decoded.
VYX_NATIVE(dehex_, 47, "dehex",
           R"~("Returns a string with its %xx escapes decoded" value [any-string!] return: [string!])~");
void dehex_(int check, const int* refs) {
    if (check) native_dehex_.check(refs);
    Cell v = *arg(0);
    Cell* out = string::push(16);
    url::decode(&v, out);
    Cell r = *out;
    stack::store_result_only(&r);
}

// enhex value: the UTF-8 bytes percent-encoded; a string! keeps only the
// unreserved characters, the other string types the whole URL set.
VYX_NATIVE(enhex_, 48, "enhex",
           R"~("Returns a string with the characters that URLs reserve written as %xx escapes")~"
           R"~( value [any-string!] return: [string!])~");
void enhex_(int check, const int* refs) {
    if (check) native_enhex_.check(refs);
    Cell v = *arg(0);
    std::string bytes = string::to_utf8(&v), text;
    url::encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                type_of(&v) == TYPE_STRING ? url::CharSet::unreserved : url::CharSet::url, text);
    Cell* s = string::load_push(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), 0);
    Cell r = *s;
    stack::store_result_only(&r);
}

}  // namespace vyx::natives
