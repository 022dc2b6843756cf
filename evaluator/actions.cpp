// The generic action entries. Each reads its arguments at stack::arguments,
// turns its refinement integers into the handler's typed parameters, finds
// the handler of the first argument's datatype and calls it.
#include "evaluator/actions.h"

#include "datatypes/arg_errors.h"
#include "datatypes/context.h"
#include "datatypes/map.h"
#include "datatypes/registry.h"
#include "datatypes/runtime_words.h"
#include "datatypes/series.h"
#include "datatypes/simple.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "evaluator/helpers.h"
#include "evaluator/spec_positions.h"
#include "runtime/stack.h"
#include "runtime/raise.h"

namespace vyx::actions {

// Dispatch table of entries, filled by build_action_table so that table[n - 1] holds the entry of
// action n; the row for number 8 leaves its slot null.
Entry table[ACTION_COUNT];

namespace {

// An unset cell that copy_entry pushes as an empty slot for the copy handler to fill.
const Cell UNSET{TYPE_UNSET, 0, 0, 0};

// The entries, defined below the table.
void make_entry(const int*);
void to_entry(const int*);
void random_entry(const int*);
void reflect_entry(const int*);
void form_entry(const int*);
void mold_entry(const int*);
void eval_path_entry(const int*);
void compare_entry(const int*);
void negate_entry(const int*);
void round_entry(const int*);
void complement_entry(const int*);
void clear_entry(const int*);
void copy_entry(const int*);
void find_entry(const int*);
void length_entry(const int*);
void move_entry(const int*);
void pick_entry(const int*);
void poke_entry(const int*);
void put_entry(const int*);
void remove_entry(const int*);
void reverse_entry(const int*);
void select_entry(const int*);
void sort_entry(const int*);
void swap_entry(const int*);
void take_entry(const int*);
void trim_entry(const int*);
void modify_entry(const int*);
void open_entry(const int*);
void read_entry(const int*);
void rename_entry(const int*);
void write_entry(const int*);
// Each template below is instantiated once per action number A, so one body serves several rows
// while still calling the handler registered for that action.
template <int A>
void stack_entry(const int*);
template <int A>
void number_entry(const int*);
template <int A>
void even_odd_entry(const int*);
template <int A>
void insert_entry(const int*);
template <int A>
void port_one_entry(const int*);

// One row per action, by number: its word, its spec with the doc strings
// help shows, and its entry. The entries read their refinements by name from
// the spec (Refs below), so a spec edited here moves them along. Numbers 7
// and 9 (path evaluation and comparison) have no word; 8 is no action.
struct Row {
    // Must equal the row's position plus one; rows_in_number_order checks this at compile time.
    int number;
    // The word the action is bound to; null for the rows numbered 7, 8 and 9.
    const char* word;
    // Parsed at compile time by Refs to find refinement positions, so its refinement names must
    // match the strings the entries look up.
    const char* spec;
    // Called with the refinement positions of the current call; null only in the unused row.
    Entry entry;
};

// The arguments append and insert share, and the refinements find and
// select share.
#define INSERT_ARGUMENTS                                                                                  \
    R"~( series [series! bitset! port!] value [any-type!])~"                                              \
    R"~( /part "Inserts only a length of the value, or up to a position in it" length)~"                  \
    R"~( /only "Inserts a block as one value" /dup "Inserts the value a number of times" count [integer!])~"
// find appends /tail and /match after these, and select uses them alone, so the two specs differ
// in what follows and must be looked up by name, not by position.
#define SEARCH_REFINEMENTS                                                                                \
    R"~( /part "Searches only a length of values, or up to a position" length)~"                          \
    R"~( /only "Looks for a block as one value" /case "Tells upper and lower case apart")~"               \
    R"~( /same "Looks for the same value, not an equal one" /any "Matches with wildcards (not available yet)")~" \
    R"~( /with "Gives the wildcard characters" wild)~"                                                    \
    R"~( /skip "Looks only at the first value of each record of a size" size)~"                           \
    R"~( /last "Searches backward from the tail" /reverse "Searches backward from the position")~"

// Kept constexpr so that Refs can read the specs in consteval code and so the order check below
// can run at compile time.
constexpr Row ROWS[ACTION_COUNT] = {
    {A_MAKE, "make",
     R"~("Returns a new value of a datatype, made from a spec" type [any-type!] spec [any-type!])~",
     make_entry},
    {A_RANDOM, "random",
     R"~("Returns a random value no greater than the given one, a shuffled series or a random value of a series")~"
     R"~( value [logic! scalar! series!] /seed "Restarts the generator with the value as its seed")~"
     R"~( /secure "Draws from the cryptographically secure source")~"
     R"~( /only "Returns one value of the series, picked at random")~",
     random_entry},
    {A_REFLECT, "reflect",
     R"~("Returns a part of a value's inner structure: its spec, body, words, values, class ...")~"
     R"~( value [any-type!] field [word!])~",
     reflect_entry},
    {A_TO, "to",
     R"~("Converts a value to a datatype" type [any-type!] spec [any-type!])~",
     to_entry},
    {A_FORM, "form",
     R"~("Returns a value as text for people to read" value [any-type!])~"
     R"~( /part "Cuts the text to a length" limit [integer!])~",
     form_entry},
    {A_MOLD, "mold",
     R"~("Returns a value as source text that loads back as an equal value" value [any-type!])~"
     R"~( /only "Leaves out the outer brackets of a block" /all "Writes values in their construction forms")~"
     R"~( /flat "Writes everything on one line, without indentation")~"
     R"~( /part "Cuts the text to a length" limit [integer!])~",
     mold_entry},
    {A_EVAL_PATH, nullptr,
     R"~("Returns the value an element of a path selects in a value, or sets it" parent element)~"
     R"~( /set "Sets the element to a value" value)~",
     eval_path_entry},
    {A_UNUSED, nullptr,
     nullptr,
     nullptr},
    {A_COMPARE, nullptr,
     R"~("Compares two values by a comparison operator" value1 value2 op)~",
     compare_entry},
    {A_ABSOLUTE, "absolute",
     R"~("Returns the absolute value" value [number! char! pair! any-point! time! money!])~",
     stack_entry<A_ABSOLUTE>},
    {A_ADD, "add",
     R"~("Returns the sum of two values" value1 [scalar! vector!] value2)~",
     number_entry<A_ADD>},
    {A_DIVIDE, "divide",
     R"~("Returns the first value divided by the second" value1 [scalar! vector!] value2)~",
     number_entry<A_DIVIDE>},
    {A_MULTIPLY, "multiply",
     R"~("Returns the product of two values" value1 [scalar! vector!] value2)~",
     number_entry<A_MULTIPLY>},
    {A_NEGATE, "negate",
     R"~("Returns a value with its sign changed, or a bitset complemented")~"
     R"~( number [number! pair! any-point! time! money! bitset!])~",
     negate_entry},
    {A_POWER, "power",
     R"~("Returns a number raised to a power" number [number!] exponent)~",
     stack_entry<A_POWER>},
    {A_REMAINDER, "remainder",
     R"~("Returns the remainder of the first value divided by the second" value1 [scalar! vector!] value2)~",
     number_entry<A_REMAINDER>},
    {A_ROUND, "round",
     R"~("Rounds a value to the nearest whole number, a half away from zero")~"
     R"~( n [number! pair! any-point! time! money!] /to "Rounds to the nearest multiple of a scale" scale)~"
     R"~( /even "Rounds a half to the even neighbour" /down "Rounds toward zero")~"
     R"~( /half-down "Rounds a half toward zero" /floor "Rounds toward negative infinity")~"
     R"~( /ceiling "Rounds toward positive infinity" /half-ceiling "Rounds a half toward positive infinity")~",
     round_entry},
    {A_SUBTRACT, "subtract",
     R"~("Returns the second value subtracted from the first" value1 [scalar! vector!] value2)~",
     number_entry<A_SUBTRACT>},
    {A_EVEN_Q, "even?",
     R"~("Returns true if a number is even" number [number! char! time! money!])~",
     even_odd_entry<A_EVEN_Q>},
    {A_ODD_Q, "odd?",
     R"~("Returns true if a number is odd" number [number! char! time! money!])~",
     even_odd_entry<A_ODD_Q>},
    {A_AND_T, "and~",
     R"~("Returns the bitwise AND of two values")~"
     R"~( value1 [logic! integer! char! bitset! typeset! pair! tuple! binary! vector!] value2)~",
     stack_entry<A_AND_T>},
    {A_COMPLEMENT, "complement",
     R"~("Returns the bitwise complement of a value" value [logic! integer! bitset! typeset! tuple! binary!])~",
     complement_entry},
    {A_OR_T, "or~",
     R"~("Returns the bitwise OR of two values")~"
     R"~( value1 [logic! integer! char! bitset! typeset! pair! tuple! binary! vector!] value2)~",
     stack_entry<A_OR_T>},
    {A_XOR_T, "xor~",
     R"~("Returns the bitwise exclusive OR of two values")~"
     R"~( value1 [logic! integer! char! bitset! typeset! pair! tuple! binary! vector!] value2)~",
     stack_entry<A_XOR_T>},
    {A_APPEND, "append",
     R"~("Inserts a value at the tail of a series and returns the series at its head")~"
     INSERT_ARGUMENTS,
     insert_entry<A_APPEND>},
    {A_AT, "at",
     R"~("Returns a series at an index counted from its position" series [series! port!] index)~",
     stack_entry<A_AT>},
    {A_BACK, "back",
     R"~("Returns a series at the position before its own" series [series! port!])~",
     stack_entry<A_BACK>},
    {A_CHANGE, "change",
     R"~("Replaces the values at a series' position by a value and returns the series after them")~"
     R"~( series [series! port!] value [any-type!])~"
     R"~( /part "Replaces a length of values, or up to a position" range /only "Puts a block in as one value")~"
     R"~( /dup "Puts the value in a number of times" count [integer!])~",
     insert_entry<A_CHANGE>},
    {A_CLEAR, "clear",
     R"~("Removes the values from a series' position to its tail" series [series! bitset! map! port! none!])~",
     clear_entry},
    {A_COPY, "copy",
     R"~("Returns a copy of a value" value [series! any-object! bitset! map! port!])~"
     R"~( /part "Copies only a length of values, or up to a position" length)~"
     R"~( /deep "Copies the series and objects inside too")~"
     R"~( /types "Copies the values of these datatypes inside too" kind)~",
     copy_entry},
    {A_FIND, "find",
     R"~("Returns the series at the first place where a value occurs, or none")~"
     R"~( series [series! bitset! typeset! map! port! none!] value [any-type!])~"
     SEARCH_REFINEMENTS
     R"~( /tail "Returns the series after the match" /match "Matches at the position only")~",
     find_entry},
    {A_HEAD, "head",
     R"~("Returns a series at its head" series [series! port!])~",
     stack_entry<A_HEAD>},
    {A_HEAD_Q, "head?",
     R"~("Returns true if a series is at its head" series [series! port!])~",
     stack_entry<A_HEAD_Q>},
    {A_INDEX_Q, "index?",
     R"~("Returns the index of a series' position, or of a word in its context")~"
     R"~( series [series! port! any-word!])~",
     stack_entry<A_INDEX_Q>},
    {A_INSERT, "insert",
     R"~("Inserts a value at a series' position and returns the series after it")~"
     INSERT_ARGUMENTS,
     insert_entry<A_INSERT>},
    {A_LENGTH_Q, "length?",
     R"~("Returns the number of values from a series' position to its tail")~"
     R"~( series [series! bitset! map! tuple! port! none!])~",
     length_entry},
    {A_MOVE, "move",
     R"~("Moves the value at a series' position to another position or series")~"
     R"~( origin [series! port!] target [series! port!] /part "Moves a length of values" length)~",
     move_entry},
    {A_NEXT, "next",
     R"~("Returns a series at the position after its own" series [series! port!])~",
     stack_entry<A_NEXT>},
    {A_PICK, "pick",
     R"~("Returns the value at an index of a series or at a part of a value")~"
     R"~( series [series! bitset! pair! tuple! any-point! date! time! money! event! port!] index)~",
     pick_entry},
    {A_POKE, "poke",
     R"~("Replaces the value at an index of a series and returns the new value")~"
     R"~( series [series! bitset! port!] index value [any-type!])~",
     poke_entry},
    {A_PUT, "put",
     R"~("Sets the value that follows a key, adding the key when it is missing, and returns the value")~"
     R"~( series [any-block! any-object! map! port!] key value)~"
     R"~( /case "Tells upper and lower case apart in keys")~",
     put_entry},
    {A_REMOVE, "remove",
     R"~("Removes the value at a series' position and returns the series there")~"
     R"~( series [series! bitset! map! port! none!])~"
     R"~( /part "Removes a length of values, or up to a position" length)~"
     R"~( /key "Removes a key and its value" key-arg)~",
     remove_entry},
    {A_REVERSE, "reverse",
     R"~("Reverses the order of the values from a series' position and returns the series")~"
     R"~( series [series! pair! tuple! any-point! port!] /part "Reverses only a length of values" length)~"
     R"~( /skip "Reverses records of a size, each kept whole" size)~",
     reverse_entry},
    {A_SELECT, "select",
     R"~("Returns the value that follows the first place where a value occurs, or none")~"
     R"~( series [series! any-object! map! port! none!] value [any-type!])~"
     SEARCH_REFINEMENTS,
     select_entry},
    {A_SORT, "sort",
     R"~("Sorts a series in place and returns it" series [series! port!])~"
     R"~( /case "Tells upper and lower case apart" /skip "Sorts records of a size, each kept whole" size)~"
     R"~( /compare "Compares with a function, or by the value at an offset in each record" comparator)~"
     R"~( /part "Sorts only a length of values" length /all "Compares whole records, not their first values")~"
     R"~( /reverse "Sorts in descending order" /stable "Keeps equal values in their order")~",
     sort_entry},
    {A_SKIP, "skip",
     R"~("Returns a series moved forward, or back, by an offset" series [series! port!] offset)~",
     stack_entry<A_SKIP>},
    {A_SWAP, "swap",
     R"~("Exchanges the values at the positions of two series and returns the first")~"
     R"~( series1 [series! port!] series2)~",
     swap_entry},
    {A_TAIL, "tail",
     R"~("Returns a series at its tail" series [series! port!])~",
     stack_entry<A_TAIL>},
    {A_TAIL_Q, "tail?",
     R"~("Returns true if a series is at its tail" series [series! port!])~",
     stack_entry<A_TAIL_Q>},
    {A_TAKE, "take",
     R"~("Removes the value at a series' position and returns it" series [series! port! none!])~"
     R"~( /part "Takes a length of values, as a series" length)~"
     R"~( /deep "Copies the series inside the values taken" /last "Takes from the tail")~",
     take_entry},
    {A_TRIM, "trim",
     R"~("Removes the blanks around a text, or the none values of a block, and returns the series")~"
     R"~( series [series! port!] /head "Removes them at the head only" /tail "Removes them at the tail only")~"
     R"~( /auto "Removes the first line's indentation from every line (not available yet)")~"
     R"~( /lines "Also joins the lines into one, with single spaces between words")~"
     R"~( /all "Removes every blank, also between words")~"
     R"~( /with "Removes these characters instead of blanks" str)~",
     trim_entry},
    {A_CREATE, "create",
     R"~("Creates the resource a port names" port [port!])~",
     port_one_entry<A_CREATE>},
    {A_CLOSE, "close",
     R"~("Closes a port" port [port!])~",
     port_one_entry<A_CLOSE>},
    {A_DELETE, "delete",
     R"~("Deletes a file, or the resource a port names" port [file! port!])~",
     port_one_entry<A_DELETE>},
    {A_MODIFY, "modify",
     R"~("Changes a property of a value, such as the owner of a series")~"
     R"~( target [series! bitset! object! port!] field value /case "Tells upper and lower case apart")~",
     modify_entry},
    {A_OPEN, "open",
     R"~("Opens a port" spec [url! port!] /new "Creates the resource when it is missing")~"
     R"~( /read "Opens for reading" /write "Opens for writing" /seek "Opens for access at any position")~"
     R"~( /allow "Sets the access rights" access)~",
     open_entry},
    {A_OPEN_Q, "open?",
     R"~("Returns true if a port is open" port [port!])~",
     port_one_entry<A_OPEN_Q>},
    {A_QUERY, "query",
     R"~("Returns information about a file or port" target [file! port!])~",
     port_one_entry<A_QUERY>},
    {A_READ, "read",
     R"~("Reads the data of a file, URL or port" source [file! url! port!] /part "Reads only a length" length)~"
     R"~( /seek "Reads from a position" index /binary "Returns the bytes as they are, a binary!")~"
     R"~( /lines "Returns a block of the lines" /info "Returns the reply's code and headers with the data")~"
     R"~( /as "Decodes the text from an encoding" encoding)~",
     read_entry},
    {A_RENAME, "rename",
     R"~("Renames a file" from [file! port!] to)~",
     rename_entry},
    {A_UPDATE, "update",
     R"~("Updates a port" port [port!])~",
     port_one_entry<A_UPDATE>},
    {A_WRITE, "write",
     R"~("Writes data to a file, URL or port" destination [file! url! port!] data)~"
     R"~( /binary "Writes the data as bytes, unchanged" /lines "Writes each value of a block as a line")~"
     R"~( /info "Returns the reply's code and headers with the data" /append "Writes at the end of the file")~"
     R"~( /part "Writes only a length of the data" length /seek "Writes at a position" index)~"
     R"~( /allow "Sets the access rights" access /as "Encodes the text into an encoding" encoding)~",
     write_entry},
};
#undef INSERT_ARGUMENTS
#undef SEARCH_REFINEMENTS

// Walks every row and fails on the first whose number is not its index plus one, e.g. a row for
// action 12 placed at index 12 instead of 11.
constexpr bool rows_in_number_order() {
    for (int a = 1; a <= ACTION_COUNT; a++)
        if (ROWS[a - 1].number != a) return false;
    return true;
}
// A misordered row stops the build, which keeps ROWS[action - 1] valid in Refs, spec_text, word_of
// and build_action_table.
static_assert(rows_in_number_order());

// The refinement positions of action A, by name.
template <int A>
struct Refs {
    // Consteval, so every R::at("name") below is a constant index into the refs array an entry
    // receives.
    static consteval int at(std::string_view name) { return refinement_index(ROWS[A - 1].spec, name); }
};

// The i-th argument cell of the current call, counted from stack::arguments.
inline Cell* arg(int i) { return stack::arguments + i; }
// refs[k] holds the argument slot of refinement k's value, or a negative number when the
// refinement was not given, in which case this answers null.
inline Cell* ref_arg(const int* refs, int k) { return refs[k] >= 0 ? stack::arguments + refs[k] : nullptr; }
// True when refinement k was given; used for refinements that take no value.
inline bool flag(const int* refs, int k) { return refs[k] >= 0; }

// Raises the expect-argument error for argument 0, naming the value's datatype; never returns.
[[noreturn]] void unsupported(const Cell* value) { helpers::raise_expect_arg(0, type_of(value)); }

template <typename F>
inline F handler(int action) {
    return reinterpret_cast<F>(get_action_for_arg(action));
}

// Stack handlers: everything is on the stack already.
template <int A>
void stack_entry(const int*) {
    // The handler reads its operands from the stack itself and leaves its own result there.
    handler<act::Stack>(A)();
}

// The arithmetic actions, which a raise may jump over (see jumped_over) when
// both operands are integers or floats: those two datatypes' handlers are
// on the path the jump checker reads (evaluator/jump_path.txt). On any other
// operand the handler runs as an opaque frame (runtime/raise.h).
template <int A>
void number_entry(const int*) {
    // Only integer! and float! count as numbers here; a char!, money! or pair! operand makes the
    // call opaque.
    auto number = [](const Cell* c) { return type_of(c) == TYPE_INTEGER || type_of(c) == TYPE_FLOAT; };
    // 0 for add 1 2.5, 1 for add 1 "a" or add 1x2 3; the count is raised only for the duration of
    // the handler call.
    uint32_t opaque = !(number(arg(0)) && number(arg(1)));
    // Adding rather than setting lets nested opaque calls stack up, each undoing its own share
    // afterwards.
    opaque_frames += opaque;
    handler<act::Stack>(A)();
    opaque_frames -= opaque;
}

// Shared by make and to: both dispatch on the target datatype, not on the first argument's own
// type.
void make_or_to(int action) {
    Cell* first = arg(0);
    // For make integer! "12" the type comes from the datatype value's data1; for a value such as
    // an object it is the value's own type, so the spec is made from an example.
    int type = type_of(first) == TYPE_DATATYPE ? int(first->data1) : type_of(first);
    // Raises the unsupported error, naming the first argument, when the target datatype has no
    // handler for this action.
    auto h = reinterpret_cast<act::Make>(get_action(type, first, action));
    // The type is passed too, because one handler can serve several datatypes.
    const Cell* r = h(first, arg(1), type);
    stack::set_last(r);
}

void make_entry(const int*) { make_or_to(A_MAKE); }
void to_entry(const int*) { make_or_to(A_TO); }

void random_entry(const int* refs) {
    using R = Refs<A_RANDOM>;
    // Only booleans are passed: /seed, /secure and /only take no argument of their own here, and
    // the value itself is the seed under /seed.
    handler<act::Random>(A_RANDOM)(arg(0), flag(refs, R::at("seed")), flag(refs, R::at("secure")),
                                   flag(refs, R::at("only")));
}

void reflect_entry(const int*) {
    Cell* field = arg(1);
    // The field word's data2 is handed to the handler as the int that selects the reflected part.
    handler<act::Reflect>(A_REFLECT)(arg(0), int(field->data2));
}

// form and mold write into a new string; /part cuts it to the limit.
void text_entry(int action, const int* refs, bool only, bool all, bool flat, int part_ref) {
    int limit = NO_LIMIT;
    Cell* part = ref_arg(refs, part_ref);
    if (part) {
        // The limit is read as signed 32 bits, so a negative /part reaches the check below as
        // negative.
        limit = int(int32_t(part->data2));
        // A limit of zero or less skips the handler entirely and answers a new empty string, e.g.
        // form/part 12345 0 gives "".
        if (limit < 1) {
            Cell empty;
            string::make_at(&empty, 1);
            stack::store_result_only(&empty);
            return;
        }
    }
    // Looked up before the buffer is pushed, so an unsupported datatype raises with nothing extra
    // on the stack.
    act::Any h = get_action_for_arg(action);
    stack::keep_result_only();
    Cell* buffer = string::push(16);
    // The handler may write past the limit; it is cut afterwards.
    if (action == A_FORM)
        reinterpret_cast<act::Form>(h)(arg(0), buffer, limit);
    else
        reinterpret_cast<act::Mold>(h)(arg(0), buffer, only, all, flat, limit, 0);
    // The tail counts in the same measure as offset, so the limit in values is scaled by unit().
    // With offset 0, index 0, unit 1, limit 5 and a 12-unit text, the tail drops to 5; with unit 2
    // and limit 3, max is 6.
    if (part) {
        SeriesBuffer* b = node_buffer(buffer->data2);
        uint32_t max = b->offset + (buffer->data1 + uint32_t(limit)) * b->unit();
        // A shorter text is left alone; /part only ever cuts.
        if (b->tail > max) b->tail = max;
    }
    stack::set_last(buffer);
    stack::keep_result_only();
}

// form has no /only, /all or /flat, so it passes false for them.
void form_entry(const int* refs) { text_entry(A_FORM, refs, false, false, false, Refs<A_FORM>::at("part")); }
void mold_entry(const int* refs) {
    using R = Refs<A_MOLD>;
    text_entry(A_MOLD, refs, flag(refs, R::at("only")), flag(refs, R::at("all")), flag(refs, R::at("flat")),
               R::at("part"));
}

void eval_path_entry(const int* refs) {
    // With no path and no previous value, a datatype without a path handler raises the error that
    // names the element only.
    auto h = get_path_action(arg(0), nullptr, arg(1), nullptr);
    // The /set value, or null when reading, tells the handler whether to select or assign.
    const Cell* r = h(arg(0), arg(1), ref_arg(refs, Refs<A_EVAL_PATH>::at("set")), nullptr, false);
    stack::set_last(r);
}

void compare_entry(const int*) {
    // The operator arrives as an integer argument; anything else falls back to equality.
    int op = type_of(arg(2)) == TYPE_INTEGER ? int(arg(2)->data2) : COMP_EQUAL;
    compare_to_logic(op);
}

void negate_entry(const int*) { handler<act::Negate>(A_NEGATE)(arg(0)); }

void round_entry(const int* refs) {
    using R = Refs<A_ROUND>;
    // /to passes its scale cell, or null; the six rounding modes are plain flags, and the handler
    // decides which one wins when several are given.
    handler<act::Round>(A_ROUND)(arg(0), ref_arg(refs, R::at("to")), flag(refs, R::at("even")),
                                 flag(refs, R::at("down")), flag(refs, R::at("half-down")), flag(refs, R::at("floor")),
                                 flag(refs, R::at("ceiling")), flag(refs, R::at("half-ceiling")));
}

template <int A>
void even_odd_entry(const int*) {
    // The handler answers a C++ bool, which is boxed into a logic! result.
    bool r = handler<act::EvenOdd>(A)(arg(0));
    logic::box(r);
}

void complement_entry(const int*) { stack::set_last(handler<act::Complement>(A_COMPLEMENT)(arg(0))); }

// The length of the series' buffer as length() reports it; resolve_part uses it as the upper bound
// for indexes.
inline uint32_t series_length_at(const Cell* s) {
    SeriesBuffer* b = node_buffer(s->data2);
    uint32_t n = b->length();
    return n;
}

// /part given as a count or as a position in the same series; answers the
// count, moving `value`'s index back for a negative count.
int resolve_part(Cell* value, Cell* part, bool check_value) {
    int vt = type_of(value);
    if (!is_series_type(vt) || value->data2 == 0) {
        // With check_value false, a non-series answers its integer part as it is, or 0 for any
        // other part.
        if (check_value) raise_error(err::script_invalid_part, part);
        return type_of(part) == TYPE_INTEGER ? int(int32_t(part->data2)) : 0;
    }
    uint32_t len = series_length_at(value);
    // An index past the tail is clamped first, so the position arithmetic below stays in range.
    if (value->data1 > len) value->data1 = len;
    int count;
    if (type_of(part) == TYPE_INTEGER) {
        count = int(int32_t(part->data2));
    } else if (type_of(part) == vt && part->data2 == value->data2) {
        uint32_t at = part->data1 > len ? len : part->data1;
        // For value index 2 and part index 7 the count is 5; for part index 1 it is -1, handled
        // below.
        count = int(at) - int(value->data1);
    } else {
        // The refinement's word is copied and retyped as word! so the error names /part as a plain
        // word.
        Cell w = refinements::part;
        w.header = TYPE_WORD;
        raise_error(err::script_invalid_refine_arg, &w, part);
    }
    // A negative count moves the position back and returns the distance. Index 5 with part -3
    // gives index 2, count 3; index 2 with part -10 gives index 0, count 2.
    if (count < 0) {
        // (widened: the most negative integer has no int negation)
        uint32_t back = uint32_t(-int64_t(count));
        if (back > value->data1) back = value->data1;
        value->data1 -= back;
        count = int(back);
    }
    return count;
}

template <int A>
void insert_entry(const int* refs) {
    Cell* series = arg(0);
    Cell* value = arg(1);
    // -1 tells the handler that no /part was given.
    int part = -1;
    using R = Refs<A>;
    if (Cell* p = ref_arg(refs, R::at("part"))) {
        if (A == A_CHANGE && type_of(series) == TYPE_IMAGE) {
            part = 0;  // image! takes no /part; its change says so
        } else if (A == A_CHANGE) {
            // For change, /part measures the range replaced in the target series.
            part = resolve_part(series, p, false);
            // A non-series target lets a negative integer through resolve_part unchanged, so it is
            // clamped here.
            if (part < 0) part = 0;
        } else {
            // For append and insert, /part measures how much of the value is inserted, and
            // resolve_part may move the value's own index back.
            part = resolve_part(value, p, true);
            // Nothing to insert: the handler is not called.
            if (part == 0) return;
        }
    }
    int dup = 1;
    if (Cell* d = ref_arg(refs, R::at("dup"))) {
        // /dup is read as signed 32 bits; insert/dup s x 0 and a negative count both return before
        // the handler runs.
        dup = int(int32_t(d->data2));
        if (dup < 1) return;
    }
    // The same lookup serves change, whose spec also has /only and /dup, so the names resolve in
    // each action's own spec.
    handler<act::Insert>(A)(series, value, part, flag(refs, R::at("only")), dup);
}

void clear_entry(const int*) { handler<act::Clear>(A_CLEAR)(arg(0)); }

void copy_entry(const int* refs) {
    using R = Refs<A_COPY>;
    Cell* kind = ref_arg(refs, R::at("types"));
    // /types accepts only a datatype! or typeset!; anything else raises an expect-argument error
    // naming copy, the given value's datatype and the kind argument.
    if (kind && type_of(kind) != TYPE_DATATYPE && type_of(kind) != TYPE_TYPESET) {
        Cell name = word::load("copy");
        Cell dt{TYPE_DATATYPE, uint32_t(type_of(kind)), 0, 0};
        Cell w = word::load("kind");
        raise_error(err::script_expect_arg, &name, &dt, &w);
    }
    act::Copy h = handler<act::Copy>(A_COPY);
    // The pushed unset cell is the slot the handler builds the copy in.
    Cell* fresh = stack::push(&UNSET);
    const Cell* r = h(arg(0), fresh, ref_arg(refs, R::at("part")), flag(refs, R::at("deep")), kind);
    stack::set_last(r);
}

void find_entry(const int* refs) {
    using R = Refs<A_FIND>;
    // Thirteen arguments in spec order; /part, /with and /skip pass their value cells, or null,
    // and the rest are flags.
    const Cell* r = handler<act::Find>(A_FIND)(
        arg(0), arg(1), ref_arg(refs, R::at("part")), flag(refs, R::at("only")), flag(refs, R::at("case")),
        flag(refs, R::at("same")), flag(refs, R::at("any")), ref_arg(refs, R::at("with")), ref_arg(refs, R::at("skip")),
        flag(refs, R::at("last")), flag(refs, R::at("reverse")), flag(refs, R::at("tail")), flag(refs, R::at("match")));
    stack::set_last(r);
}

void select_entry(const int* refs) {
    using R = Refs<A_SELECT>;
    // A map! looks its key up straight.
    if (type_of(arg(0)) == TYPE_MAP) {
        // The map lookup honours only /case and /same; the other search refinements are ignored
        // for maps.
        stack::set_last(map::select_value(arg(0), arg(1), flag(refs, R::at("case")), flag(refs, R::at("same"))));
        return;
    }
    // select's spec has no /tail or /match, so false is passed for them rather than looking up
    // names it does not have.
    const Cell* r = handler<act::Find>(A_SELECT)(
        arg(0), arg(1), ref_arg(refs, R::at("part")), flag(refs, R::at("only")), flag(refs, R::at("case")),
        flag(refs, R::at("same")), flag(refs, R::at("any")), ref_arg(refs, R::at("with")), ref_arg(refs, R::at("skip")),
        flag(refs, R::at("last")), flag(refs, R::at("reverse")), false, false);
    stack::set_last(r);
}

void length_entry(const int*) {
    // A negative answer from the handler means the value has no length.
    int n = handler<act::Length>(A_LENGTH_Q)(arg(0));
    if (n < 0)
        none::box();
    else
        *stack::arguments = Cell{TYPE_INTEGER, 0, uint32_t(n), 0};
}

void move_entry(const int* refs) {
    using R = Refs<A_MOVE>;
    stack::set_last(handler<act::Move>(A_MOVE)(arg(0), arg(1), ref_arg(refs, R::at("part"))));
}

void pick_entry(const int*) {
    // The index is converted once for all datatypes, and the raw index cell is passed too for
    // handlers whose index is not a number.
    stack::set_last(handler<act::Pick>(A_PICK)(arg(0), pick_poke_index(arg(1)), arg(1)));
}

void poke_entry(const int*) {
    // Same index handling as pick, with the new value as the third argument.
    stack::set_last(handler<act::Poke>(A_POKE)(arg(0), pick_poke_index(arg(1)), arg(2), arg(1)));
}

void put_entry(const int* refs) {
    using R = Refs<A_PUT>;
    stack::set_last(handler<act::Put>(A_PUT)(arg(0), arg(1), arg(2), flag(refs, R::at("case"))));
}

void remove_entry(const int* refs) {
    using R = Refs<A_REMOVE>;
    // The handler itself leaves the result; no set_last is done here.
    handler<act::Remove>(A_REMOVE)(arg(0), ref_arg(refs, R::at("part")), ref_arg(refs, R::at("key")));
}

void reverse_entry(const int* refs) {
    using R = Refs<A_REVERSE>;
    handler<act::Reverse>(A_REVERSE)(arg(0), ref_arg(refs, R::at("part")), ref_arg(refs, R::at("skip")));
}

void sort_entry(const int* refs) {
    using R = Refs<A_SORT>;
    const Cell* r =
        handler<act::Sort>(A_SORT)(arg(0), flag(refs, R::at("case")), ref_arg(refs, R::at("skip")),
                                   ref_arg(refs, R::at("compare")), ref_arg(refs, R::at("part")),
                                   flag(refs, R::at("all")), flag(refs, R::at("reverse")), flag(refs, R::at("stable")));
    // A /compare function that broke out of the sort leaves the exit pending.
    if (!stack::thrown) stack::set_last(r);
}

void swap_entry(const int*) { handler<act::Swap>(A_SWAP)(arg(0), arg(1)); }

void take_entry(const int* refs) {
    using R = Refs<A_TAKE>;
    stack::set_last(handler<act::Take>(A_TAKE)(arg(0), ref_arg(refs, R::at("part")), flag(refs, R::at("deep")),
                                               flag(refs, R::at("last"))));
}

void trim_entry(const int* refs) {
    using R = Refs<A_TRIM>;
    handler<act::Trim>(A_TRIM)(arg(0), flag(refs, R::at("head")), flag(refs, R::at("tail")), flag(refs, R::at("auto")),
                               flag(refs, R::at("lines")), flag(refs, R::at("all")), ref_arg(refs, R::at("with")));
}

template <int A>
void port_one_entry(const int*) {
    stack::set_last(handler<act::PortOne>(A)(arg(0)));
}

void modify_entry(const int* refs) {
    using R = Refs<A_MODIFY>;
    stack::set_last(handler<act::Modify>(A_MODIFY)(arg(0), arg(1), arg(2), flag(refs, R::at("case"))));
}

void open_entry(const int* refs) {
    using R = Refs<A_OPEN>;
    stack::set_last(handler<act::Open>(A_OPEN)(arg(0), flag(refs, R::at("new")), flag(refs, R::at("read")),
                                               flag(refs, R::at("write")), flag(refs, R::at("seek")),
                                               ref_arg(refs, R::at("allow"))));
}

void read_entry(const int* refs) {
    using R = Refs<A_READ>;
    stack::set_last(handler<act::Read>(A_READ)(arg(0), ref_arg(refs, R::at("part")), ref_arg(refs, R::at("seek")),
                                               flag(refs, R::at("binary")), flag(refs, R::at("lines")),
                                               flag(refs, R::at("info")), ref_arg(refs, R::at("as"))));
}

void rename_entry(const int*) { stack::set_last(handler<act::Rename>(A_RENAME)(arg(0), arg(1))); }

void write_entry(const int* refs) {
    using R = Refs<A_WRITE>;
    stack::set_last(handler<act::Write>(A_WRITE)(
        arg(0), arg(1), flag(refs, R::at("binary")), flag(refs, R::at("lines")), flag(refs, R::at("info")),
        flag(refs, R::at("append")), ref_arg(refs, R::at("part")), ref_arg(refs, R::at("seek")),
        ref_arg(refs, R::at("allow")), ref_arg(refs, R::at("as"))));
}

}  // namespace

// Null-terminated list of the entries a raise may jump over; build_action_table compares entries
// by address against it.
const Entry jumped_over[] = {number_entry<A_ADD>, number_entry<A_SUBTRACT>, number_entry<A_MULTIPLY>,
                             number_entry<A_DIVIDE>, number_entry<A_REMAINDER>, nullptr};
// One byte per action: 0 when its entry is in jumped_over, otherwise 1.
uint8_t opaque[ACTION_COUNT];

// Must run before table or opaque is read; both start as all zeros.
void build_action_table() {
    for (int a = 0; a < ACTION_COUNT; a++) {
        table[a] = ROWS[a].entry;
        opaque[a] = 1;
        // Only the five number_entry instantiations match, so only add, subtract, multiply, divide
        // and remainder get 0; the unused row's null entry never matches and stays at 1.
        for (const Entry* e = jumped_over; *e; e++)
            if (table[a] == *e) opaque[a] = 0;
    }
}

// Both take action numbers starting at 1. spec_text gives null for 8, and word_of gives null for
// 7, 8 and 9.
const char* spec_text(int action) { return ROWS[action - 1].spec; }
const char* word_of(int action) { return ROWS[action - 1].word; }

act::Any get_action(int type, const Cell* value, int action) {
    // Asks the registry for this datatype's handler of the action; a missing one raises and never
    // returns.
    act::Any h = get_handler(type, action);
    if (!h) unsupported(value);
    return h;
}

act::Any get_action_for_arg(int action) {
    // Dispatches on the first argument, stack::arguments[0].
    const Cell* first = stack::arguments;
    return get_action(type_of(first), first, action);
}

act::EvalPath get_path_action(const Cell* value, const Cell* path, const Cell* element, const Cell* previous) {
    // Raises instead of returning null, so callers can call the result straight away.
    act::Any h = get_handler(type_of(value), A_EVAL_PATH);
    if (h) return reinterpret_cast<act::EvalPath>(h);
    Cell dt{TYPE_DATATYPE, uint32_t(type_of(value)), 0, 0};
    // With a path, the error names the whole path, the datatype and the value before it, or none
    // when there is no previous value.
    if (path) {
        Cell p = *path;
        Cell prev = previous ? *previous : Cell{TYPE_NONE, 0, 0, 0};
        raise_error(err::script_bad_path_type, &p, &dt, &prev);
    }
    // Without a path, only the element and the datatype are named.
    raise_error(err::script_bad_path_type2, element, &dt);
}

// Turns an index cell into an int for pick and poke.
int pick_poke_index(const Cell* index) {
    switch (type_of(index)) {
    // true picks the first value and false the second, e.g. pick 10x20 false gives 20.
    case TYPE_LOGIC: return index->data1 ? 1 : 2;
    // A char! indexes by its code point, read from data2 as signed.
    case TYPE_CHAR: case TYPE_INTEGER: return int(int32_t(index->data2));
    // Any other index type yields 0, leaving the handler to read the raw index cell.
    default: return 0;
    }
}

// Does pick with an integer index directly, without an entry call, and answers null whenever the
// normal dispatch is needed instead.
const Cell* quiet(uint32_t action, Cell* args) {
    if (action != A_PICK || type_of(args + 1) != TYPE_INTEGER) return nullptr;
    int t = type_of(args);
    // Only types whose pick handler is series::pick take this path, and vector! is always
    // excluded, so any other handler never runs here.
    if (t == TYPE_VECTOR || get_handler(t, A_PICK) != reinterpret_cast<act::Any>(&series::pick)) return nullptr;
    // args + 1 is passed as the raw index, as pick_entry does.
    return series::pick(args, int(int32_t(args[1].data2)), args + 1);
}

// A type without a compare handler is treated as not comparable.
bool compare_values(Cell* a, Cell* b, int op) {
    act::Any h = get_handler(type_of(a), A_COMPARE);
    int ordering = h ? reinterpret_cast<act::Compare>(h)(a, b, op) : NOT_COMPARABLE;
    // Not comparable: equality-like operators, including find, answer false and not-equal answers
    // true. Ordering operators raise, since no order exists.
    if (ordering == NOT_COMPARABLE) {
        switch (op) {
        case COMP_EQUAL: case COMP_STRICT_EQUAL: case COMP_SAME: case COMP_LIT_STRICT_EQUAL: case COMP_LIT_EQUAL:
        case COMP_FIND:
            return false;
        case COMP_NOT_EQUAL: return true;
        default: raise_error(err::script_invalid_compare, a, b);
        }
    }
    // The handler's ordering is below, at or above zero. Ordering -1 with COMP_LESSER gives true;
    // any operator not listed, such as the equal and same kinds, tests for 0.
    switch (op) {
    case COMP_NOT_EQUAL: return ordering != 0;
    case COMP_LESSER: return ordering < 0;
    // On an integer ordering, < 1 is the same test as <= 0, and >= 1 below is the same as > 0.
    case COMP_LESSER_EQUAL: return ordering < 1;
    case COMP_GREATER: return ordering >= 1;
    case COMP_GREATER_EQUAL: return ordering >= 0;
    default: return ordering == 0;
    }
}

void compare_to_logic(int op) {
    // Compares the first two arguments and boxes the result into a logic! value.
    bool r = compare_values(stack::arguments, stack::arguments + 1, op);
    logic::box(r);
}

}  // namespace vyx::actions
