#pragma once
// User defaults: the standard domain and named suites ("group.vantorelle"),
// each searched before the global domain, which carries "AppleLanguages" (from
// the process locale: LANGUAGE / LC_ALL / LC_MESSAGES / LANG, "en" when none).
//
// Typed getters behave as the platform's:
//   boolForKey: a bool; a number is true when non-zero; a string is true when,
//     after leading white space, one sign and leading zeros, it starts with Y,
//     y, T, t or a digit 1-9 ("YES", "true", "1", "007"); else false.
//   integerForKey / doubleForKey / floatForKey: a number (reals cut toward
//     zero for integers, saturating); a string's leading decimal number
//     ("42", " -3.5x"; "2.9" gives 2 as an integer); else 0.
//   stringForKey: a string; a number gives its string form (integers without
//     a fraction, reals as the shortest round-trip form, bools "1"/"0");
//     data, dates, arrays,
//     dictionaries give nothing.
//   arrayForKey / dictionaryForKey / dataForKey: only that exact type.
//
// Persisted as binary plist files under $XDG_CONFIG_HOME/vantorelle/
// (~/.config/vantorelle): "<bundle identifier>.plist" for the standard domain,
// "<suite>.plist" for a suite. Changes are written behind (coalesced on a
// private writer thread) and at once by synchronize(); every write goes to a
// temporary file, is flushed and renamed into place. A file that cannot be
// parsed is moved aside to "<name>.plist.corrupt-<timestamp>", the domain starts
// empty, and one line naming the file goes to stderr. A file that exists but
// cannot be read (or moved aside) is left alone: the domain starts empty and
// is not saved, so the file is never overwritten. Pending changes are also
// written when the process exits normally. Instances of the same domain name
// share one store. A domain without pending changes reads its file again when
// the file changed on disk (another process wrote it), so readers see that
// process's values at their next read.
//
// All members are thread-safe.

#include "platform/foundation/PropertyList.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace foundation {

class UserDefaults {
public:
    /// The standard domain of the main bundle's identifier.
    static UserDefaults& standard();
    /// A named suite; null for an empty name or one that is not a plain file
    /// name (a "/", a control character, a leading ".", over 200 bytes).
    static std::shared_ptr<UserDefaults> suite(const std::string& name);

    /// Re-roots every domain at `configDir` (tests) and drops loaded state:
    /// pending changes are written first (and a change that cannot be is
    /// never tried again, so nothing is written to the old folder once this
    /// returns), registered defaults are dropped and the global domain is
    /// rebuilt from the current locale variables. Empty path: back to the
    /// XDG location.
    static void setConfigDirectoryForTesting(const std::filesystem::path& configDir);
    /// Makes the writes the writer thread has scheduled now (tests), after
    /// waiting for one it is making.
    static void runScheduledWritesForTesting();
    static std::filesystem::path configDirectory();

    /// A domain by name; a name that is not a plain file name is kept in
    /// memory only (synchronize() then fails once something changed).
    explicit UserDefaults(std::string domainName);
    ~UserDefaults();

    std::optional<Value> object(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    float floatForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<Array> arrayForKey(const std::string& key) const;
    std::optional<Dictionary> dictionaryForKey(const std::string& key) const;
    std::optional<Data> dataForKey(const std::string& key) const;

    /// A null value removes the key. Setting the value already stored is not
    /// a change and writes nothing.
    void set(const std::string& key, Value value);
    /// Several keys in one change (one write).
    void setValues(const Dictionary& values);
    void removeObject(const std::string& key);
    /// Values used when neither the domain nor the global domain has the key.
    void registerDefaults(const Dictionary& defaults);

    /// The domain merged over the global domain and registered defaults.
    Dictionary dictionaryRepresentation() const;
    /// Writes pending changes now; false when the write failed (the changes
    /// stay pending). True when nothing was pending.
    bool synchronize();

    const std::string& domainName() const;
    std::filesystem::path filePath() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace foundation
