// The runtime's routines: C++ functions that the library makes routine!
// values of by name (`_routine "name" [spec] "body"`). Each routine is
// declared once, beside its body, with its name and spec:
//
//   VYX_ROUTINE(create_dir, "create-dir", R"~(path [file!])~") { ... }
//
// works on the call's cells itself (arguments at stack::arguments, result
// into the result slot), and
//
//   int32_t shift_right(int32_t data, int32_t bits) { ... }
//   VYX_TYPED_ROUTINE(shift_right, "shift-right", "data [integer!] bits [integer!]");
//
// makes routine code of a plain C++ function, whose arguments and result are
// converted by their C++ types: a logic! as bool, an integer! as int32_t, a
// number as double, any other value as a const Cell*. The compiler checks
// that the spec's arguments fit those types in number and order.
//
// The spec given here is the routine's signature: the library's `_routine`
// line must name the same arguments, refinements and types (doc strings may
// differ); building the boot data and the boot itself refuse a line that does
// not. Boot-only words (names beginning with "_") take their spec from here.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <utility>

#include "datatypes/function.h"
#include "datatypes/simple.h"
#include "runtime/cell.h"
#include "runtime/stack.h"

namespace vyx::routines {

struct Entry {
    const char* name;
    // Compact spec text: words, /refinements, "doc strings", return: and
    // [type lists].
    const char* spec;
    routine::Code code;
};

// The entry of a name, or null.
const Entry* find(std::string_view name);
// Every declared entry, in no particular order.
const Entry* begin();
const Entry* end();

// The entries in the order of their names. An entry's place there (from 1)
// is the index of its routine code (routine::register_code): the same in
// every process of one build whatever the order the entries were declared
// in, so a routine! value made by one process (the booted library the build
// wrote) runs the same code in another.
uint32_t index_of(routine::Code code);  // 0: no entry's
routine::Code code_of(uint32_t index);  // null: no entry's
uint32_t count();
// A hash of every entry's name, in that order.
uint32_t signature();

// Stores a declaration (before main). A name declared twice ends the start
// at the first use of the table.
struct Row {
    Row(const char* name, const char* spec, routine::Code code);
};

namespace detail {

template <typename T>
T take(const Cell* c);
template <>
inline bool take<bool>(const Cell* c) { return logic::truth(c); }
template <>
inline int32_t take<int32_t>(const Cell* c) { return int32_t(c->data2); }
template <>
inline double take<double>(const Cell* c) {
    return type_of(c) == TYPE_FLOAT ? cell_float(c) : double(int32_t(c->data2));
}
template <>
inline const Cell* take<const Cell*>(const Cell* c) { return c; }

void give(bool value);
void give(int32_t value);
void give(double value);
void give(const Cell& value);
void give_unset();

template <typename R, typename... A, size_t... I>
void call(R (*f)(A...), std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        f(take<A>(stack::arguments + I)...);
        give_unset();
    } else {
        give(f(take<A>(stack::arguments + I)...));
    }
}

template <typename R, typename... A>
void call(R (*f)(A...)) {
    call(f, std::index_sequence_for<A...>{});
}

// ------------------------------------------------ the spec against C++ types

// One argument (or the return:) of a compact spec text: its type list's text
// between the brackets, empty when it has none.
struct SpecArgument {
    std::string_view types;
    bool found = false;
};

constexpr bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The type list of argument `n` (0-based, plain argument words before any
// refinement); n = -1 asks for return:'s. `count` receives the number of
// plain arguments.
// The next token of a compact spec text from `i` on, `i` moved past it:
// "[" or "]", or a word with its marks (/refinement, return:); blanks and
// doc strings are passed over; empty at the end.
constexpr std::string_view next_token(std::string_view spec, size_t& i) {
    while (i < spec.size()) {
        char c = spec[i];
        if (blank(c)) {
            i++;
        } else if (c == '"') {
            size_t close = spec.find('"', i + 1);
            i = close == std::string_view::npos ? spec.size() : close + 1;
        } else if (c == '[' || c == ']') {
            return spec.substr(i++, 1);
        } else {
            size_t j = i;
            while (j < spec.size() && !blank(spec[j]) && spec[j] != '[' && spec[j] != ']' && spec[j] != '"') j++;
            std::string_view token = spec.substr(i, j - i);
            i = j;
            return token;
        }
    }
    return {};
}

constexpr SpecArgument spec_argument(std::string_view spec, int n, int* count) {
    SpecArgument result;
    int seen = 0;
    bool in_return = false, done = false;
    size_t i = 0;
    for (std::string_view token = next_token(spec, i); !token.empty(); token = next_token(spec, i)) {
        if (token == "[") {
            size_t close = spec.find(']', i);
            if (close == std::string_view::npos) close = spec.size();
            std::string_view types = spec.substr(i, close - i);
            if (in_return && n < 0) result = {types, true};
            else if (!in_return && !done && seen - 1 == n && n >= 0) result = {types, true};
            in_return = false;
            i = close + 1;
            continue;
        }
        if (token == "return:") {
            in_return = true;
            continue;
        }
        in_return = false;
        if (token[0] == '/') {
            done = true;
            continue;
        }
        if (done) continue;
        if (seen == n) result = {std::string_view(), true};
        seen++;
    }
    if (count) *count = seen;
    return result;
}

// Whether a type list names exactly these types, in any order.
constexpr bool only_types(std::string_view types, std::initializer_list<std::string_view> allowed) {
    bool any = false;
    size_t i = 0;
    while (i < types.size()) {
        if (blank(types[i])) {
            i++;
            continue;
        }
        size_t j = i;
        while (j < types.size() && !blank(types[j])) j++;
        std::string_view t = types.substr(i, j - i);
        bool ok = false;
        for (std::string_view a : allowed) ok = ok || a == t;
        if (!ok) return false;
        any = true;
        i = j;
    }
    return any;
}

template <typename T>
constexpr bool fits_type(SpecArgument a) {
    if constexpr (std::is_same_v<T, const Cell*>) return true;
    else if constexpr (std::is_same_v<T, int32_t>) return only_types(a.types, {"integer!"});
    else if constexpr (std::is_same_v<T, bool>) return only_types(a.types, {"logic!"});
    else if constexpr (std::is_same_v<T, double>) return only_types(a.types, {"integer!", "float!", "number!"});
    else return false;
}

template <typename T>
constexpr bool fits_result(std::string_view spec) {
    SpecArgument r = spec_argument(spec, -1, nullptr);
    if constexpr (std::is_void_v<T> || std::is_same_v<T, Cell>) return true;
    else return !r.found || fits_type<T>(r);
}

template <typename R, typename... A, size_t... I>
constexpr bool fits(R (*)(A...), std::string_view spec, std::index_sequence<I...>) {
    int count = 0;
    spec_argument(spec, 0, &count);
    return count == int(sizeof...(A)) && (fits_type<A>(spec_argument(spec, int(I), nullptr)) && ...) &&
           fits_result<R>(spec);
}

}  // namespace detail

// Whether a compact spec's arguments fit a C++ function's parameters, one for
// one in order, and its return: the function's result.
template <typename R, typename... A>
constexpr bool fits(R (*f)(A...), std::string_view spec) {
    return detail::fits(f, spec, std::index_sequence_for<A...>{});
}

// The routine code of a plain C++ function.
template <auto F>
void typed() {
    detail::call(F);
}

}  // namespace vyx::routines

#define VYX_ROUTINE_CAT2(a, b) a##b
#define VYX_ROUTINE_CAT(a, b) VYX_ROUTINE_CAT2(a, b)

// Declares the routine whose body follows: `void ENTRY()` works on the
// call's cells.
#define VYX_ROUTINE(entry, name, spec)                                                              \
    void entry();                                                                                  \
    [[maybe_unused]] const ::vyx::routines::Row VYX_ROUTINE_CAT(routine_row_, __LINE__){name, spec, \
                                                                                        entry};    \
    void entry()

// Declares a routine of a plain C++ function defined above it.
#define VYX_TYPED_ROUTINE(fn, name, spec)                                                           \
    static_assert(::vyx::routines::fits(&fn, spec),                                                \
                  "the spec of routine " name " does not fit the parameters of " #fn);            \
    [[maybe_unused]] const ::vyx::routines::Row VYX_ROUTINE_CAT(routine_row_, __LINE__){           \
        name, spec, ::vyx::routines::typed<&fn>}

// Declares a routine whose code is an expression (a template's instance).
#define VYX_ROUTINE_AS(name, spec, code) \
    [[maybe_unused]] const ::vyx::routines::Row VYX_ROUTINE_CAT(routine_row_, __LINE__){name, spec, code}
