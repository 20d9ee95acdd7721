#include "playback/transport.h"

#include "rux/steps.h"

namespace rux {

std::int16_t nextIndex(std::int16_t current, std::int16_t last) {
    const std::int16_t next = cint(static_cast<double>(current) + 1);
    return next > last ? std::int16_t{0} : next;
}

std::int16_t previousIndex(std::int16_t current, std::int16_t last) {
    const std::int16_t previous = cint(static_cast<double>(current) - 1);
    return previous < 0 ? last : previous;
}

std::int16_t randomIndex(float r, std::int16_t last) {
    // The product is single precision, as the generator's value is.
    return cint(static_cast<double>(r * static_cast<float>(last)));
}

}  // namespace rux
