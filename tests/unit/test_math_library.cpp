// The executable's own definitions of the math functions (the exact ones
// done by the processor, the others through the math library loaded at the
// first call) give what the math library's own give, bit for bit, in every
// rounding mode.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fenv.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Opens the shared math library at construction, keeping its symbols local so they don't stand in
// for the executable's own names; handle is null if loading fails.
struct Library {
    void* handle = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    template <class Fn>
    Fn get(const char* name) {
        // dlsym gives null for a name it can't find, and the cast trusts the caller to give the
        // function's exact signature.
        return reinterpret_cast<Fn>(dlsym(handle, name));
    }
};

// The executable's own, called through their addresses: a call by name may
// be the compiler's own expansion.
template <class Fn>
Fn own(Fn f) {
    // Reading the pointer back through a volatile hides which function it holds, so the compiler
    // can't turn the call back into its own built-in.
    Fn volatile kept = f;
    return kept;
}

// Equal bits, or both not a number.
bool same(double a, double b) {
    // Comparing bits tells 0.0 from -0.0, so trunc(-0.5) must give -0.0 from both sides; NaN
    // payloads may differ, so any two NaNs match.
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

const std::vector<double>& values() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Built once: signed zeros, halfway cases, subnormals, values at 2^52 and above where every
    // double is whole, huge magnitudes, infinities and NaN.
    static const std::vector<double> v = {
        0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994, 1.0, -1.0,
        3.7, -3.7, 1e-310, -1e-310, 5e-324, -5e-324, 2.2250738585072014e-308, 0x1p52, 0x1p52 + 1, -0x1p52 - 1,
        0x1p53 - 1, 0x1p63, 1e300, -1e300, 1.7976931348623157e308, inf, -inf, std::nan(""), 123456.789,
        -987654.321, 0.1, 0.7};
    return v;
}

TEST(MathLibrary, ExactOperationsMatchTheLibraryInEveryRoundingMode) {
    Library m;
    ASSERT_NE(m.handle, nullptr);
    auto lib_floor = m.get<double (*)(double)>("floor");
    auto lib_trunc = m.get<double (*)(double)>("trunc");
    auto lib_nearbyint = m.get<double (*)(double)>("nearbyint");
    auto lib_frexp = m.get<double (*)(double, int*)>("frexp");
    auto lib_ldexp = m.get<double (*)(double, int)>("ldexp");
    auto lib_fma = m.get<double (*)(double, double, double)>("fma");
    auto floor = own(&::floor), trunc = own(&::trunc), nearbyint = own(&::nearbyint);
    auto frexp = own(&::frexp);
    auto ldexp = own(&::ldexp);
    auto fma = own(&::fma);
    // floor and trunc ignore the mode, but nearbyint follows it: 2.5 gives 2.0 to nearest and
    // downward, 3.0 upward.
    for (int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(fesetround(mode), 0);
        ASSERT_EQ(fegetround(), mode);
        for (double x : values()) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " x " << x);
            EXPECT_TRUE(same(floor(x), lib_floor(x)));
            EXPECT_TRUE(same(trunc(x), lib_trunc(x)));
            EXPECT_TRUE(same(nearbyint(x), lib_nearbyint(x)));
            // Both exponents start equal, so a case where neither function writes its exponent
            // still compares equal.
            int ours = -1, theirs = -1;
            EXPECT_TRUE(same(frexp(x, &ours), lib_frexp(x, &theirs)));
            EXPECT_EQ(ours, theirs);
            // An exponent of -1074 pushes results into the subnormal range, where they round by
            // mode; 2000 overflows.
            for (int e : {0, 3, -1074, 2000})
                EXPECT_TRUE(same(ldexp(x, e), lib_ldexp(x, e))) << "by " << e;
            for (double y : {3.0, -0.1, 1e-300, 1e308})
                for (double z : {0.0, -0.0, 1.0, -1e-320})
                    EXPECT_TRUE(same(fma(x, y, z), lib_fma(x, y, z))) << y << " " << z;
        }
    }
    // Puts back the default mode so later tests don't run toward zero.
    fesetround(FE_TONEAREST);
}

TEST(MathLibrary, LoadedFunctionsGiveTheLibrarysResults) {
    Library m;
    auto lib_pow = m.get<double (*)(double, double)>("pow");
    auto lib_sin = m.get<double (*)(double)>("sin");
    auto lib_fmod = m.get<double (*)(double, double)>("fmod");
    auto lib_lround = m.get<long (*)(double)>("lround");
    auto pow = own(&::pow);
    auto sin = own(&::sin);
    auto fmod = own(&::fmod);
    auto lround = own(&::lround);
    for (double x : values()) {
        EXPECT_TRUE(same(pow(x, 0.5), lib_pow(x, 0.5))) << x;
        EXPECT_TRUE(same(sin(x), lib_sin(x))) << x;
        EXPECT_TRUE(same(fmod(x, 0.3), lib_fmod(x, 0.3))) << x;
        // lround's result is unspecified outside long's range; under 1e18 every rounded value fits
        // in a 64-bit long.
        if (std::isfinite(x) && std::fabs(x) < 1e18) {
            EXPECT_EQ(lround(x), lib_lround(x)) << x;
        }
    }
}

}  // namespace
