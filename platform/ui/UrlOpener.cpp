#include "platform/ui/UrlOpener.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace ui {

namespace {

bool hasControlCharacter(const QString& s) {
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0))
            return true;
    return false;
}

} // namespace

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
    if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0)
        decodable.replace("%0D%0A", "").replace("%0d%0a", "");
    return !hasControlCharacter(QUrl::fromPercentEncoding(decodable));
}

bool UrlOpener::canOpen(const QUrl& url) const {
    if (!isAcceptable(url)) return false;
    if (handlers_.count(url.scheme().toLower())) return true;
    return desktopCanOpen(url);
}

void UrlOpener::open(const QUrl& url, Completion completion) {
    bool opened = false;
    if (isAcceptable(url)) {
        auto it = handlers_.find(url.scheme().toLower());
        opened = it != handlers_.end() ? it->second(url) : openOnDesktop(url);
    }
    if (completion) completion(opened);
}

void UrlOpener::registerHandler(const QString& scheme, Handler handler) {
    if (handler)
        handlers_[scheme.toLower()] = std::move(handler);
    else
        handlers_.erase(scheme.toLower());
}

bool UrlOpener::desktopCanOpen(const QUrl& url) const {
    if (url.isLocalFile()) return QFileInfo::exists(url.toLocalFile());
    const QString xdgMime = QStandardPaths::findExecutable("xdg-mime");
    if (xdgMime.isEmpty()) return false;
    QProcess query;
    query.start(xdgMime, {"query", "default", "x-scheme-handler/" + url.scheme().toLower()});
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished();
        return false;
    }
    return query.exitCode() == 0 && !query.readAllStandardOutput().trimmed().isEmpty();
}

bool UrlOpener::openOnDesktop(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

} // namespace ui
