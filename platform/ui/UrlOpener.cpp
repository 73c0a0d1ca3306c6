/*
 * Opens a URL by checking it, then giving it to the in-process handler registered for its scheme,
 * or else to the desktop. On the desktop path, mimeapps.list files and desktop entries are read
 * afresh, a launchable entry is picked, and its Exec line is split into words that start a
 * detached process. Local files, and schemes with no entry, go to QDesktopServices there. The
 * table of handlers, keyed by lower-case scheme, is the state kept between calls.
 */
#include "platform/ui/UrlOpener.h"

#include "platform/foundation/SafeFile.h"
#include "platform/foundation/UserFolders.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>

#include <cstdlib>
#include <set>
#include <system_error>

namespace ui {

namespace {

bool hasControlCharacter(const QString& s) {
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0))
            return true;
    return false;
}

namespace fs = std::filesystem;

/// A desktop or mimeapps file read whole: group name to its keys (locale
/// variants left out). Files past the bound are not ours to read.
using IniGroups = std::map<QString, std::map<QString, QString>>;

// A read that is not ok gives an empty map, the same as an empty file, so callers treat both as
// naming nothing. Repeated groups are merged, and for a repeated key the last value stays.
IniGroups readIni(const fs::path& path) {
    IniGroups groups;
    // Desktop entries and mimeapps.list are often links (alternatives, dotfile
    // managers): follow them, then read only a small regular file, so that a
    // FIFO or a device in their place cannot hold the main thread.
    constexpr std::size_t bound = 256 * 1024;
    std::vector<std::uint8_t> bytes;
    if (foundation::readLinkedRegularFile(path, bound, bytes, nullptr) != foundation::SafeReadResult::ok)
        return groups;
    QString group;
    const QByteArray text(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const auto equals = line.indexOf('=');
        if (equals <= 0) continue;
        const QString key = line.left(equals).trimmed();
        if (key.contains('[')) continue;
        // The first equals sign splits, so Exec=env A=b app keeps the value env A=b app.
        groups[group][key] = line.mid(equals + 1).trimmed();
    }
    return groups;
}

QStringList listValue(const QString& value) {
    QStringList out;
    for (const QString& part : value.split(';', Qt::SkipEmptyParts))
        if (!part.trimmed().isEmpty()) out << part.trimmed();
    return out;
}

/// The applications folders, most important first.
std::vector<fs::path> applicationDirectories() {
    std::vector<fs::path> out;
    if (auto user = foundation::userFolder(foundation::UserFolder::data); !user.empty())
        out.push_back(user / "applications");
    for (const auto& dir : foundation::systemFolders(foundation::SystemFolders::data))
        out.push_back(dir / "applications");
    return out;
}

/// The mimeapps.list files, most important first.
std::vector<fs::path> mimeAppsFiles() {
    std::vector<fs::path> out;
    if (auto user = foundation::userFolder(foundation::UserFolder::config); !user.empty())
        out.push_back(user / "mimeapps.list");
    for (const auto& dir : foundation::systemFolders(foundation::SystemFolders::config))
        out.push_back(dir / "mimeapps.list");
    for (const auto& dir : applicationDirectories())
        out.push_back(dir / "mimeapps.list");
    return out;
}

/// The file of a desktop-file ID ("a-b.desktop" may also be a/b.desktop).
std::optional<fs::path> entryFile(const QString& id) {
    // The ID becomes a path below an applications folder, so a slash or a leading dot is refused
    // before it is joined.
    if (!id.endsWith(QLatin1String(".desktop")) || id.contains('/') || id.startsWith('.'))
        return std::nullopt;
    for (const auto& dir : applicationDirectories()) {
        QString relative = id;
        // Turns dashes into folder separators one at a time from the left: a-b-c.desktop is tried
        // as it is, then as a/b-c.desktop, then as a/b/c.desktop. These forms are all tried in one
        // folder before the next folder is looked at.
        for (;;) {
            const fs::path candidate = dir / relative.toStdString();
            std::error_code error;
            if (fs::is_regular_file(candidate, error)) return candidate;
            const auto dash = relative.indexOf('-');
            if (dash < 0) break;
            relative[dash] = '/';
        }
    }
    return std::nullopt;
}

// A missing key reads as an empty string: without Type or Exec the entry fails, without Hidden it
// passes.
bool isLaunchable(const fs::path& entry) {
    const IniGroups groups = readIni(entry);
    const auto it = groups.find(QStringLiteral("Desktop Entry"));
    if (it == groups.end()) return false;
    const auto& keys = it->second;
    auto value = [&keys](const char* key) {
        const auto found = keys.find(QString::fromLatin1(key));
        return found == keys.end() ? QString() : found->second;
    };
    return value("Type") == QLatin1String("Application") && value("Hidden") != QLatin1String("true") &&
           !value("Exec").isEmpty();
}

/// Every desktop-file ID under `dir` (subfolders joined with "-").
void collectEntries(const fs::path& dir, const QString& prefix,
                    std::vector<std::pair<QString, fs::path>>& out, int depth = 0) {
    std::error_code error;
    // is_directory follows links, so this bound also ends the walk when a folder links back to one
    // above it.
    if (depth > 4) return;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const QString name = QString::fromStdString(it->path().filename().string());
        if (it->is_directory(error))
            collectEntries(it->path(), prefix + name + '-', out, depth + 1);
        else if (name.endsWith(QLatin1String(".desktop")))
            out.emplace_back(prefix + name, it->path());
    }
}

} // namespace

// Searches in two stages. The mimeapps.list files give candidate IDs in order of rank, and the
// first with a launchable entry wins. If none has one, the applications folders are scanned for an
// entry whose own MimeType list holds the scheme's type.
std::optional<fs::path> UrlOpener::schemeHandlerEntry(const QString& scheme) {
    if (scheme.isEmpty()) return std::nullopt;
    const QString mime = QStringLiteral("x-scheme-handler/") + scheme.toLower();
    std::set<QString> removed;
    QStringList candidates;
    for (const auto& file : mimeAppsFiles()) {
        const IniGroups groups = readIni(file);
        auto ids = [&](const char* group) {
            const auto g = groups.find(QString::fromLatin1(group));
            if (g == groups.end()) return QStringList();
            const auto key = g->second.find(mime);
            return key == g->second.end() ? QStringList() : listValue(key->second);
        };
        // A more important file's removal hides what the less important ones add.
        for (const QString& id : ids("Default Applications"))
            if (!removed.count(id)) candidates << id;
        for (const QString& id : ids("Added Associations"))
            if (!removed.count(id)) candidates << id;
        // Recorded after this file's own lists were taken, so a removal affects later files and
        // the folder scan below, not the IDs this file has just offered.
        for (const QString& id : ids("Removed Associations"))
            removed.insert(id);
    }
    for (const QString& id : candidates)
        if (auto entry = entryFile(id); entry && isLaunchable(*entry)) return entry;
    // Then the entries that name the type themselves; an ID met first hides
    // its namesakes in the less important folders.
    std::set<QString> seen;
    for (const auto& dir : applicationDirectories()) {
        std::vector<std::pair<QString, fs::path>> entries;
        collectEntries(dir, QString(), entries);
        for (const auto& [id, path] : entries) {
            // The insert comes first so that the ID counts as seen whatever follows: a user's copy
            // without the MimeType still hides the system's entry of the same ID.
            if (!seen.insert(id).second || removed.count(id)) continue;
            const IniGroups groups = readIni(path);
            const auto g = groups.find(QStringLiteral("Desktop Entry"));
            if (g == groups.end()) continue;
            const auto types = g->second.find(QStringLiteral("MimeType"));
            if (types != g->second.end() && listValue(types->second).contains(mime) && isLaunchable(path))
                return path;
        }
    }
    return std::nullopt;
}

// Splits first and expands afterwards, so blanks or quotes in the target cannot break it into
// several arguments: viewer --new "%u" gives viewer, --new and the whole target.
std::optional<std::vector<QString>> UrlOpener::launchArguments(const QString& exec, const QString& target) {
    // Words split at blanks; double quotes group, with \", \`, \$ and \\ inside.
    std::vector<QString> words;
    QString word;
    bool inWord = false, quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size() && QStringLiteral("\"`$\\").contains(exec[i + 1]))
                word += exec[++i];
            else if (c == '"')
                quoted = false;
            else
                word += c;
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(std::exchange(word, QString()));
            inWord = false;
            continue;
        }
        // Set before the quote test, so a quote opens a word as well and the text on both sides of
        // it joins: a"b c"d is the one word ab cd.
        inWord = true;
        if (c == '"')
            quoted = true;
        else
            word += c;
    }
    if (quoted) return std::nullopt;
    if (inWord) words.push_back(word);
    std::vector<QString> out;
    for (const QString& w : words) {
        if (w == QLatin1String("%u") || w == QLatin1String("%U") || w == QLatin1String("%f") ||
            w == QLatin1String("%F")) {
            out.push_back(target);
            continue;
        }
        QString expanded;
        for (qsizetype i = 0; i < w.size(); ++i) {
            if (w[i] != '%' || i + 1 >= w.size()) {
                expanded += w[i];
                continue;
            }
            const QChar code = w[++i];
            if (code == '%')
                expanded += '%';
            else if (QStringLiteral("uUfF").contains(code))
                expanded += target;
            // Other field codes (%i, %c, %k, deprecated ones) are dropped.
        }
        // A word that was a dropped code alone, such as %i, leaves no empty argument behind.
        if (!expanded.isEmpty()) out.push_back(expanded);
    }
    // Callers take the first word as the program, so a list that is returned holds at least one.
    if (out.empty()) return std::nullopt;
    return out;
}

UrlOpener& UrlOpener::shared() {
    static UrlOpener opener;
    return opener;
}

bool UrlOpener::isAcceptable(const QUrl& url) {
    if (!url.isValid() || url.scheme().isEmpty()) return false;
    // Percent-escaped control characters count as well: a handler gets the
    // decoded form.
    const QByteArray encoded = url.toEncoded();
    if (hasControlCharacter(QString::fromUtf8(encoded))) return false;
    // A mail's line breaks are written %0D%0A (RFC 6068); the mail program
    // reads them as the body's lines. Every other control character is
    // refused there too.
    QByteArray decodable = encoded;
    // The pairs are cut from a copy used for the check; the URL itself is untouched. A body of
    // x%0D%0Ay passes, while a lone %0A decodes to a control character and is refused.
    if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0)
        decodable.replace("%0D%0A", "").replace("%0d%0a", "");
    return !hasControlCharacter(QUrl::fromPercentEncoding(decodable));
}

// A registered handler counts as a yes without being asked, so open may still report false.
bool UrlOpener::canOpen(const QUrl& url) const {
    if (!isAcceptable(url)) return false;
    if (handlers_.count(url.scheme().toLower())) return true;
    return desktopCanOpen(url);
}

// The completion, if given, runs once, for refused URLs as well. A handler that answers false ends
// the attempt; the desktop is not tried after it.
void UrlOpener::open(const QUrl& url, Completion completion) {
    bool opened = false;
    if (isAcceptable(url)) {
        auto it = handlers_.find(url.scheme().toLower());
        opened = it != handlers_.end() ? it->second(url) : openOnDesktop(url);
    }
    if (completion) completion(opened);
}

void UrlOpener::open(const QString& address, Completion completion) {
    // Strict parsing refuses a malformed address that the tolerant mode would repair. This matters
    // because the text as written, not a repaired URL, is passed on.
    const QUrl url(address, QUrl::StrictMode);
    bool opened = false;
    if (isAcceptable(url)) {
        auto it = handlers_.find(url.scheme().toLower());
        opened = it != handlers_.end() ? it->second(url) : openAddressOnDesktop(address, url);
    }
    if (completion) completion(opened);
}

// A second registration for a scheme replaces the first. Schemes are lowered here and at lookup,
// so HTTP and http share a handler.
void UrlOpener::registerHandler(const QString& scheme, Handler handler) {
    if (handler)
        handlers_[scheme.toLower()] = std::move(handler);
    else
        handlers_.erase(scheme.toLower());
}

bool UrlOpener::desktopCanOpen(const QUrl& url) const {
    if (url.isLocalFile()) return QFileInfo::exists(url.toLocalFile());
    return schemeHandlerEntry(url.scheme()).has_value();
}

// Goes through a virtual method, so an override of openAddressOnDesktop sees these URLs too. If
// that override calls back here, as RecordingUrlOpener's does, this method must be overridden as
// well, or the two call each other without end.
bool UrlOpener::openOnDesktop(const QUrl& url) {
    return openAddressOnDesktop(url.toString(QUrl::FullyEncoded), url);
}

bool UrlOpener::openAddressOnDesktop(const QString& address, const QUrl& url) {
    if (url.isLocalFile()) return QDesktopServices::openUrl(url);
    const auto entry = schemeHandlerEntry(url.scheme());
    if (!entry) return QDesktopServices::openUrl(url);
    // Copied out, since readIni's map is a temporary that is gone after this line; a missing group
    // gives an empty map.
    const auto keys = readIni(*entry)[QStringLiteral("Desktop Entry")];
    const auto exec = keys.find(QStringLiteral("Exec"));
    const auto words = exec == keys.end() ? std::nullopt : launchArguments(exec->second, address);
    // An Exec value that does not parse ends the attempt, without the Qt fallback above.
    if (!words) return false;
    // True means the program was started; whether it could open the address is not known here.
    return QProcess::startDetached(words->front(), QStringList(words->begin() + 1, words->end()));
}

} // namespace ui
