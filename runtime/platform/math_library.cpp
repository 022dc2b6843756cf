// The C library's mathematical functions, from its math library loaded at the
// first call of one of them rather than at start-up: loading and relocating
// it cost every start some ten page faults (its own data, its relocation,
// the code that picks each function's variant for the processor), and a
// start runs none of them. The executable defines each function the code
// calls, under its own name, as a call of the library's: every call in the
// runtime (and in the C++ library linked in) comes here, and the link, which
// then needs nothing of the math library, names it no more. frexp and ldexp,
// which the C library defines as well, are among them: the link would take
// them from the math library.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fenv.h>
#ifdef __x86_64__
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "runtime/platform/libraries.h"

namespace {

#define VYX_MATH_FUNCTIONS(X)                                                                                   \
    X(acos) X(asin) X(atan) X(atan2) X(cos) X(sin) X(tan) X(log) X(log10) X(pow) X(floor) X(trunc) X(nearbyint) \
    X(lround) X(fmod) X(fma) X(nextafter) X(sqrt) X(ldexp) X(fegetround) X(fesetround)

VYX_LIBRARY(MathLibrary, "libm.so.6", VYX_MATH_FUNCTIONS)

const MathLibrary& math() {
    static const MathLibrary* m = [] {
        const MathLibrary* loaded = load_MathLibrary();
        if (!loaded) {
            std::fputs("*** Fatal: the system's math library (libm.so.6) cannot be loaded\n", stderr);
            std::abort();
        }
        return loaded;
    }();
    return *m;
}

// The operations whose result is exact (a rounding to a whole number, a
// fused multiply-add) are the processor's own where it has them, as the
// library's would be: printing a decimal then loads nothing.
#ifdef __x86_64__
// The processor's own answers (cpuid's first leaf), read at the first call:
// the compiler's feature checks would set up a table of every feature at
// each start.
struct Features {
    bool rounds = false;  // SSE4.1
    bool fuses = false;   // FMA, with the system saving the registers it uses
};
const Features& features() {
    static const Features f = [] {
        Features found;
        unsigned a, b, c, d;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return found;
        found.rounds = (c >> 19) & 1;
        bool avx_saved = false;
        if (((c >> 27) & 1) && ((c >> 28) & 1)) {
            unsigned lo, hi;
            __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
            avx_saved = (lo & 6) == 6;
        }
        found.fuses = avx_saved && ((c >> 12) & 1);
        return found;
    }();
    return f;
}
bool rounds() { return features().rounds; }
bool fuses() { return features().fuses; }
template <int MODE>
[[gnu::target("sse4.1")]] double round_to_whole(double x) {
    __m128d v = _mm_set_sd(x);
    return _mm_cvtsd_f64(_mm_round_sd(v, v, MODE | _MM_FROUND_NO_EXC));
}
[[gnu::target("fma")]] double fused(double x, double y, double z) {
    return _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(x), _mm_set_sd(y), _mm_set_sd(z)));
}
#define VYX_ROUNDING(MODE, f, x) (rounds() ? round_to_whole<MODE>(x) : math().f(x))
#define VYX_FUSED(x, y, z) (fuses() ? fused(x, y, z) : math().fma(x, y, z))
#else
#define VYX_ROUNDING(MODE, f, x) math().f(x)
#define VYX_FUSED(x, y, z) math().fma(x, y, z)
#endif

// A finite non-zero value's fraction in [0.5, 1) and its power of two: the
// bits of the value, a subnormal's scaled up first. Exact, as the library's.
double fraction_of(double x, int* exponent) {
    if (x == 0.0 || !(x - x == 0.0)) {  // zero, an infinity or not a number
        *exponent = 0;
        return x + x;
    }
    int scaled = 0;
    uint64_t bits = std::bit_cast<uint64_t>(x);
    if (((bits >> 52) & 0x7FF) == 0) {
        bits = std::bit_cast<uint64_t>(x * 0x1p64);
        scaled = 64;
    }
    *exponent = int((bits >> 52) & 0x7FF) - 1022 - scaled;
    return std::bit_cast<double>((bits & ~(uint64_t(0x7FF) << 52)) | (uint64_t(1022) << 52));
}

}  // namespace

extern "C" {
double acos(double x) noexcept { return math().acos(x); }
double asin(double x) noexcept { return math().asin(x); }
double atan(double x) noexcept { return math().atan(x); }
double atan2(double y, double x) noexcept { return math().atan2(y, x); }
double cos(double x) noexcept { return math().cos(x); }
double sin(double x) noexcept { return math().sin(x); }
double tan(double x) noexcept { return math().tan(x); }
double log(double x) noexcept { return math().log(x); }
double log10(double x) noexcept { return math().log10(x); }
double pow(double x, double y) noexcept { return math().pow(x, y); }
double floor(double x) noexcept { return VYX_ROUNDING(_MM_FROUND_TO_NEG_INF, floor, x); }
double trunc(double x) noexcept { return VYX_ROUNDING(_MM_FROUND_TO_ZERO, trunc, x); }
double nearbyint(double x) noexcept { return VYX_ROUNDING(_MM_FROUND_CUR_DIRECTION, nearbyint, x); }
long lround(double x) noexcept { return math().lround(x); }
double fmod(double x, double y) noexcept { return math().fmod(x, y); }
double fma(double x, double y, double z) noexcept { return VYX_FUSED(x, y, z); }
double nextafter(double x, double y) noexcept { return math().nextafter(x, y); }
double sqrt(double x) noexcept { return math().sqrt(x); }
double frexp(double x, int* exponent) noexcept { return fraction_of(x, exponent); }
// Scaling by 2 to the 0 (what rounding by a unit of normal size asks for)
// gives the value back, as the library does.
double ldexp(double x, int exponent) noexcept {
    if (exponent != 0) return math().ldexp(x, exponent);
    return x == 0.0 || !(x - x == 0.0) ? x + x : x;
}
int fegetround() noexcept { return math().fegetround(); }
int fesetround(int mode) noexcept { return math().fesetround(mode); }
}
