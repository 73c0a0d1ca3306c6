// The mail hand-off (mailto: URLs through the opener) and the system's name.
#include "platform/ui/MailComposer.h"
#include "platform/ui/SystemInfo.h"
#include "platform/ui/UrlOpener.h"

#include "tests/TestFolders.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Keeps the results in the order they were reported, so one delegate can serve several attempts.
struct RecordingDelegate : ui::MailComposeDelegate {
    std::vector<ui::MailComposeResult> results;
    void mailComposeDidFinish(ui::MailComposer&, ui::MailComposeResult result) override {
        results.push_back(result);
    }
};

TEST(MailComposer, BodyGoesOutPercentEncodedWithCrLfBreaks) {
    ui::MailComposer mail;
    mail.setToRecipients({"help@example.org"});
    // The body mixes a bare line feed with a full CR LF. Each must come out as one %0D%0A, without
    // doubling the CR that is already there.
    mail.setMessageBody("line one\nzwei & drei ü\r\n?=#", false);
    const QUrl url = mail.mailtoUrl();
    EXPECT_TRUE(url.isValid());
    EXPECT_EQ(url.path(), "help@example.org");
    // The characters & ? = # must be encoded, or they would be read as the start of another query
    // item or of the fragment and cut the body short.
    EXPECT_TRUE(url.toEncoded().contains("line%20one%0D%0Azwei%20%26%20drei%20%C3%BC%0D%0A%3F%3D%23"))
        << url.toEncoded().toStdString();
    EXPECT_EQ(QUrlQuery(url).queryItemValue("body", QUrl::FullyDecoded), "line one\r\nzwei & drei ü\r\n?=#");
    EXPECT_TRUE(ui::UrlOpener::isAcceptable(url));
}

TEST(MailComposer, OpenerStillRefusesOtherControlCharactersInMail) {
    EXPECT_FALSE(ui::UrlOpener::isAcceptable(QUrl::fromEncoded("mailto:a@example.org?body=x%00y")));
    // A line feed alone is refused even in mail; it passes only as part of a CR LF pair, which is
    // what mailtoUrl() writes.
    EXPECT_FALSE(ui::UrlOpener::isAcceptable(QUrl::fromEncoded("mailto:a@example.org?body=x%0Ay")));
    EXPECT_FALSE(ui::UrlOpener::isAcceptable(QUrl::fromEncoded("https://example.org/x%0D%0Ay")))
        << "line breaks pass in mail only";
}

TEST(MailComposer, FinishesAtOnceSentOrFailed) {
    ui::RecordingUrlOpener opener;
    RecordingDelegate delegate;
    ui::MailComposer mail;
    mail.setMailComposeDelegate(&delegate);
    mail.setToRecipients({"help@example.org"});
    EXPECT_TRUE(ui::MailComposer::canSendMail(opener));
    mail.present(opener);
    // From here on the desktop does not take the URL. present() still reports to the delegate,
    // with "failed", so a caller gets one result for each attempt.
    opener.desktopAnswers = false;
    EXPECT_FALSE(ui::MailComposer::canSendMail(opener));
    mail.present(opener);
    EXPECT_EQ(delegate.results, (std::vector{ui::MailComposeResult::sent, ui::MailComposeResult::failed}));
}

TEST(SystemInfo, OsReleaseNameAndVersion) {
    testfolders::ScopedFolder folder("vantorelle-os-release");
    const auto path = folder.path() / "os-release";
    // PRETTY_NAME comes first, so a reader that matched on the end of a key would return the wrong
    // name. The quotes are not part of the values.
    std::ofstream(path) << "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                           "# comment\nVERSION_ID=\"12\"\nID=debian\n";
    const auto release = ui::SystemInfo::readOsRelease(path);
    EXPECT_EQ(release.name, "Debian GNU/Linux");
    EXPECT_EQ(release.versionId, "12");
    // A file that does not exist gives an empty name and not an error.
    const auto none = ui::SystemInfo::readOsRelease(folder.path() / "absent");
    EXPECT_EQ(none.name, "");
    EXPECT_FALSE(ui::SystemInfo::systemName().empty());
}

} // namespace
