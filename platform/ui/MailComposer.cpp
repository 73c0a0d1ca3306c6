/*
 * Turns the stored recipients and body into one percent-encoded mailto: URL, hands it to the
 * opener, and passes the opener's answer to the delegate as sent or failed.
 */
#include "platform/ui/MailComposer.h"

#include "platform/ui/UrlOpener.h"

namespace ui {

namespace {

QByteArray encode(const std::string& text) {
    // Every line break as CR LF first, so a lone LF or CR reads the same.
    QString s = QString::fromStdString(text);
    // Pairs collapse first; otherwise CR LF would turn into two breaks. "a\r\nb" goes through
    // "a\nb" and ends as a%0D%0Ab.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar(u'\r'), QChar(u'\n'));
    s.replace(QChar(u'\n'), QStringLiteral("\r\n"));
    return QUrl::toPercentEncoding(s);
}

} // namespace

bool MailComposer::canSendMail(const UrlOpener& opener) {
    return opener.canOpen(QUrl(QStringLiteral("mailto:")));
}

void MailComposer::setMessageBody(std::string body, bool) {
    body_ = std::move(body);
}

QUrl MailComposer::mailtoUrl() const {
    QByteArray to;
    for (const std::string& r : recipients_) {
        if (!to.isEmpty()) to += ',';
        // Only @ stays literal: a comma inside an address becomes %2C and cannot pass for the
        // separator.
        to += QUrl::toPercentEncoding(QString::fromStdString(r), "@");
    }
    return QUrl::fromEncoded("mailto:" + to + "?body=" + encode(body_), QUrl::StrictMode);
}

void MailComposer::present(UrlOpener& opener) {
    bool opened = false;
    opener.open(mailtoUrl(), [&opened](bool ok) { opened = ok; });
    if (MailComposeDelegate* delegate = delegate_)
        delegate->mailComposeDidFinish(*this, opened ? MailComposeResult::sent : MailComposeResult::failed);
}

} // namespace ui
