#pragma once
// Property-list values (bool, integer, real, string, data, date, array,
// dictionary), read and written as XML or binary plists through libplist.
// Used by user defaults, image metadata dictionaries, notification user info
// and keyed archives.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace foundation {

using Data = std::vector<std::uint8_t>;

/// A point in time as the platform stores it: seconds since 2001-01-01 UTC.
struct Date {
    double secondsSinceReferenceDate = 0;
    static Date now();
    static Date fromUnixTime(double secondsSince1970);
    double unixTime() const;
    bool operator==(const Date&) const = default;
};

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;

class Value {
public:
    enum class Type { null, boolean, integer, real, string, data, date, array, dictionary };

    Value() = default;
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(float d) : v_(static_cast<double>(d)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Data d) : v_(std::move(d)) {}
    Value(Date d) : v_(d) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dictionary d) : v_(std::move(d)) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::null; }
    bool isNumber() const {
        return type() == Type::integer || type() == Type::real || type() == Type::boolean;
    }

    // Exact-type accessors: a value of another type gives nothing.
    const bool* ifBool() const { return std::get_if<bool>(&v_); }
    const std::int64_t* ifInteger() const { return std::get_if<std::int64_t>(&v_); }
    const double* ifReal() const { return std::get_if<double>(&v_); }
    const std::string* ifString() const { return std::get_if<std::string>(&v_); }
    const Data* ifData() const { return std::get_if<Data>(&v_); }
    const Date* ifDate() const { return std::get_if<Date>(&v_); }
    const Array* ifArray() const { return std::get_if<Array>(&v_); }
    const Dictionary* ifDictionary() const { return std::get_if<Dictionary>(&v_); }
    Array* ifArray() { return std::get_if<Array>(&v_); }
    Dictionary* ifDictionary() { return std::get_if<Dictionary>(&v_); }

    // Numeric views as the platform's number bridging gives them: booleans,
    // integers and reals convert between each other; other types give nothing.
    std::optional<double> asDouble() const;
    std::optional<std::int64_t> asInteger() const; // reals cut toward zero
    std::optional<bool> asBool() const;            // non-zero is true

    /// Dictionary lookup; null when this is not a dictionary or has no such key.
    const Value* find(const std::string& key) const;

    bool operator==(const Value& other) const { return v_ == other.v_; }

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Data, Date, Array, Dictionary> v_;
};

enum class PlistFormat { xml, binary };

/// Largest property-list file read from disk.
inline constexpr std::size_t maxPlistFileSize = 4 * 1024 * 1024;

/// Parses an XML or binary plist (detected from the bytes). On failure gives
/// nothing and, when `error` is set, a one-line reason. A document nested
/// deeper than 512 levels or expanding past 32768 values (shared references
/// counted at each use) is refused from its bytes, before any tree is built.
std::optional<Value> parsePlist(const std::uint8_t* bytes, std::size_t size, std::string* error = nullptr);
std::optional<Value> parsePlist(const Data& bytes, std::string* error = nullptr);
/// Serialises `value`. Nulls have no plist form: inside arrays and
/// dictionaries they are left out, a null root is written as an empty
/// dictionary. Dates keep microseconds in binary plists, whole seconds in XML.
Data writePlist(const Value& value, PlistFormat format);

} // namespace foundation
