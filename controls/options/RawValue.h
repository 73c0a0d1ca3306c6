#pragma once
// Raw values of the option enumerations. The settings store and the dialogs'
// button tags carry plain integers; everything that turns one back into an
// enumeration goes through fromRaw<E>, which refuses integers outside E's
// cases so that no unchecked value reaches a switch.

#include <optional>
#include <type_traits>

/// The case of E with this raw value, or nothing. Specialised next to each
/// enumeration.
template <class E> std::optional<E> fromRaw(int raw);

template <class E> constexpr int rawValue(E e) {
    static_assert(std::is_enum_v<E>);
    return static_cast<int>(e);
}

namespace options_detail {
/// For enumerations whose raw values are the contiguous range [first, last].
template <class E, int first, int last> constexpr std::optional<E> contiguousFromRaw(int raw) {
    if (raw < first || raw > last) return std::nullopt;
    return static_cast<E>(raw);
}
} // namespace options_detail
