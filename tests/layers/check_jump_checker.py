#!/usr/bin/env python3
"""The jump-path checker's own test: small programs built here, each with a
path from a block's evaluation to a raise. The checker must pass those with
nothing to undo on the way, or only root scopes (which the trap closes), and
fail, naming the function, those where a function on the path has a
destructor (called, or inlined), a catch, or is a boundary nobody counts.

usage: check_jump_checker.py CHECKER
"""
import os
import subprocess
import sys
import tempfile

PROGRAM = r"""
#include <cstdint>
#include <string>
namespace vyx {
struct Cell { int x; };
namespace err { struct Id { int a; }; }
uint32_t opaque_frames;
bool active = true;
namespace collector {
struct Root {
    Root();
    ~Root();
};
[[gnu::noinline]] Root::Root() { opaque_frames += 0; }
[[gnu::noinline]] Root::~Root() { opaque_frames += 0; }
}
[[noreturn, gnu::noinline]] void raise_error(err::Id, const Cell*, const Cell*, const Cell*) { throw 1; }
[[noreturn, gnu::noinline]] void raise_error_value(const Cell*, bool) { throw 2; }
namespace protect { [[gnu::noinline]] void hold() { opaque_frames += 0; } [[gnu::noinline]] void leave() {} }
namespace natives {
using Entry = void (*)(int, const int*);
[[gnu::noinline]] void some_native(int k, const int*) { if (k > 5) raise_error(err::Id{k}, nullptr, nullptr, nullptr); }
extern const Entry jumped_over[] = {some_native, nullptr};
}
namespace actions {
using Entry = void (*)(const int*);
extern const Entry jumped_over[] = {nullptr};
}
namespace interp {
[[gnu::noinline]] void helper(int k) {
#if defined(CLEANUP)
    std::string s(std::size_t(k), 'x');
    if (s.size() > 3) raise_error(err::Id{k}, nullptr, nullptr, nullptr);
#elif defined(ROOTED)
    collector::Root keep;
    if (k > 3) raise_error(err::Id{k}, nullptr, nullptr, nullptr);
#elif defined(INLINED)
    struct Switch {
        bool was = active;
        Switch() { active = false; }
        ~Switch() { active = was; }
    } off;
    if (k > 3) raise_error(err::Id{k}, nullptr, nullptr, nullptr);
#elif defined(CATCH)
    try { natives::some_native(k, nullptr); } catch (int) { }
#else
    if (k > 3) raise_error(err::Id{k}, nullptr, nullptr, nullptr);
#endif
}
[[gnu::noinline]] void outside(int k) {
    std::string s(std::size_t(k), 'y');
    if (s.size() > 7) raise_error(err::Id{k}, nullptr, nullptr, nullptr);
}
[[gnu::noinline]] void eval_whole_block(const Cell* c) {
    helper(c->x);
#ifdef UNCOUNTED
    outside(c->x);
#else
    opaque_frames++;
    outside(c->x);
    opaque_frames--;
#endif
}
}
}
int main(int argc, char**) {
    vyx::Cell c{argc};
    try { vyx::interp::eval_whole_block(&c); } catch (...) { return 1; }
    return 0;
}
"""

LIST = """vyx::interp::eval_whole_block
vyx::raise_error
vyx::raise_error_value
vyx::protect::hold
vyx::protect::leave
! vyx::interp::outside
"""

# define, whether the checker passes, a word its report must name
CASES = [
    (None, True, ""),
    ("ROOTED", True, ""),
    ("CLEANUP", False, "vyx::interp::helper(int): 1 cleanup"),
    ("INLINED", False, "vyx::interp::helper(int): 1 cleanup"),
    ("CATCH", False, "vyx::interp::helper(int): 0 cleanup and 1 catch"),
    ("UNCOUNTED", False, "vyx::interp::outside(int): a boundary"),
]


def main():
    checker = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "p.cpp")
        listing = os.path.join(tmp, "list.txt")
        with open(src, "w") as f:
            f.write(PROGRAM)
        with open(listing, "w") as f:
            f.write(LIST)
        for define, passes, named in CASES:
            exe = os.path.join(tmp, f"p-{define}")
            flags = [f"-D{define}"] if define else []
            subprocess.run(["c++", "-std=c++20", "-O2", *flags, src, "-o", exe], check=True)
            r = subprocess.run([sys.executable, checker, exe, listing], capture_output=True, text=True)
            ok = (r.returncode == 0) == passes and named in r.stdout
            if not ok:
                failures += 1
                print(f"{define or 'plain'}: status {r.returncode}, expected {'pass' if passes else 'fail'}"
                      f" naming {named!r}\n{r.stdout}{r.stderr}")
    print(f"{len(CASES) - failures}/{len(CASES)} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
