#pragma once
// Opens URLs: a handler registered in this process for the URL's scheme
// first, otherwise the desktop's handler for the scheme (for a file URL the
// default application for the file's type). URLs with control characters
// are refused. Programs are started from argument vectors, never through a
// shell. Main thread only; the completion runs before `open` returns.

#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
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

    /// Handles `scheme` in-process from now on (an empty handler removes it).
    void registerHandler(const QString& scheme, Handler handler);

protected:
    /// The desktop's side; overridden by the recording double.
    virtual bool desktopCanOpen(const QUrl& url) const;
    virtual bool openOnDesktop(const QUrl& url);

private:
    std::map<QString, Handler> handlers_;
};

/// A double that records what reaches the desktop and opens nothing.
class RecordingUrlOpener : public UrlOpener {
public:
    std::vector<QUrl> opened;
    bool desktopAnswers = true;

protected:
    bool desktopCanOpen(const QUrl&) const override { return desktopAnswers; }
    bool openOnDesktop(const QUrl& url) override {
        opened.push_back(url);
        return desktopAnswers;
    }
};

} // namespace ui
