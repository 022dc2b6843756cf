#include "datatypes/percent.h"

#include <cmath>

#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "datatypes/types.h"
#include "runtime/cells.h"

namespace vyx::percent {

namespace {

// The number of percent points with up to 13 significant digits and "%".
// Formed, a NaN or an infinity has no "%"; molded it keeps it, so that the
// text reads back as a percent.
int write(Cell* value, Cell* buffer, int part, bool molded) {
    char text[float_::FORM_DOUBLE_MAX];
    double d = cell_float(value) * 100.0;
    int n = float_::form_double(d, float_::FORM_PERCENT, text);
    if (!molded && !std::isfinite(d) && n > 0 && text[n - 1] == '%') n--;
    return string::concatenate_literal(buffer, std::string_view(text, size_t(n)), part);
}

int form(Cell* value, Cell* buffer, int part) { return write(value, buffer, part, false); }

int mold(Cell* value, Cell* buffer, bool, bool, bool, int part, int) { return write(value, buffer, part, true); }

}  // namespace

void register_type() {
    Registration(TYPE_PERCENT, TYPE_FLOAT, "percent!")
        .inherit({A_MAKE, A_RANDOM, A_TO, A_COMPARE, A_ABSOLUTE, A_ADD, A_DIVIDE, A_MULTIPLY, A_NEGATE, A_POWER,
                  A_REMAINDER, A_ROUND, A_SUBTRACT, A_EVEN_Q, A_ODD_Q})
        .on<A_FORM>(form)
        .on<A_MOLD>(mold)
        .commit();
}

}  // namespace vyx::percent
