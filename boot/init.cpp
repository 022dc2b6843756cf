#include "boot/init.h"

#include <cstdlib>
#include <optional>

#include "boot/boot_routines.h"
#include "boot/startup_split.h"

#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/image.h"
#include "datatypes/registry.h"
#include "datatypes/runtime_words.h"
#include "datatypes/symbol.h"
#include "datatypes/system_object.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/interpreter.h"
#include "evaluator/natives.h"
#include "evaluator/parse.h"
#include "evaluator/lexer.h"
#include "runtime/random.h"
#include "runtime/stack.h"
#include "boot/library_modules.h"
#include "io/checksum.h"
#include "io/deflate.h"
#include "io/vyxbin.h"
#include "runtime/collector.h"
#include "runtime/cycle_stack.h"
#include "runtime/handles.h"
#include "runtime/heap_image.h"
#include "runtime/memory.h"
#include "runtime/output.h"
#include "datatypes/ownership.h"
#include "runtime/platform/platform.h"

namespace vyx {

void carry_initialised(Carried& state) {
    state(root_block);
    symbol::carry(state);
    state(context::global);
    carry_runtime_words(state);
    checksum::carry_checksum_words(state);
    deflate::carry_compression_words(state);
    ownership::carry(state);
    value_slots::carry(state);
}

void init_base(bool image_follows, Carried* carried) {
    // Words interned from here to the end of boot are kept in the root block.
    word::collecting = true;
    init_output_hooks();
    platform::init();
    random_gen::init_random();
    init_memory();
    collector::init();
    handles::init_handle_table();
    register_all_datatypes();
    actions::build_action_table();
    // The first node frame and series frame, before anything allocates. The
    // library's image fills a frame of the largest size, which takes this
    // one's block once the buffers made here are gone: one block (one huge
    // page) for both, where the image's frame lies when it can.
    new_node_frame(NODES_PER_FRAME);
    SeriesFrame* first = nullptr;
    if (image_follows) {
        memory.next_frame_size = memory.max_frame_size;
        first = new_series_frame_placed(heap_image::PLACED_AT, 0);
    }
    memory.current_frame = first ? first : new_series_frame();
    // The steps that make the heap an image replaces: with an image that
    // carries what they leave in C++ variables, those are set from it and
    // the steps are passed over.
    const bool make = !carried;
    if (make) {
        init_root_block();
    } else {
        carry_initialised(*carried);
    }
    stack::init();
    init_cycle_stack();
    if (make) {
        symbol::init();
        context::init_global();
        // After the symbol table and the global context, before the symbol hash index.
        set_type_words();
        init_runtime_words();
        init_refinement_words();
        checksum::init_checksum_words();
        deflate::init_compression_words();
    }
    natives::init();
    if (make) ownership::make_table();
    ownership::hook();
    lexer::init_lexer_tables();
    error::init();
    interp::init();
    parse::init();
    // The boot-only words the library makes the routines with.
    if (make) boot_routines::bind_boot_words();
    // Last: the value slots and the collector's counters.
    value_slots::init_value_slots(make);
    collector::init_collector_stats();
    system_object::init();
}

void make_carried_values() {
    // Start-up work, done with the collector off as the boot does.
    collector::Pause no_collection;
    // The error catalog and the error! prototype.
    error::make_values();
    natives::make_values();
}

void init_core() {
    init_base();
    make_carried_values();
}

void init_runtime() {
    // The executable's own image is adopted by the first runtime a process
    // starts: one started again after a tear-down has types registered
    // that the first had not (the library registers event!), which the
    // image's initialisation had not either.
    static bool started = false;
    std::optional<Carried> carried;
    if (!started) carried = library::adoptable_image();
    started = true;
    // The heap values the library's image carries ready-made are made by
    // define_modules when it evaluates the modules instead.
    init_base(true, carried ? &*carried : nullptr);
    startup_split::lap(startup_split::INIT);
    // The library's boot data, then its modules as library code: constants,
    // typesets, colours, ops, the system object and its codecs, the command
    // line. Under the stress build a collection at every allocation of this
    // start-up would cost every process over a second; it is stressed when
    // VYX_GC_STRESS_BOOT=1 asks (a test does).
    const char* stress_boot = std::getenv("VYX_GC_STRESS_BOOT");
    std::optional<collector::StressPause> pause;
    if (!(stress_boot && stress_boot[0] == '1')) pause.emplace();
    library::define_modules(carried.has_value());
}

void shutdown_runtime() {
    handles::free_handle_table();
    free_all_frames();
}

}  // namespace vyx
