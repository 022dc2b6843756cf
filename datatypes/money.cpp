/*
 * Implements money!: a sign flag in the header plus a payload holding a currency index in byte 0
 * and decimal digits packed two per byte after it, read and written as a scaled integer Amount
 * counted in UNIT steps. store and amount_of convert between the two forms, and from_string, make,
 * to and from_block build values from lexed text, words, blocks, integers and floats. do_math
 * handles the arithmetic actions on stack::arguments, writing its result over the first argument,
 * and compare, round, pick and the path accessors read the same digits. Currency codes map to
 * 1-based indexes through the currencies vector or, when it is empty, the system locale list.
 */
#include "datatypes/money.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "datatypes/float.h"
#include "datatypes/math_dispatch.h"
#include "datatypes/registry.h"
#include "datatypes/runtime_words.h"
#include "datatypes/series.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/system_object.h"
#include "datatypes/types.h"
#include "datatypes/word.h"
#include "evaluator/scan.h"
#include "runtime/random.h"
#include "runtime/stack.h"
#include "runtime/float_text.h"
#include "runtime/hash_index.h"
#include "runtime/raise.h"

namespace vyx::money {

namespace {

constexpr Amount pow10(int n) {
    Amount p = 1;
    while (n-- > 0) p *= 10;
    return p;
}
// Magnitudes are kept below 10^DIGITS units; store raises when an amount reaches this bound.
constexpr Amount LIMIT = pow10(DIGITS);  // the first amount that does not fit

Amount magnitude(Amount a) { return a < 0 ? -a : a; }

// The currency list as a block, or null.
const Cell* currency_list() {
    // Read on every lookup that the currencies vector does not answer; any value other than a
    // block counts as no list.
    const Cell* list = system_object::field({"locale", "currencies", "list"});
    return list && is_any_block(type_of(list)) ? list : nullptr;
}

const Cell* list_items(const Cell* list) {
    // The cells from the list's current position (data1), so indexes count from there.
    return reinterpret_cast<const Cell*>(series::read_element_at(series::buffer_of(list), list->data1));
}

Cell datatype_of(int type) { return Cell{TYPE_DATATYPE, uint32_t(type), 0, 0}; }

[[noreturn]] void type_limit(int type) {
    Cell dt = datatype_of(type);
    raise_error(err::script_type_limit, &dt);
}

[[noreturn]] void bad_make(const Cell* spec) {
    Cell dt = datatype_of(TYPE_MONEY), s = *spec;
    raise_error(err::script_bad_make_arg, &dt, &s);
}

[[noreturn]] void bad_to(const Cell* spec) {
    Cell dt = datatype_of(TYPE_MONEY), s = *spec;
    raise_error(err::script_bad_to_arg, &dt, &s);
}

[[noreturn]] void invalid_type(int type) {
    Cell dt = datatype_of(type);
    raise_error(err::script_invalid_type, &dt);
}

// The 12 payload bytes of a cell (data1, data2, data3 in memory order),
// read and written as a whole: the digits span all three words.
struct Payload {
    uint8_t bytes[12];
};

Payload payload_of(const Cell* c) {
    const uint32_t words[3] = {c->data1, c->data2, c->data3};
    Payload p;
    std::memcpy(p.bytes, words, sizeof p.bytes);
    return p;
}

void store_payload(Cell* c, const Payload& p) {
    uint32_t words[3];
    std::memcpy(words, p.bytes, sizeof words);
    c->data1 = words[0];
    c->data2 = words[1];
    c->data3 = words[2];
}

// Digit i lives in byte i/2 + i%2: digit 1 in the high nibble of byte 1, digit 2 in its low
// nibble, digit 3 in the high nibble of byte 2, which leaves byte 0 for the currency.
void set_digit(Payload& p, int i, int d) {
    uint8_t& b = p.bytes[i / 2 + i % 2];
    b = (i % 2) ? uint8_t((b & 0x0F) | (d << 4)) : uint8_t((b & 0xF0) | d);
}

int digit_of(const Payload& p, int i) {
    uint8_t b = p.bytes[i / 2 + i % 2];
    return (i % 2) ? b >> 4 : b & 0x0F;
}

// A float as money without raising: false when it cannot be one.
bool float_amount(double d, bool strict, Amount& out) {
    if (std::isnan(d) || std::isinf(d)) return false;
    double a = std::fabs(d);
    // Magnitudes from 1e17 up and nonzero ones below 0.00001 are refused, rather than clamped or
    // read as zero.
    if (a >= 1e17 || (a > 0 && a < 0.00001)) return false;
    out = 0;
    if (a == 0) return true;
    DecimalDigits dd = double_to_decimal(d, 0, false);
    if (dd.exponent == DECIMAL_EXP_ZERO) return true;
    // count - exponent is the number of fraction digits: 1.5 reads as digits 15 with exponent 1,
    // one fraction digit, so strict only refuses floats with more places than money keeps.
    if (strict && dd.count - dd.exponent > FRACTION_DIGITS) return false;
    for (int i = 0; i < dd.count; i++) {
        // Digit i weighs 10^(exponent-1-i), scaled up by FRACTION_DIGITS into units: for 1.5 the 1
        // lands at 10^FRACTION_DIGITS and the 5 one place lower. Digits with a negative shift fall
        // below the unit and are dropped, which truncates.
        int shift = dd.exponent - 1 - i + FRACTION_DIGITS;
        if (shift >= 0) out += Amount(dd.digits[i] - '0') * pow10(shift);
    }
    if (d < 0) out = -out;
    return true;
}

}  // namespace

// When filled, this vector takes the place of the system currency list for both lookups.
std::vector<std::string> currencies;

int currency_index(std::string_view code) {
    // Codes match with ASCII case folding; indexes are 1-based so that 0 can mean no currency.
    for (size_t i = 0; i < currencies.size(); i++)
        if (symbol::equal_ascii_fold(currencies[i], code)) return int(i) + 1;
    // A filled vector is the whole answer: a miss there does not fall back to the system list.
    if (!currencies.empty()) return -1;
    const Cell* list = currency_list();
    if (!list) return -1;
    uint32_t n = series::rs_length(list);
    // Non-word items are skipped but still counted, so an index is the code's position in the
    // block.
    for (uint32_t i = 0; i < n; i++) {
        const Cell* w = list_items(list) + i;
        if (!is_any_word(type_of(w))) continue;
        if (symbol::equal_ascii_fold(symbol::name_view(word::symbol_of(w)), code)) return int(i) + 1;
    }
    return -1;
}

int32_t currency_symbol(uint32_t index) {
    if (!currencies.empty()) return index >= 1 && index <= currencies.size() ? symbol::make(currencies[index - 1]) : 0;
    const Cell* list = currency_list();
    if (!list || index < 1 || index > series::rs_length(list)) return 0;
    const Cell* w = list_items(list) + (index - 1);
    return is_any_word(type_of(w)) ? word::symbol_of(w) : 0;
}

int digit(const Cell* c, int i) { return digit_of(payload_of(c), i); }

Cell* from_string(Cell* target, bool negative, std::string_view currency, const char* start,
                  const char* mark, const char* end) {
    int index = 0;
    if (!currency.empty()) {
        index = currency_index(currency);
        // The index must fit in payload byte 0; both refusals here return null before target is
        // touched.
        if (index < 1 || index > 255) return nullptr;
    }
    const char* int_end = mark ? mark : end;
    int significant = 0;
    for (const char* p = start; p < int_end; p++)
        if (*p != '\'' && (significant || *p != '0')) significant++;
    if (significant > INTEGER_DIGITS) return nullptr;
    // Keep the lexer's flag bits (new line); the payload is cleared.
    target->header = (target->header & ~(TYPE_MASK | NEGATIVE)) | TYPE_MONEY | (negative ? NEGATIVE : 0);
    Payload digits{};
    digits.bytes[0] = uint8_t(index);
    int i = INTEGER_DIGITS;
    // Integer digits are laid right-aligned so the last one lands on digit INTEGER_DIGITS; the
    // places left over stay zero from the cleared payload.
    for (const char* p = int_end; p > start && i >= 1;) {
        char ch = *--p;
        if (ch == '\'') continue;
        set_digit(digits, i--, ch - '0');
    }
    if (mark) {
        i = INTEGER_DIGITS + 1;
        // Fraction digits fill from INTEGER_DIGITS + 1 on; any beyond DIGITS are dropped,
        // truncating the value.
        for (const char* p = mark + 1; p < end && i <= DIGITS; p++) set_digit(digits, i++, *p - '0');
    }
    store_payload(target, digits);
    return target;
}

namespace {
constexpr uint64_t HALF = 100000000000ull;  // 10^11: each half of the digits fits 64 bits
}  // namespace

Amount amount_of(const Cell* c) {
    Payload p = payload_of(c);
    uint64_t hi = 0, lo = 0;
    // Digits 1 to 11 form the high part, which weighs 10^11 over the rest; the split keeps each
    // accumulation within 64 bits.
    for (int i = 1; i <= 11; i++) hi = hi * 10 + uint64_t(digit_of(p, i));
    for (int i = 12; i <= DIGITS; i++) lo = lo * 10 + uint64_t(digit_of(p, i));
    Amount a = hi ? Amount(hi) * Amount(HALF) + Amount(lo) : Amount(lo);
    return is_negative(c) ? -a : a;
}

Cell* store(Cell* target, Amount amount, uint32_t currency) {
    Amount m = magnitude(amount);
    // Checked before anything is written, so a raise leaves target as it was.
    if (m >= LIMIT) type_limit(TYPE_MONEY);
    set_cell_type(target, TYPE_MONEY);
    target->header &= ~NEGATIVE;
    if (amount < 0) target->header |= NEGATIVE;
    uint64_t hi, lo;
    // 64-bit division when the magnitude fits, the wide one otherwise; both give the same split.
    if (m >> 64 == 0) {
        hi = uint64_t(m) / HALF;
        lo = uint64_t(m) % HALF;
    } else {
        hi = uint64_t(m / HALF);
        lo = uint64_t(m % HALF);
    }
    Payload p{};
    // Byte 0 takes the currency; only its low 8 bits survive.
    p.bytes[0] = uint8_t(currency);
    // Digits DIGITS down to 12 are always written, zeros included; the high digits stop once hi
    // runs out, the rest already zero in the cleared payload.
    for (int i = DIGITS; i >= 12; i--, lo /= 10) set_digit(p, i, int(lo % 10));
    for (int i = 11; i >= 1 && hi; i--, hi /= 10) set_digit(p, i, int(hi % 10));
    store_payload(target, p);
    return target;
}

Amount from_float(double d, bool strict) {
    Amount a;
    // A float that cannot be money raises bad-make with the float itself as the argument.
    if (!float_amount(d, strict, a)) {
        Cell f{TYPE_FLOAT, 0, 0, 0};
        set_cell_float(&f, d);
        bad_make(&f);
    }
    return a;
}

int32_t to_integer(const Cell* c) {
    // Integer division truncates toward zero: -$2.70 gives -2.
    Amount a = amount_of(c) / UNIT;
    if (a > 2147483647 || a < -Amount(2147483648)) type_limit(TYPE_INTEGER);
    return int32_t(a);
}

int write_chars(const Cell* c, bool all, bool grouping, char* out) {
    Amount a = amount_of(c);
    char* p = out;
    if (a < 0) *p++ = '-';
    if (uint32_t cur = currency(c)) {
        int32_t sym = currency_symbol(cur);
        std::string_view name = sym ? symbol::name_view(sym) : std::string_view("???");
        if (name.size() > 8) name = name.substr(0, 8);
        std::memcpy(p, name.data(), name.size());
        p += name.size();
    }
    *p++ = '$';
    Amount m = magnitude(a);
    uint64_t whole = uint64_t(m / UNIT), fraction = uint64_t(m % UNIT);
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, whole).ptr;
    int count = int(end - digits);
    for (int i = 0; i < count; i++) {
        *p++ = digits[i];
        int left = count - 1 - i;
        // An apostrophe follows each digit that has a nonzero multiple of three digits after it:
        // 1234567 prints as 1'234'567.
        if (grouping && left && left % 3 == 0) *p++ = '\'';
    }
    int f = 2;
    if (const Cell* d = system_object::field({"options", "money-digits"}); d && type_of(d) == TYPE_INTEGER)
        f = int32_t(d->data2);
    // all, or a setting above FRACTION_DIGITS, prints every fraction digit; a zero or negative
    // setting prints no decimal point.
    if (all || f > FRACTION_DIGITS) f = FRACTION_DIGITS;
    if (f > 0) {
        *p++ = '.';
        // Fraction digits are taken from the top and truncated, not rounded: a fraction of 12345
        // units printed with two digits gives .12.
        for (int k = 0, scale = 10000; k < f; k++, scale /= 10) *p++ = char('0' + int(fraction / uint64_t(scale) % 10));
    }
    return int(p - out);
}

// Parses the full decimal text (all digits, no grouping), so the double comes from the exact
// decimal amount rather than from dividing by UNIT.
double to_float(const Cell* c) {
    char out[TEXT_MAX], number[TEXT_MAX];
    int n = write_chars(c, true, false, out);
    const char* dollar = static_cast<const char*>(std::memchr(out, '$', size_t(n)));
    int k = 0;
    // The sign is kept; the currency code and the $ are dropped by copying only what follows the
    // $.
    if (out[0] == '-') number[k++] = '-';
    size_t digits = size_t(out + n - dollar - 1);
    std::memcpy(number + k, dollar + 1, digits);
    return decimal_to_double(number, number + k + int(digits));
}

namespace {

// The operand of money math as an amount; its currency through `cur`.
Amount operand(const Cell* c, uint32_t& cur) {
    // Integers scale to units; floats and percents are read non-strictly, so places past the unit
    // are truncated; any other type raises invalid-type.
    cur = 0;
    switch (type_of(c)) {
    case TYPE_MONEY:
        cur = currency(c);
        return amount_of(c);
    case TYPE_INTEGER: return Amount(int32_t(c->data2)) * UNIT;
    case TYPE_FLOAT: case TYPE_PERCENT: return from_float(cell_float(c), false);
    default: invalid_type(type_of(c));
    }
}

// The quotient truncated toward zero, in 64 bits when both magnitudes fit.
Amount quotient(Amount a, Amount b) {
    Amount ma = magnitude(a), mb = magnitude(b);
    Amount q = (ma >> 64 == 0 && mb >> 64 == 0) ? Amount(uint64_t(ma) / uint64_t(mb)) : ma / mb;
    // The quotient of the magnitudes already truncates toward zero, and the sign is applied
    // afterwards.
    return (a < 0) != (b < 0) ? -q : q;
}

Amount multiply_amounts(Amount a, Amount b) {
    // Amounts are in units, so a * b is in units squared and dividing by UNIT brings it back,
    // truncated: $2.50 * 3 is 2.5U * 3U = 7.5U², then 7.5U.
    constexpr Amount PRODUCT_LIMIT = LIMIT * UNIT;
    constexpr Amount SMALL = Amount(1) << 40;  // two such magnitudes cannot pass the limit
    Amount ma = magnitude(a), mb = magnitude(b);
    // The check only runs when a magnitude reaches 2^40, since two smaller magnitudes stay under
    // PRODUCT_LIMIT; it raises before a * b is formed.
    if ((ma >= SMALL || mb >= SMALL) && ma && mb > PRODUCT_LIMIT / ma) type_limit(TYPE_MONEY);
    return quotient(a * b, UNIT);
}

// A float as its shortest decimal text reads: digits * 10^exponent.
struct Decimal {
    uint64_t digits;
    int exponent;
    bool negative;
};

// 0.123456 gives digits 123456 and exponent -6; 1500, whose shortest text is 15e2, gives 15 and 2.
// Zero keeps digits 0, with the float's sign.
Decimal decimal_of(double f) {
    Decimal r{0, 0, std::signbit(f)};
    DecimalDigits dd = double_to_decimal(f, 0, false);
    if (dd.exponent == DECIMAL_EXP_ZERO) return r;
    for (int i = 0; i < dd.count; i++) r.digits = r.digits * 10 + uint64_t(dd.digits[i] - '0');
    r.exponent = dd.exponent - dd.count;
    return r;
}

// An amount times a finite float, truncated to the unit. The float counts
// with all its digits, not as money: $100000 * 0.123456 is $12345.60000.
Amount multiply_by_float(Amount a, double f) {
    if (a == 0 || f == 0) return 0;
    // A rough double test with a factor of two to spare for rounding; store then makes the exact
    // check on the result.
    if (std::fabs(double(a)) * std::fabs(f) >= 2.0 * double(LIMIT)) type_limit(TYPE_MONEY);
    Decimal k = decimal_of(f);
    Amount m = magnitude(a), r;
    if (k.exponent >= 0) {
        r = m * Amount(k.digits) * pow10(k.exponent);
    } else {
        // The digits in two parts, so that no partial product passes 128
        // bits; the low part's own fraction cannot change the truncation.
        int n = -k.exponent;
        // For $100000 * 0.123456: digits 123456 and n = 6 give x = 0 and y = m * 123456, so r = y
        // / 1000000, which is $12345.6.
        Amount x = m * Amount(k.digits / 1000000), y = m * Amount(k.digits % 1000000);
        if (n >= 6) r = n - 6 > 38 ? 0 : (x + y / 1000000) / pow10(n - 6);
        else r = x * pow10(6 - n) + y / pow10(n);
    }
    // The result is negative exactly when the amount's sign and the float's sign differ.
    return (a < 0) != k.negative ? -r : r;
}

// An amount divided by a finite, non-zero float, truncated to the unit.
Amount divide_by_float(Amount a, double f) {
    if (a == 0) return 0;
    // The same rough double test as in multiplication, with store checking exactly.
    if (std::fabs(double(a)) / std::fabs(f) >= 2.0 * double(LIMIT)) type_limit(TYPE_MONEY);
    Decimal k = decimal_of(f);
    Amount m = magnitude(a), d = Amount(k.digits), r;
    if (k.exponent <= 0) {
        // m * 10^n / d a decimal place at a time: the quotient stays under
        // twice the limit, the remainder under d.
        r = m / d;
        Amount rest = m % d;
        for (int i = 0; i < -k.exponent; i++) {
            rest *= 10;
            r = r * 10 + rest / d;
            rest %= d;
        }
    } else {
        // Past 10^21 the divisor is beyond every amount.
        r = k.exponent > 21 ? 0 : m / (d * pow10(k.exponent));
    }
    return (a < 0) != k.negative ? -r : r;
}

bool is_float_kind(const Cell* c) { return type_of(c) == TYPE_FLOAT || type_of(c) == TYPE_PERCENT; }

}  // namespace

void do_math(int op) {
    Cell* left = stack::arguments;
    Cell* right = left + 1;
    bool lm = type_of(left) == TYPE_MONEY, rm = type_of(right) == TYPE_MONEY;
    // money * money and a number divided by money have no money answer, and the bitwise operators
    // are refused for money.
    if ((lm && rm && op == OP_MUL) || (!lm && (op == OP_DIV || op == OP_REM))) invalid_type(type_of(left));
    if (op > OP_REM) invalid_type(TYPE_MONEY);
    // A float factor or divisor scales the amount as a number; only a float
    // added or subtracted is itself an amount of money.
    const Cell* factor = nullptr;
    if (op == OP_MUL && is_float_kind(left)) factor = left;
    else if ((op == OP_MUL || op == OP_DIV) && is_float_kind(right)) factor = right;
    if (factor) {
        double f = cell_float(factor);
        if (!std::isfinite(f)) bad_make(factor);
        // The result keeps the money operand's currency.
        const Cell* amount = factor == left ? right : left;
        Amount a = amount_of(amount), r;
        uint32_t cur = currency(amount);
        if (op == OP_MUL) {
            r = multiply_by_float(a, f);
        } else {
            if (f == 0) raise_error(err::math_zero_divide);
            r = divide_by_float(a, f);
        }
        // The result overwrites the first argument, the slot every handler here answers through.
        store(left, r, cur);
        return;
    }
    uint32_t cl, cr;
    Amount a = operand(left, cl), b = operand(right, cr);
    // Two set currencies must match; an amount with no currency takes the other's, so USD$1 + $2
    // is USD$3.
    if (cl && cr && cl != cr) {
        Cell l = *left, r = *right;
        raise_error(err::script_wrong_denom, &l, &r);
    }
    uint32_t cur = cr ? cr : cl;
    Amount r;
    switch (op) {
    case OP_ADD: r = a + b; break;
    case OP_SUB: r = a - b; break;
    case OP_MUL: r = multiply_amounts(a, b); break;
    default:
        if (b == 0) raise_error(err::math_zero_divide);
        // The dividend is scaled by UNIT so the quotient stays in units: $10 / 4 is 10U·U / 4U =
        // 2.5U. The remainder keeps the dividend's sign, as C++ % does.
        r = op == OP_DIV ? quotient(a * UNIT, b) : a % b;
    }
    store(left, r, cur);
    // money / money is a plain ratio: store still checks the limit, then the amount becomes a
    // float, so $10 / $4 gives 2.5.
    if (op == OP_DIV && lm && rm) float_::make_at(left, to_float(left));
}

namespace {

int order(Amount a, Amount b) { return a < b ? -1 : a > b ? 1 : 0; }

// A number against an amount, exactly: the float's digits beyond the fifth
// fraction place still count.
int order_number(const Cell* number, Amount m) {
    // Integers compare exactly as whole units.
    if (type_of(number) == TYPE_INTEGER) return order(Amount(int32_t(number->data2)) * UNIT, m);
    double d = cell_float(number);
    Amount a;
    if (!float_amount(d, false, a)) {
        // NaN, or beyond the money range either way: decided as doubles
        // (sign first, then a magnitude no amount reaches).
        Cell c{TYPE_MONEY, 0, 0, 0};
        double x = to_float(store(&c, m, 0));
        // 2 marks NaN as unordered for answer.
        return std::isnan(d) ? 2 : d < x ? -1 : d > x ? 1 : 0;
    }
    int o = order(a, m);
    if (o) return o;
    double back = 0;
    // Equal to five places: any further digits make the float larger in magnitude.
    Cell c{TYPE_MONEY, 0, 0, 0};
    back = to_float(store(&c, a, 0));
    if (back == d) return 0;
    // 1.000005 against $1: truncation gives exactly $1, back is 1.0, and the float is larger in
    // magnitude and positive, so 1.
    return std::fabs(d) > std::fabs(back) ? (d < 0 ? -1 : 1) : (d < 0 ? 1 : -1);
}

int answer(int o, int op) {
    if (o == 2) return op == COMP_LESSER || op == COMP_LESSER_EQUAL ? 1 : op <= COMP_STRICT_EQUAL ? 1 : -1;
    // Equality-style operators only need 0 (equal) or 1 (not equal); the ordering operators get
    // the order's sign.
    switch (op) {
    case COMP_EQUAL: case COMP_NOT_EQUAL: case COMP_STRICT_EQUAL: case COMP_SAME: case COMP_LIT_STRICT_EQUAL:
    case COMP_LIT_EQUAL: case COMP_FIND:
        return o ? 1 : 0;
    default: return o;
    }
}

bool strict_op(int op) { return op == COMP_STRICT_EQUAL || op == COMP_SAME || op == COMP_FIND; }

int compare(Cell* a, Cell* b, int op) {
    int tb = type_of(b);
    if (tb != TYPE_MONEY) {
        // A strict test against a value that is not money always answers unequal.
        if (strict_op(op)) return 1;
        if (tb != TYPE_INTEGER && tb != TYPE_FLOAT && tb != TYPE_PERCENT) return NOT_COMPARABLE;
        int o = order_number(b, amount_of(a));
        // order_number puts the number first, so its order is negated to read money against
        // number; 2 has no sign to flip.
        return answer(o == 2 ? 2 : -o, op);
    }
    uint32_t ca = currency(a), cb = currency(b);
    switch (op) {
    case COMP_SORT: case COMP_CASE_SORT:
        // Sorting orders by currency first: no currency before any code, then codes by name, and
        // only then amounts.
        if (ca != cb) {
            if (!ca || !cb) return ca ? 1 : -1;
            return symbol::compare_names(currency_symbol(ca), currency_symbol(cb), op) < 0 ? -1 : 1;
        }
        break;
    case COMP_LESSER: case COMP_LESSER_EQUAL: case COMP_GREATER: case COMP_GREATER_EQUAL:
        // Ordering across two different set currencies raises wrong-denom.
        if (ca && cb && ca != cb) raise_error(err::script_wrong_denom, a, b);
        break;
    case COMP_STRICT_EQUAL: case COMP_SAME:
        // Strict and same need identical currencies, so $1 and USD$1 differ.
        if (ca != cb) return 1;
        break;
    case COMP_FIND:
        // find only needs the currencies to agree when b has one.
        if (cb && ca != cb) return 1;
        break;
    default:
        // Plain equality lets a missing currency match any, so $1 equals USD$1, while two
        // different set currencies are unequal.
        if (ca && cb && ca != cb) return 1;
    }
    return answer(order(amount_of(a), amount_of(b)), op);
}

}  // namespace

// For a number on the left against money; strict tests never equate a number with money.
int compare_number(Cell* number, Cell* m, int op) {
    if (strict_op(op)) return 1;
    return answer(order_number(number, amount_of(m)), op);
}

namespace {

// ---------------------------------------------------------------- make, to

const Cell* from_block(Cell* spec) {
    // The answer lives in a static cell, good only until the next call, as in to, make, eval_path
    // and pick.
    static Cell result;
    uint32_t n = series::rs_length(spec);
    const Cell* items = reinterpret_cast<const Cell*>(series::read_element_at(series::buffer_of(spec), spec->data1));
    uint32_t i = 0, cur = 0;
    // A leading word, but not an issue!, names the currency, as in [USD 12 50].
    if (n >= 1 && is_any_word(type_of(items)) && type_of(items) != TYPE_ISSUE) {
        int index = currency_index(symbol::name_view(word::symbol_of(items)));
        if (index < 1 || index > 255) bad_make(spec);
        cur = uint32_t(index);
        i = 1;
    }
    // After the optional code, one or two items must remain.
    if (i >= n || n - i > 2) bad_make(spec);
    const Cell* amount = items + i;
    Amount a;
    if (type_of(amount) == TYPE_INTEGER) {
        a = Amount(int32_t(amount->data2)) * UNIT;
        if (n - i == 2) {
            const Cell* f = items + i + 1;
            // The second integer is the fraction in units, 0 to 99999, taking the sign of the
            // whole part: [-3 50] is -3 * UNIT - 50, and a whole part of 0 always gives a positive
            // amount.
            if (type_of(f) != TYPE_INTEGER || int32_t(f->data2) < 0 || int32_t(f->data2) > 99999) bad_make(spec);
            a += a < 0 ? -Amount(int32_t(f->data2)) : Amount(int32_t(f->data2));
        }
    } else if (type_of(amount) == TYPE_FLOAT && n - i == 1) {
        // A lone float must fit the money's places exactly (strict), else bad-make.
        if (!float_amount(cell_float(amount), true, a)) bad_make(spec);
    } else {
        bad_make(spec);
    }
    result = Cell{TYPE_MONEY, 0, 0, 0};
    return store(&result, a, cur);
}

const Cell* to(Cell*, Cell* spec, int) {
    static Cell result;
    result = Cell{TYPE_MONEY, 0, 0, 0};
    int t = type_of(spec);
    switch (t) {
    // Money is answered as it is, the spec cell itself.
    case TYPE_MONEY: return spec;
    case TYPE_INTEGER: return store(&result, Amount(int32_t(spec->data2)) * UNIT, 0);
    // Floats are read strictly, so conversion refuses digits past FRACTION_DIGITS places.
    case TYPE_FLOAT: return store(&result, from_float(cell_float(spec), true), 0);
    default: {
        if (!is_any_string(t)) bad_to(spec);
        int code = -1;
        uint32_t length = series::rs_length(spec);
        // Strings go through the lexer's money syntax from their current position; any nonzero
        // code raises bad-to.
        lexer::load_money_syntax(spec, spec->data1, length, code, &result);
        if (code != 0) bad_to(spec);
        return &result;
    }
    }
}

const Cell* make(Cell* proto, Cell* spec, int type) {
    static Cell result;
    int t = type_of(spec);
    // A currency word alone makes a zero amount in that currency.
    if (is_any_word(t) && t != TYPE_ISSUE) {
        int index = currency_index(symbol::name_view(word::symbol_of(spec)));
        if (index < 1 || index > 255) bad_make(spec);
        result = Cell{TYPE_MONEY, 0, 0, 0};
        return store(&result, 0, uint32_t(index));
    }
    if (t == TYPE_BLOCK) return from_block(spec);
    // Anything else converts as to does.
    return to(proto, spec, type);
}

// ---------------------------------------------------------------- actions

int form(Cell* value, Cell* buffer, int part) {
    char out[TEXT_MAX];
    // form groups with apostrophes and follows money-digits; mold never groups and shows every
    // fraction digit when all is set.
    return string::concatenate_literal(buffer, std::string_view(out, size_t(write_chars(value, false, true, out))), part);
}

int mold(Cell* value, Cell* buffer, bool, bool all, bool, int part, int) {
    char out[TEXT_MAX];
    return string::concatenate_literal(buffer, std::string_view(out, size_t(write_chars(value, all, false, out))), part);
}

// The digits already hold the magnitude, so clearing the sign flag in place is enough.
void absolute() { stack::arguments->header &= ~NEGATIVE; }

void negate(Cell* value) {
    Cell v = *value;
    // Flipping the flag negates; a zero amount may carry it, which amount_of still reads as 0.
    v.header ^= NEGATIVE;
    *stack::arguments = v;
}

// Parity is that of the last integer digit, so $3.50 is odd and the fraction does not count.
bool is_odd(Cell* value) { return digit(value, INTEGER_DIGITS) % 2 == 1; }
bool is_even(Cell* value) { return !is_odd(value); }

Amount scale_amount(Cell* scale) {
    switch (type_of(scale)) {
    case TYPE_MONEY: return amount_of(scale);
    case TYPE_INTEGER: return Amount(int32_t(scale->data2)) * UNIT;
    case TYPE_FLOAT: return from_float(cell_float(scale), true);
    default: math::not_related("round", type_of(scale));
    }
}

void round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
           bool half_ceiling) {
    // The result slot is filled first, so a zero amount or a zero scale answers the value
    // unchanged.
    Cell v = *value;
    *stack::arguments = v;
    Amount a = amount_of(&v);
    if (a == 0) return;
    // The scale's sign is ignored; without a scale the amount is rounded to one whole unit.
    Amount s = magnitude(scale ? scale_amount(scale) : UNIT);
    if (s == 0) return;
    bool positive = a > 0;
    Amount m = magnitude(a), r = m % s;
    // The magnitude is rounded between the neighbouring multiples of s: for $2.50 at scale 1, r =
    // 0.5, lower is $2 and upper is $3.
    Amount lower = m - r, upper = m + (s - r);
    auto pick_ceiling = [&] { return positive ? upper : lower; };
    Amount out;
    if (r == 0) out = m;
    else if (down) out = lower;
    else if (floor) out = positive ? lower : upper;
    else if (ceiling) out = pick_ceiling();
    else if (2 * r != s) out = 2 * r < s ? lower : upper;
    else if (even) out = (lower / s) % 2 == 0 ? lower : upper;
    else if (half_down) out = lower;
    else if (half_ceiling) out = pick_ceiling();
    else out = upper;
    // The value's own currency is kept, whatever the scale's.
    store(stack::arguments, positive ? out : -out, currency(&v));
}

int field_of(const Cell* element) {
    int t = type_of(element);
    if (t == TYPE_INTEGER) {
        int32_t i = int32_t(element->data2);
        // Field 1 is the currency code and 2 the amount; other integers and other words give 0,
        // which the callers raise as an invalid path.
        return i == 1 || i == 2 ? i : 0;
    }
    if (!is_any_word(t) || t == TYPE_ISSUE) return 0;
    int32_t s = symbol::resolve(word::symbol_of(element));
    return s == symbol::resolve(sym::code) ? 1 : s == symbol::resolve(sym::amount) ? 2 : 0;
}

Cell get_field(const Cell* m, int field) {
    if (field == 1) {
        int32_t sym = currency(m) ? currency_symbol(currency(m)) : 0;
        // The code comes back as a word!, or none when the amount has no currency or its index no
        // longer names a code.
        return sym ? Cell{TYPE_WORD, 0, uint32_t(sym), uint32_t(-1)} : NONE_CELL;
    }
    Cell r = *m;
    // The amount field is the same money without its currency, keeping sign and digits.
    r.data1 &= ~0xFFu;
    return r;
}

const Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, bool) {
    static Cell result;
    int field = field_of(element);
    Cell p = path ? *path : NONE_CELL, e = *element;
    if (!field) raise_error(err::script_invalid_path, &p, &e);
    // Paths only read: setting code or amount raises bad-path-set.
    if (value) raise_error(err::script_bad_path_set, &p, &e);
    result = get_field(parent, field);
    return &result;
}

const Cell* pick(Cell* m, int, Cell* boxed_index) {
    static Cell result;
    int field = field_of(boxed_index);
    if (!field) {
        Cell p = NONE_CELL, e = *boxed_index;
        raise_error(err::script_invalid_path, &p, &e);
    }
    result = get_field(m, field);
    return &result;
}

int32_t random_below(int32_t n) {
    // The remainder is negative when random_next returns a negative number, so it is folded back
    // into 0..n-1.
    int32_t r = random_gen::random_next() % n;
    return r < 0 ? -r : r;
}

void randomize(Cell* value, bool seed, bool, bool) {
    if (seed) {
        // With seed, the payload words and the sign seed the generator, and the action answers
        // unset.
        random_gen::random_seed(int32_t(value->data1 ^ value->data2 ^ value->data3 ^ (is_negative(value) ? 1 : 0)));
        *value = UNSET_CELL;
        return;
    }
    Payload p = payload_of(value);
    int first = 1;
    while (first <= DIGITS && digit_of(p, first) == 0) first++;
    bool free = false;
    for (int i = first; i <= DIGITS; i++) {
        int d = digit_of(p, i);
        int r;
        if (free) {
            r = random_below(10);
        } else {
            for (;;) {
                r = random_below(d + 1);
                if (r < d || random_below(1000) == random_below(1000)) break;
            }
            if (r < d) free = true;
        }
        set_digit(p, i, r);
    }
    // Byte 0 and the sign flag are untouched, so the currency and the sign carry over.
    store_payload(value, p);
}

// The digits only (payload bytes 1-11): an amount without a currency equals
// the same amount in any currency, so the currency cannot take part.
uint32_t hash_cell(const Cell* c, bool) {
    Payload p = payload_of(c);
    return hash_bytes(p.bytes + 1, 11);
}

}  // namespace

void register_type() {
    // Each math action is do_math bound to its operator; no bitwise actions are registered for
    // money.
    Registration(TYPE_MONEY, 0, "money!")
        .hasher(hash_cell)
        .on<A_MAKE>(make)
        .on<A_RANDOM>(randomize)
        .on<A_TO>(to)
        .on<A_FORM>(form)
        .on<A_MOLD>(mold)
        .on<A_EVAL_PATH>(eval_path)
        .on<A_COMPARE>(compare)
        .on<A_ABSOLUTE>(absolute)
        .on<A_ADD>(math::handler<do_math, OP_ADD>)
        .on<A_DIVIDE>(math::handler<do_math, OP_DIV>)
        .on<A_MULTIPLY>(math::handler<do_math, OP_MUL>)
        .on<A_NEGATE>(negate)
        .on<A_REMAINDER>(math::handler<do_math, OP_REM>)
        .on<A_ROUND>(round)
        .on<A_SUBTRACT>(math::handler<do_math, OP_SUB>)
        .on<A_EVEN_Q>(is_even)
        .on<A_ODD_Q>(is_odd)
        .on<A_PICK>(pick)
        .commit();
}

}  // namespace vyx::money
