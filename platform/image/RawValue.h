#pragma once
// Conversion from a stored integer to an enumeration of this layer:
// fromRaw<E>(raw) refuses integers that are not one of E's raw values.

#include <cstdint>
#include <optional>

namespace image {

template <class E> std::optional<E> fromRaw(std::int64_t raw);

} // namespace image
