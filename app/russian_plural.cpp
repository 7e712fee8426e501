#include "russian_plural.h"

namespace voxate {

const QString& russianPlural(std::int64_t count, const RussianNoun& noun) {
    // The form depends on the last two digits only; the sign does not change it. The
    // remainders are taken before any sign change, so even the most negative count is safe.
    const int lastTwo = static_cast<int>(count % 100 < 0 ? -(count % 100) : count % 100);
    const int last = lastTwo % 10;
    if (lastTwo >= 11 && lastTwo <= 14)
        return noun.many;
    if (last == 1)
        return noun.one;
    if (last >= 2 && last <= 4)
        return noun.few;
    return noun.many;
}

} // namespace voxate
