#include "core/Constants.h"

// Shape checks at build time: the controls and the capability ranges index
// these tables blindly, so a table edited out of shape must not compile.
namespace {

using namespace Constants::Manual;

template <class T, std::size_t n>
constexpr bool strictlyMonotonic(const std::array<T, n>& values, bool ascending) {
    for (std::size_t i = 1; i < n; ++i) {
        if (ascending ? !(values[i - 1] < values[i]) : !(values[i - 1] > values[i])) return false;
    }
    return true;
}

static_assert(isoValues.front() == 12 && isoValues.back() == 6400 && isoValues[9] == 100);
static_assert(strictlyMonotonic(isoValues, true));
static_assert(shutterDenominators.front() == 64000 && shutterDenominators.back() == 1);
static_assert(shutterDenominators[18] == 1000 && shutterDenominators[44] == 2.5);
static_assert(strictlyMonotonic(shutterDenominators, false));
static_assert(evBiasValues.front() == -60 && evBiasValues[60] == 0 && evBiasValues.back() == 60);
static_assert(focusValues.front() == 0 && focusValues.back() == 100);
static_assert(whiteBalanceValues.front() == 2000 && whiteBalanceValues[70] == 5500);
static_assert(whiteBalanceValues.back() == 12000);

} // namespace
