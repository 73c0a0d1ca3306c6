#pragma once
// Conversion from a stored integer to an enumeration of the photo library:
// fromRaw<E>(raw) refuses integers that are not one of E's raw values.

#include <optional>

namespace photos {

template <class E> std::optional<E> fromRaw(int raw);

} // namespace photos
