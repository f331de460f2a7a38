#include "motion/checked_arithmetic.h"

#include <cmath>

#include "errors/errors.h"

namespace kavrel {

int32_t ToInt32Checked(double value, std::string_view what) {
  const double rounded = std::nearbyint(value);  // the default mode rounds halves to even
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) throw errors::Overflow(what);
  return static_cast<int32_t>(rounded);
}

}  // namespace kavrel
