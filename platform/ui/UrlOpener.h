#pragma once
// Opens URLs: a handler registered in this process for the URL's scheme
// first, otherwise the desktop's handler for the scheme: the desktop entry
// registered for x-scheme-handler/<scheme> in the XDG MIME database
// (mimeapps.list defaults and associations, then the entries' MimeType
// lists, in the XDG config and data folders), started with the URL; for a
// file URL the default application for the file's type. URLs with control
// characters are refused. Programs are started from argument vectors, never
// through a shell. Main thread only; the completion runs before `open` returns.

#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

class UrlOpener {
public:
    /// True when the handler took the URL.
    using Handler = std::function<bool(const QUrl&)>;
    using Completion = std::function<void(bool opened)>;

    UrlOpener() = default;
    virtual ~UrlOpener() = default;
    UrlOpener(const UrlOpener&) = delete;
    UrlOpener& operator=(const UrlOpener&) = delete;

    /// The process's opener.
    static UrlOpener& shared();

    /// Valid, absolute, free of control characters (decoded or not; a
    /// mailto: URL may hold %0D%0A line breaks).
    static bool isAcceptable(const QUrl& url);

    /// Whether `open` would find someone for the URL.
    bool canOpen(const QUrl& url) const;
    void open(const QUrl& url, Completion completion = {});
    /// As open(QUrl) for an address whose host keeps its case (a parsed URL's
    /// host is lower case): a handler gets the parsed URL, the desktop's
    /// program the address as written.
    void open(const QString& address, Completion completion = {});

    /// Handles `scheme` in-process from now on (an empty handler removes it).
    void registerHandler(const QString& scheme, Handler handler);

    /// The desktop entry the XDG MIME database names for URLs of `scheme`:
    /// an application entry that exists, is not hidden and has a command.
    static std::optional<std::filesystem::path> schemeHandlerEntry(const QString& scheme);
    /// The program and its arguments from a desktop entry's Exec value for
    /// `url` (%u, %U, %f, %F become the URL, %% a per cent sign, other field
    /// codes go); none when the value does not parse.
    static std::optional<std::vector<QString>> launchArguments(const QString& exec, const QString& url);

protected:
    /// The desktop's side; overridden by the recording double.
    virtual bool desktopCanOpen(const QUrl& url) const;
    virtual bool openOnDesktop(const QUrl& url);
    /// The address as written (`url` is its parsed form).
    virtual bool openAddressOnDesktop(const QString& address, const QUrl& url);

private:
    std::map<QString, Handler> handlers_;
};

/// A double that records what reaches the desktop and opens nothing.
class RecordingUrlOpener : public UrlOpener {
public:
    std::vector<QUrl> opened;
    /// What reached the desktop as written, for open(QString).
    std::vector<QString> openedAddresses;
    bool desktopAnswers = true;
    /// Whether the desktop can open a URL is asked of the XDG MIME database
    /// (and files), as the real opener does, instead of `desktopAnswers`.
    bool asksTheDesktop = false;

protected:
    bool desktopCanOpen(const QUrl& url) const override {
        return asksTheDesktop ? UrlOpener::desktopCanOpen(url) : desktopAnswers;
    }
    bool openOnDesktop(const QUrl& url) override {
        opened.push_back(url);
        return desktopAnswers;
    }
    bool openAddressOnDesktop(const QString& address, const QUrl& url) override {
        openedAddresses.push_back(address);
        return openOnDesktop(url);
    }
};

} // namespace ui
