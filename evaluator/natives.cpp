// The natives' table and its start-up: the datatype and typeset words, every
// native of the table (each declared beside its body), and the actions' values.
//
// The natives live by what they do: natives_control.cpp (conditionals, loops,
// exits), natives_eval.cpp (evaluation, words, binding, function making),
// natives_data.cpp (series and data: sets, comparison, coercion, objects made
// without evaluation, new-line markers), natives_math.cpp, natives_text.cpp
// (text and codecs), natives_system.cpp (the operating system and the
// collector), and parse.cpp.
#include "evaluator/natives.h"
#include "evaluator/native_table.h"

#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/handle.h"
#include "datatypes/registry.h"
#include "datatypes/runtime_words.h"
#include "datatypes/simple.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/helpers.h"
#include "evaluator/interpreter.h"
#include "evaluator/lexer.h"
#include "evaluator/protect.h"
#include "runtime/stack.h"
#include "evaluator/trace.h"
#include "runtime/collector.h"
#include "runtime/raise.h"

namespace vyx::natives {

Entry table[CAPACITY];
uint8_t opaque[CAPACITY];

void do_native(int check, const int* refs);
void if_(int check, const int* refs);
void unless_(int check, const int* refs);
void either_(int check, const int* refs);
template <bool Any>
void any_all(int check, const int* refs);
void switch_(int check, const int* refs);
void case_(int check, const int* refs);
void reduce_(int check, const int* refs);
void loop_(int check, const int* refs);
void forever_(int check, const int* refs);
void while_(int check, const int* refs);
void until_(int check, const int* refs);
void repeat_(int check, const int* refs);
void foreach_(int check, const int* refs);
void forall_(int check, const int* refs);
void remove_each(int check, const int* refs);
// Null-terminated.
// The conditionals, the loops and reduce keep what they need across an
// evaluation in cells of their own call, and raise nothing past code with
// cleanups of its own without counting it opaque.
const Entry jumped_over[] = {do_native, if_, unless_, either_, any_all<true>, any_all<false>, switch_, case_,
                             reduce_, loop_, forever_, while_, until_, repeat_, foreach_, forall_, remove_each,
                             nullptr};

namespace {

void define(std::string_view name, const Cell* value) {
    Cell w = word::load(name);
    context::set(&w, value);
}

}  // namespace

void init() {
    for (uint32_t i = 0; i < CAPACITY; i++) table[i] = nullptr;
    native_table::bind_entries();
    for (uint32_t i = 0; i < CAPACITY; i++) {
        opaque[i] = 1;
        for (const Entry* e = jumped_over; *e; e++)
            if (table[i] == *e) opaque[i] = 0;
    }
}

void make_values() {
    // Start-up work, done with the collector off as the boot does.
    collector::Pause no_collection;
    // Datatype and typeset words first: the specs below name them.
    for (int t = 1; t <= max_type_id; t++) {
        Cell dt{TYPE_DATATYPE, uint32_t(t), 0, 0};
        define(type_names[t].name, &dt);
    }
    for (const char* name : {"any-type!", "number!", "any-word!", "all-word!", "any-block!", "any-list!", "any-path!",
                             "any-string!", "any-function!", "any-object!", "series!"}) {
        Cell ts;
        typeset::by_name(name, &ts);
        define(name, &ts);
    }
    Cell null_handle;
    define("null-handle", handle::make_at(&null_handle, 0, handle::CLASS_NULL));

    // Every native of the full table with its spec.
    native_table::make_values();
    Cell action_values[ACTION_COUNT + 1];
    for (int a = 1; a <= ACTION_COUNT; a++) {
        const char* word = actions::word_of(a);
        const char* spec_text = actions::spec_text(a);
        if (!spec_text) continue;
        Cell spec;
        helpers::spec_from_text(spec_text, &spec);
        native::make_at(&action_values[a], &spec, uint32_t(a), TYPE_ACTION);
        native_table::keep_action(uint32_t(a), &action_values[a]);
        if (word) define(word, &action_values[a]);
    }
}

HeapRefs heap_refs() {
    HeapRefs refs{};
    native_table::blocks(refs.values, refs.actions);
    refs.print = print_buffer_node();
    return refs;
}

void adopt_heap_refs(const HeapRefs& refs) {
    native_table::adopt_blocks(refs.values, refs.actions);
    adopt_print_buffer(refs.print);
}

}  // namespace vyx::natives
