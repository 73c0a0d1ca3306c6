#pragma once
// The application bundle: info dictionary, resources and localised strings.
//
// Resources live in one folder: $VANTORELLE_RESOURCES when set, else
// <executable dir>/../share/vantorelle/resources, else the source tree's
// resources/ (compiled in as VANTORELLE_RESOURCE_DIR).
// pathForResource also looks in the build's generated-resources folder,
// where the build puts what it makes (the user guide's PDF).
// String tables are resources/<lang>.lproj/<table>.strings in the platform's
// `"key" = "value";` form (with /* */ and // comments and \" \n \\ escapes;
// UTF-8, or UTF-16 with a byte-order mark). A table with a syntax error keeps
// the entries before the error and says where it stopped on stderr.
// The language is chosen when the bundle is made: the first entry of
// "AppleLanguages" (user defaults) that has a .lproj folder, by full tag then
// by primary subtag ("pt-BR" then "pt"); a bare language also finds a
// folder of it with a script or region ("zh" finds "zh-Hans"); else "en". Tags match folder names
// ignoring case and "-" versus "_". A missing key gives back the key.

#include "platform/foundation/PropertyList.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

class Bundle {
public:
    static Bundle& main();
    /// Rebuilds the main bundle (tests; after "AppleLanguages" changes).
    static void resetMain();
    /// The main bundle's info dictionary (needs no user defaults, so the
    /// standard defaults can name their file after the identifier).
    static Dictionary mainInfoDictionary();
    /// Parses the text of a .strings file. On a syntax error gives the entries
    /// before it and, when `error` is set, "line N: reason".
    static std::map<std::string, std::string> parseStrings(std::string_view text,
                                                           std::string* error = nullptr);

    Bundle(std::filesystem::path resourceDirectory, Dictionary info,
           std::vector<std::string> preferredLanguages);
    /// A bundle over one folder whose string tables lie at its top level
    /// (a "<lang>.lproj" folder opened on its own); nothing when `folder` is
    /// not a directory.
    static std::optional<Bundle> atPath(const std::filesystem::path& folder);

    const Dictionary& infoDictionary() const;
    std::string displayName() const;  // CFBundleDisplayName "Vantorelle"
    std::string shortVersion() const; // CFBundleShortVersionString
    std::string buildVersion() const; // CFBundleVersion
    std::string identifier() const;   // CFBundleIdentifier

    const std::filesystem::path& resourceDirectory() const;
    /// Path of resource "<name>.<ext>" in `subdirectory`, or nothing when it
    /// does not exist or `name`/`ext`/`subdirectory` is not one plain path
    /// component (no "/", no "..", not empty for name).
    std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& ext,
                                                         const std::string& subdirectory = "") const;

    std::string localizedString(const std::string& key, const std::string& table = "Localizable") const;
    /// The language the strings come from ("en", "de", ...).
    const std::string& language() const;
    /// The languages that have a .lproj folder, sorted.
    std::vector<std::string> localizations() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

/// Bundle::main().localizedString(key).
std::string localized(const std::string& key);

/// printf-style formatting into a std::string ("%d", "%.1f", "%@" and "%1$@"
/// treated as "%s" and "%1$s").
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace foundation
