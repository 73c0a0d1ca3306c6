/*
 * Finds an application's resources, picks one language for them and looks up strings in that
 * language. The constructor lists the .lproj folders and settles the language at once; string
 * tables are read later, on first use, and then kept for the life of the bundle. A table's bytes
 * go through readRegularFile(), toUtf8() and StringsParser before they reach localizedString().
 * The main bundle is built on first use and shared by the whole process, while atPath() makes
 * separate bundles over a single folder. At the end stands a printf-style formatter that works
 * without a bundle.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/SafeFile.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#ifndef VANTORELLE_VERSION
#define VANTORELLE_VERSION "0.0.0"
#endif
#ifndef VANTORELLE_GENERATED_RESOURCE_DIR
#define VANTORELLE_GENERATED_RESOURCE_DIR "generated-resources"
#endif
#ifndef VANTORELLE_RESOURCE_DIR
#define VANTORELLE_RESOURCE_DIR "resources"
#endif

namespace foundation {

namespace {

namespace fs = std::filesystem;

// The largest string table read; ours are a few KiB.
constexpr std::size_t maxStringsFileSize = 4 * 1024 * 1024;

// Keeps a name handed in by a caller inside the folder it is joined to: "/" or ".." could lead
// elsewhere. A NUL is refused because system calls end a path there, so the file opened would
// differ from the name checked.
bool isPlainComponent(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
           s.find('\0') == std::string::npos;
}

// Language tags and folder names compare ignoring case and "-" versus "_".
std::string normalizedTag(std::string tag) {
    // Plain ASCII ranges instead of tolower(), so the process locale cannot change which folder
    // matches: "zh_Hans" and "ZH-hans" both become "zh-hans".
    for (char& c : tag) {
        if (c == '_') c = '-';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return tag;
}

// A missing key and a value that is not a string both give an empty string.
std::string stringOf(const Dictionary& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end() || !it->second.ifString()) return {};
    return *it->second.ifString();
}

// Surrogates and values above 0x10FFFF have no valid UTF-8 form, so they become U+FFFD, the
// replacement character. The lead byte tells the length and each later byte carries six bits:
// U+20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// String tables are often saved as UTF-16; everything else is taken as UTF-8.
std::string toUtf8(std::string_view bytes) {
    // The UTF-8 mark is dropped, since the parser would otherwise meet it as an unexpected
    // character before the first key.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
    if (bytes.size() < 2) return std::string(bytes);
    const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
    const bool le = b0 == 0xFF && b1 == 0xFE, be = b0 == 0xFE && b1 == 0xFF;
    if (!le && !be) return std::string(bytes);
    std::string out;
    auto unit = [&](std::size_t i) -> std::uint32_t {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return le ? (a | (b << 8)) : ((a << 8) | b);
    };
    // Starts after the two-byte mark. The bound leaves out an odd last byte, which cannot form a
    // unit.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        std::uint32_t cp = unit(i);
        // A high surrogate is joined with the low one after it: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600. Without a low partner it goes to appendUtf8() alone and becomes
        // U+FFFD, and the unit after it is decoded on its own.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
            const std::uint32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        appendUtf8(out, cp);
    }
    return out;
}

// Recursive-descent parser with one cursor, at_, which stays within 0 and s_.size(); the
// s_.compare(at_, ...) calls depend on that, as a position past the end would throw. It holds a
// view, so the text must outlive the parser. One object parses one text, because parse() does not
// rewind.
class StringsParser {
public:
    explicit StringsParser(std::string_view text) : s_(text) {}

    // Reads entries until the text ends between two of them; an end anywhere else is an error.
    // Each entry is stored only after its ";" has been seen, so a half-read one does not reach the
    // table. When a key occurs twice, the later value wins.
    std::map<std::string, std::string> parse(std::string* error) {
        std::map<std::string, std::string> table;
        for (;;) {
            if (!skipSpaceAndComments()) return fail(table, error);
            if (at_ >= s_.size()) break;
            std::string key, value;
            if (!token(key)) return fail(table, error, "expected a quoted key");
            if (!skipSpaceAndComments()) return fail(table, error);
            if (peek() == ';') { // "key"; stands for "key" = "key";
                ++at_;
                table[key] = key;
                continue;
            }
            if (peek() != '=') return fail(table, error, "expected \"=\" after key \"" + key + "\"");
            ++at_;
            if (!skipSpaceAndComments()) return fail(table, error);
            if (!token(value)) return fail(table, error, "expected a quoted value for key \"" + key + "\"");
            if (!skipSpaceAndComments()) return fail(table, error);
            if (peek() != ';') return fail(table, error, "expected \";\" after the value of \"" + key + "\"");
            ++at_;
            table[key] = std::move(value);
        }
        return table;
    }

private:
    // The NUL given at the end matches neither "=" nor ";" nor a quote, so the callers' checks
    // report a truncated entry without a separate end test.
    char peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }

    // Counts the newlines before the cursor, which costs a scan but happens only on failure. Where
    // the cursor is left on an error therefore decides the line reported.
    int line() const { return 1 + static_cast<int>(std::count(s_.begin(), s_.begin() + at_, '\n')); }

    // An empty reason means that skipSpaceAndComments() failed and has left its own text in
    // reason_. The table comes back so that the caller can return the entries read so far.
    std::map<std::string, std::string>& fail(std::map<std::string, std::string>& table, std::string* error,
                                             std::string reason = {}) {
        if (error) *error = "line " + std::to_string(line()) + ": " + (reason.empty() ? reason_ : reason);
        return table;
    }

    bool skipSpaceAndComments() {
        while (at_ < s_.size()) {
            const char c = s_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
            } else if (s_.compare(at_, 2, "//") == 0) {
                while (at_ < s_.size() && s_[at_] != '\n')
                    ++at_;
            } else if (s_.compare(at_, 2, "/*") == 0) {
                const auto end = s_.find("*/", at_ + 2);
                if (end == std::string_view::npos) {
                    reason_ = "unterminated comment";
                    return false;
                }
                at_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    static bool isBareChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
    }

    bool token(std::string& out) {
        if (peek() == '"') return quoted(out);
        // Old-style bare words are accepted as keys and values.
        const std::size_t start = at_;
        // "/" may be part of a bare word, so the start of a comment has to be tested apart: a/b//c
        // gives the word a/b and leaves //c to be skipped as a comment.
        while (at_ < s_.size() && isBareChar(s_[at_]) && s_.compare(at_, 2, "//") != 0 &&
               s_.compare(at_, 2, "/*") != 0)
            ++at_;
        if (at_ == start) return false;
        out.assign(s_.substr(start, at_ - start));
        return true;
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Takes up to four hex digits and stops early at any other character, so "\U41;" reads 0x41
    // and leaves the ";". With no digit at all the result is 0.
    std::uint32_t hexEscape() {
        std::uint32_t cp = 0;
        for (int n = 0; n < 4 && at_ < s_.size() && hexValue(s_[at_]) >= 0; ++n)
            cp = cp * 16 + hexValue(s_[at_++]);
        return cp;
    }

    // Decodes from the opening quote to the closing one, appending to out, which the caller passes
    // in empty. Raw newlines are allowed inside the string.
    bool quoted(std::string& out) {
        const std::size_t open = at_++;
        while (at_ < s_.size()) {
            const char c = s_[at_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size()) break;
            const char e = s_[at_++];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'v':
                out += '\v';
                break;
            case 'U':
            case 'u': {
                std::uint32_t cp = hexEscape();
                const bool highSurrogate = cp >= 0xD800 && cp <= 0xDBFF;
                // A character beyond U+FFFF is written as two escapes, a high and a low surrogate,
                // which make one code point. If the second escape is not a low surrogate, the
                // cursor goes back to its backslash so that the main loop decodes it as a
                // character of its own.
                if (highSurrogate && (s_.compare(at_, 2, "\\U") == 0 || s_.compare(at_, 2, "\\u") == 0)) {
                    const std::size_t save = at_;
                    at_ += 2;
                    const std::uint32_t lo = hexEscape();
                    if (lo >= 0xDC00 && lo <= 0xDFFF)
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    else
                        at_ = save;
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                // Octal escape of one to three digits: the first is already in e and the loop
                // takes at most two more, so "\101" gives 65, "A", and a fourth digit would be
                // ordinary text.
                if (e >= '0' && e <= '7') {
                    int v = e - '0';
                    for (int n = 0; n < 2 && at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '7'; ++n)
                        v = v * 8 + (s_[at_++] - '0');
                    out += static_cast<char>(v);
                } else {
                    out += e; // \" \\ \' and any other character stand for themselves
                }
            }
        }
        // Back to the opening quote, so the error names the line where the string began and not
        // the last line of the file.
        at_ = open;
        reason_ = "unterminated string";
        return false;
    }

    std::string_view s_;
    std::size_t at_ = 0;
    std::string reason_;
};

// Uses Linux's /proc link to the running program, so the result does not depend on the working
// directory. An empty path means that the link could not be read.
fs::path executableDirectory() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

// An environment value is taken as it is, without checking that the folder exists, and an empty
// one counts as unset. The installed folder is used only if it is there, so a program run from its
// build tree falls through to the compiled-in path.
fs::path mainResourceDirectory() {
    if (const char* env = std::getenv("VANTORELLE_RESOURCES"); env && *env) return env;
    const fs::path exeDir = executableDirectory();
    if (!exeDir.empty()) {
        const fs::path installed = exeDir / ".." / "share" / "vantorelle" / "resources";
        std::error_code ec;
        if (fs::is_directory(installed, ec)) return fs::weakly_canonical(installed, ec);
    }
    return VANTORELLE_RESOURCE_DIR;
}

// Keeps the user's order, which is the order of preference, and skips entries that are not
// strings. Without the setting the list is empty and the language falls back to "en".
std::vector<std::string> preferredLanguagesFromDefaults() {
    std::vector<std::string> languages;
    if (auto list = UserDefaults::standard().arrayForKey("AppleLanguages"))
        for (const Value& v : *list)
            if (auto s = v.ifString()) languages.push_back(*s);
    return languages;
}

} // namespace

// Copies of a Bundle share one Impl, and with it the table cache and its mutex. The other fields
// are set while the bundle is being made and only read afterwards, so they need no lock.
struct Bundle::Impl {
    fs::path resourceDirectory;
    Dictionary info;
    std::vector<std::string> preferredLanguages;
    std::vector<std::string> localizations;
    std::string language;
    bool tablesAtTop = false; // opened with atPath

    mutable std::mutex tablesMutex;
    mutable std::map<std::string, std::map<std::string, std::string>> tables;

    // Works through the preferred tags in order, giving each its full set of tries before the
    // next: with "fr-CA" before "de", a fr folder beats a de one. localizations must already be
    // filled and sorted.
    void chooseLanguage() {
        auto folderFor = [&](const std::string& tag) -> std::optional<std::string> {
            const std::string wanted = normalizedTag(tag);
            for (const auto& l : localizations)
                if (normalizedTag(l) == wanted) return l;
            return std::nullopt;
        };
        for (const auto& tag : preferredLanguages) {
            if (!isPlainComponent(tag)) continue;
            // The tag, then the tag without its last subtags: zh-Hans-CN
            // reads zh-Hans, de-AT reads de.
            for (std::string prefix = tag; !prefix.empty();) {
                if (auto l = folderFor(prefix)) {
                    language = *l;
                    return;
                }
                const auto cut = prefix.find_last_of("-_");
                if (cut == std::string::npos || cut == 0) break;
                prefix.resize(cut);
            }
            const auto dash = tag.find_first_of("-_");
            // A bare language finds its script's folder: "zh" reads zh-Hans
            // (a tag naming another script, zh-Hant, does not).
            if (dash != std::string::npos) continue;
            const std::string primary = normalizedTag(tag);
            for (const auto& l : localizations) {
                const std::string folder = normalizedTag(l);
                // The character after the shared part must not be a letter or digit, or "fi" would
                // match a "fil" folder. The first match in sorted order wins, which is why "zh"
                // takes zh-Hans when zh-Hant is there too.
                if (folder.size() > primary.size() && folder.compare(0, primary.size(), primary) == 0 &&
                    !std::isalnum(static_cast<unsigned char>(folder[primary.size()]))) {
                    language = l;
                    return;
                }
            }
        }
        // Uses the folder's own spelling when there is one, since the name becomes part of a path.
        // Without an English folder the language is still "en", and lookups give back their keys.
        language = folderFor("en").value_or("en");
    }

    // The reference stays good after the lock is released: a std::map does not move its elements
    // when others are added, and a table is not changed again once this call has filled it. Code
    // that clears or reloads tables would break callers that still hold one.
    const std::map<std::string, std::string>& table(const std::string& name) const {
        std::lock_guard lock(tablesMutex);
        auto it = tables.find(name);
        if (it != tables.end()) return it->second;
        // The empty table goes into the cache before the name and the file are checked. A bad name
        // or an unreadable file therefore stays cached as empty, and its message is printed once
        // per bundle instead of at every lookup.
        auto& entries = tables[name];
        if (!isPlainComponent(name)) return entries;
        const fs::path path = tablesAtTop ? resourceDirectory / (name + ".strings")
                                          : resourceDirectory / (language + ".lproj") / (name + ".strings");
        // Only a regular file of a table's size: nothing put in a table's
        // place may hold the caller or fill the memory.
        std::vector<std::uint8_t> bytes;
        std::string error;
        switch (readRegularFile(path, maxStringsFileSize, bytes, &error)) {
        case SafeReadResult::ok:
            break;
        case SafeReadResult::missing:
            return entries;
        case SafeReadResult::refused:
        case SafeReadResult::failed:
            std::fprintf(stderr, "vantorelle: string table %s is not read: %s\n", path.c_str(),
                         error.c_str());
            return entries;
        }
        entries = parseStrings(std::string(bytes.begin(), bytes.end()), &error);
        // parseStrings() clears error before it starts, so text found here comes from the parser
        // and not from the file read.
        if (!error.empty())
            std::fprintf(stderr, "vantorelle: string table %s: %s; later entries ignored\n", path.c_str(),
                         error.c_str());
        return entries;
    }
};

namespace {

std::atomic<Bundle*> currentMain{nullptr};
std::mutex mainMutex;

// Runs with mainMutex held. While the first main bundle is being built, nothing called from here
// may call Bundle::main() on the same thread, as it would wait for that mutex forever; the info
// dictionary is a static function that needs no bundle.
Bundle* makeMain() {
    return new Bundle(mainResourceDirectory(), Bundle::mainInfoDictionary(),
                      preferredLanguagesFromDefaults());
}

} // namespace

Bundle& Bundle::main() {
    // The usual path takes no lock. The acquire load pairs with the release store, so a thread
    // that sees the pointer also sees the finished bundle. The second test under the lock stops
    // two threads that both saw null from each building one.
    if (Bundle* b = currentMain.load(std::memory_order_acquire)) return *b;
    std::lock_guard lock(mainMutex);
    if (!currentMain.load()) currentMain.store(makeMain(), std::memory_order_release);
    return *currentMain.load();
}

void Bundle::resetMain() {
    // Earlier main bundles stay alive: callers may still hold references.
    static auto* retired = new std::vector<std::unique_ptr<Bundle>>;
    std::lock_guard lock(mainMutex);
    // Swapped for a new bundle under the same mutex as the first build, so the two cannot overlap.
    // References taken earlier keep the old language; callers have to ask main() again to see the
    // new one.
    if (Bundle* old = currentMain.load()) retired->emplace_back(old);
    currentMain.store(makeMain(), std::memory_order_release);
}

Dictionary Bundle::mainInfoDictionary() {
    return Dictionary{
        {"CFBundleDisplayName", "Vantorelle"},
        {"CFBundleName", "Vantorelle"},
        {"CFBundleIdentifier", "com.merrowfield.vantorelle"},
        {"CFBundleShortVersionString", VANTORELLE_VERSION},
        {"CFBundleVersion", "1"},
        // Where the settings screen's support rows lead.
        {"SupportAddress", "support@merrowfield.com"},
        {"StorePageURL", "appstream://com.merrowfield.vantorelle"},
        // The companion app's store page, where the review's hand-off leads
        // when the companion cannot be opened.
        {"CompanionStorePageURL", "appstream://com.merrowfield.quorbelite"},
    };
}

std::map<std::string, std::string> Bundle::parseStrings(std::string_view text, std::string* error) {
    if (error) error->clear();
    // This copy must be a named local, because the parser only views it. The map returned owns its
    // strings.
    const std::string utf8 = toUtf8(text);
    return StringsParser(utf8).parse(error);
}

Bundle::Bundle(std::filesystem::path resourceDirectory, Dictionary info,
               std::vector<std::string> preferredLanguages)
    : impl_(std::make_shared<Impl>()) {
    impl_->resourceDirectory = std::move(resourceDirectory);
    impl_->info = std::move(info);
    impl_->preferredLanguages = std::move(preferredLanguages);
    std::error_code ec;
    // The error_code forms do not throw, so a missing folder ends the loop at once and leaves a
    // bundle without localizations.
    for (fs::directory_iterator it(impl_->resourceDirectory, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() == ".lproj" && it->is_directory(ec))
            impl_->localizations.push_back(p.stem().string());
    }
    // Directory order is unspecified; sorting makes the language choice the same on every machine
    // and must come before chooseLanguage().
    std::sort(impl_->localizations.begin(), impl_->localizations.end());
    impl_->chooseLanguage();
}

std::optional<Bundle> Bundle::atPath(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    // With no preferred languages the constructor settles on English if it can, and the folder's
    // name then replaces that. This is in time because no table has been read yet.
    Bundle bundle(folder, Dictionary{}, {});
    bundle.impl_->tablesAtTop = true;
    // The folder's own name is the language it holds ("fr.lproj" -> "fr").
    if (folder.extension() == ".lproj") bundle.impl_->language = folder.stem().string();
    return bundle;
}

const Dictionary& Bundle::infoDictionary() const {
    return impl_->info;
}
std::string Bundle::displayName() const {
    return stringOf(impl_->info, "CFBundleDisplayName");
}
std::string Bundle::shortVersion() const {
    return stringOf(impl_->info, "CFBundleShortVersionString");
}
std::string Bundle::buildVersion() const {
    return stringOf(impl_->info, "CFBundleVersion");
}
std::string Bundle::identifier() const {
    return stringOf(impl_->info, "CFBundleIdentifier");
}

const std::filesystem::path& Bundle::resourceDirectory() const {
    return impl_->resourceDirectory;
}

std::optional<std::filesystem::path> Bundle::pathForResource(const std::string& name, const std::string& ext,
                                                             const std::string& subdirectory) const {
    if (!isPlainComponent(name)) return std::nullopt;
    if (!ext.empty() && !isPlainComponent(ext)) return std::nullopt;
    if (!subdirectory.empty() && !isPlainComponent(subdirectory)) return std::nullopt;
    // The dot is added here, so ext is passed without one: "guide" and "pdf" give "guide.pdf".
    const std::string file = ext.empty() ? name : name + "." + ext;
    // Resources made by the build (the user guide) lie in the build tree until
    // they are installed beside the others.
    for (const fs::path& base : {impl_->resourceDirectory, fs::path(VANTORELLE_GENERATED_RESOURCE_DIR)}) {
        fs::path path = base;
        if (!subdirectory.empty()) path /= subdirectory;
        path /= file;
        std::error_code ec;
        if (fs::exists(path, ec)) return path;
    }
    return std::nullopt;
}

std::string Bundle::localizedString(const std::string& key, const std::string& table) const {
    const auto& entries = impl_->table(table);
    auto it = entries.find(key);
    // Returning the key gives the caller something to show when a translation is missing.
    return it == entries.end() ? key : it->second;
}

const std::string& Bundle::language() const {
    return impl_->language;
}

std::vector<std::string> Bundle::localizations() const {
    return impl_->localizations;
}

// Asks for the main bundle at each call, so it follows resetMain().
std::string localized(const std::string& key) {
    return Bundle::main().localizedString(key);
}

std::string format(const char* fmt, ...) {
    if (!fmt) return {};
    // "%@" (the object conversion) becomes "%s"; "%%" stays as it is.
    std::string conversion;
    for (const char* p = fmt; *p; ++p) {
        conversion += *p;
        if (*p != '%') continue;
        ++p;
        // Copies the position, flags, width, precision and length up to the conversion letter, so
        // that an "@" is replaced only in that place: "%1$@" becomes "%1$s", while an "@" in
        // ordinary text is kept.
        while (*p && std::string_view("0123456789$#-+ '.*hlLqjzt").find(*p) != std::string_view::npos)
            conversion += *p++;
        // The format ended inside a conversion; going on would step the loop past the terminator.
        if (!*p) break;
        conversion += *p == '@' ? 's' : *p;
    }
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // Formatting takes two passes, one to measure and one to write, and a va_list cannot be read
    // again after vsnprintf() has used it.
    va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::vsnprintf(nullptr, 0, conversion.c_str(), copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // One extra byte for the terminator vsnprintf() writes, cut off again below. A result of
        // length zero and a formatting error both leave the string empty.
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), conversion.c_str(), args);
        out.resize(static_cast<std::size_t>(n));
    }
#pragma GCC diagnostic pop
    va_end(args);
    return out;
}

} // namespace foundation
