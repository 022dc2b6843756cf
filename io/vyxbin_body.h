// The body of a record after its header, one walk for both record layouts:
// which types hand over to the reader's composite parsers (blocks, series,
// words, objects, functions), which references they may carry, and the
// checks each scalar value passes before it is made. The reader is the
// field-reader policy: the compact reader's fields are varints, the fixed
// reader's 32-bit words, and the few types whose fields are laid out apart
// (floats, typesets, tuples, money, dates, contexts) are read by the
// reader's own method for them. Only the two readers include this header.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/money.h"
#include "datatypes/word.h"
#include "evaluator/call.h"
#include "io/vyxbin_internal.h"
#include "io/vyxbin_records.h"
#include "runtime/cells.h"
#include "runtime/collector.h"

namespace vyx::vyxbin {

// A record's header as both readers give it: the type, the compact layout's
// flag bit, whether the record is a reference, and the fixed layout's whole
// header word.
struct RecordHead {
    int type;
    bool flag;
    bool ref;
    uint32_t bits;
};

// A context record's header fields.
struct ContextHead {
    std::vector<int32_t> symbols;
    uint32_t kind;
    bool stack, self, values;
};

// The reader R provides, besides the composite parsers and reached():
//   unsigned_field, signed_field, int32, count   one field of each kind
//   logic, float_fields, typeset_fields, tuple_fields, money_bytes, negative, date_fields,
//   context_head, op_fits
//   plain_reference(head, at)                    a reference on a scalar type: refused or let through
template <class R>
const uint8_t* read_body(R& r, const uint8_t* p, const uint8_t* at, const RecordHead& head, Out out, uint32_t& idx) {
    DecodeState& s = r.s;
    const int t = head.type;
    switch (t) {
    case TYPE_BLOCK: case TYPE_PAREN: case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH: case TYPE_GET_PATH:
    case TYPE_HASH: case TYPE_MAP:
        return r.block(p, at, head, out, idx);
    case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF:
    case TYPE_BINARY: case TYPE_VECTOR: case TYPE_BITSET: case TYPE_IMAGE:
        return r.series(p, at, head, out, idx);
    case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: case TYPE_REFINEMENT:
        return r.word_record(p, at, head, out, idx);
    case TYPE_OBJECT:
        if (head.ref) {
            idx = place(out, r.owner_value(r.reached(p), TYPE_OBJECT, at));
            return p;
        }
        return r.object(p, at, head, out, idx, nullptr);
    case TYPE_FUNCTION:
        if (head.ref) {
            idx = place(out, r.owner_value(r.reached(p), TYPE_FUNCTION, at));
            return p;
        }
        return r.function(p, at, out, idx, nullptr);
    default:
        break;
    }
    r.plain_reference(head, at);
    Cell c{uint32_t(t), 0, 0, 0};
    switch (t) {
    case TYPE_UNSET: case TYPE_NONE:
        break;
    case TYPE_DATATYPE:
        c.data1 = r.unsigned_field(p);
        if (c.data1 < 1 || c.data1 > TYPE_MAX) s.invalid(at);
        break;
    case TYPE_LOGIC:
        c.data1 = r.logic(p, at);
        break;
    case TYPE_CHAR:
        c.data2 = r.unsigned_field(p);
        if (c.data2 > 0x10FFFF) s.invalid(at);
        break;
    case TYPE_INTEGER:
        c.data2 = r.signed_field(p);
        break;
    case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME:
        r.float_fields(p, head, c);
        if (!r.valid_float(c)) s.invalid(at);
        break;
    case TYPE_PAIR:
        c.data2 = r.signed_field(p);
        c.data3 = r.signed_field(p);
        break;
    case TYPE_POINT2D:
        c.data1 = r.int32(p);
        c.data2 = r.int32(p);
        break;
    case TYPE_POINT3D:
        c.data1 = r.int32(p);
        c.data2 = r.int32(p);
        c.data3 = r.int32(p);
        break;
    case TYPE_TYPESET:
        r.typeset_fields(p, at, c);
        break;
    case TYPE_TUPLE:
        r.tuple_fields(p, at, head, c);
        break;
    case TYPE_MONEY: {
        const uint8_t* bytes = r.money_bytes(p, at);
        if (!valid_money(bytes)) s.invalid(at);
        std::memcpy(&c.data1, bytes, 12);
        if (r.negative(head)) c.header |= money::NEGATIVE;
        break;
    }
    case TYPE_DATE:
        r.date_fields(p, at, head, c);
        if (!valid_date(c.data1, c.data2, c.data3, c.data1 & date::HAS_TIME)) s.invalid(at);
        break;
    case TYPE_ISSUE:
        c = word::make_cell(TYPE_ISSUE, context::global, r.symbol(p), -1);
        break;
    case TYPE_CONTEXT: {
        ContextHead ch = r.context_head(p, at);
        Node ctx = r.standalone_context(ch.symbols, ch.kind, ch.stack, ch.self, at);
        collector::Rooted<1> keep;
        keep[0] = Cell{TYPE_CONTEXT_REF, ctx, 0, 0};
        idx = place(out, *context::owner_of(ctx));
        if (ch.values) p = r.values(p, ctx, uint32_t(ch.symbols.size()));
        return p;
    }
    case TYPE_NATIVE: case TYPE_ACTION: {
        uint32_t number = r.count(p);
        collector::Rooted<1> spec;
        blk::make_at(&spec[0], 1);
        p = r.record(p, Out{spec[0].data2, -1});
        if (type_of(blk::at(spec[0].data2, 0)) != TYPE_BLOCK) s.invalid(at);
        if (!call::make_native_value(t, number, &c)) s.invalid(at);
        break;
    }
    case TYPE_OP: {
        p = r.record(p, out, &idx);
        Cell* inner = placed(out, idx);
        if (!r.op_fits(head, inner) || !r.make_op(inner)) s.invalid(at);
        return p;
    }
    case TYPE_ERROR: {
        uint32_t code = r.count(p);
        Node ctx = r.make_error(code, out, idx, at);
        for (uint32_t k = 0; k < 6; k++) p = r.record(p, Out{values_of(ctx), int32_t(error::F_ARG1 + k)});
        return p;
    }
    default:
        if (is_unwritable(t)) r.no_codec(t);
        s.invalid(at);
    }
    idx = place(out, c);
    return p;
}

}  // namespace vyx::vyxbin
