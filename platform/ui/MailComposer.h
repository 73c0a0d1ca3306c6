#pragma once
// A mail to write: recipients and a plain-text body, handed to the
// desktop's mail program as a mailto: URL (RFC 6068: UTF-8 percent-encoded,
// line breaks as %0D%0A) through the URL opener. There is no sheet of our
// own: presenting hands the URL over and finishes at once, sent when the
// opener took it and failed otherwise. Main thread only.

#include <QUrl>

#include <string>
#include <vector>

namespace ui {

class MailComposer;
class UrlOpener;

enum class MailComposeResult { cancelled = 0, saved = 1, sent = 2, failed = 3 };

class MailComposeDelegate {
public:
    virtual ~MailComposeDelegate() = default;
    /// The composer may be released here.
    virtual void mailComposeDidFinish(MailComposer& composer, MailComposeResult result) = 0;
};

class MailComposer {
public:
    /// A mail program is registered for mailto: URLs.
    static bool canSendMail(const UrlOpener& opener);

    void setMailComposeDelegate(MailComposeDelegate* delegate) { delegate_ = delegate; }
    void setToRecipients(std::vector<std::string> recipients) { recipients_ = std::move(recipients); }
    void setMessageBody(std::string body, bool isHTML);
    const std::string& messageBody() const { return body_; }

    /// mailto:<addresses>?body=<body>.
    QUrl mailtoUrl() const;
    /// Hands the mail over, then tells the delegate (its last act).
    void present(UrlOpener& opener);

private:
    MailComposeDelegate* delegate_ = nullptr;
    std::vector<std::string> recipients_;
    std::string body_;
};

} // namespace ui
