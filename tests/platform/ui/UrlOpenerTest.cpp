#include "platform/ui/UrlOpener.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

using ui::RecordingUrlOpener;
using ui::UrlOpener;

TEST(UrlOpenerTest, RegisteredSchemeIsHandledInProcess) {
    RecordingUrlOpener opener;
    std::vector<QUrl> handled;
    opener.registerHandler("vantorelle", [&](const QUrl& url) {
        handled.push_back(url);
        return true;
    });
    bool result = false;
    opener.open(QUrl("VANTORELLE://mode.selfie"), [&](bool ok) { result = ok; });
    EXPECT_TRUE(result);
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].host(), "mode.selfie");
    EXPECT_TRUE(opener.opened.empty()) << "a registered scheme never reaches the desktop";

    // Other schemes go to the desktop; a removed handler hands its scheme back.
    opener.open(QUrl("https://example.org/help"));
    opener.registerHandler("vantorelle", {});
    opener.open(QUrl("vantorelle://mode.photo"));
    ASSERT_EQ(opener.opened.size(), 2u);
    EXPECT_EQ(opener.opened[1], QUrl("vantorelle://mode.photo"));
}

TEST(UrlOpenerTest, ControlCharactersAndRelativeUrlsAreRefused) {
    RecordingUrlOpener opener;
    int handled = 0;
    opener.registerHandler("vantorelle", [&](const QUrl&) { return ++handled > 0; });
    for (const char* bad : {"vantorelle://mode.photo%0A--evil", "vantorelle://mode%00.photo",
                            "https://a/%1B[2J", "relative/path", ""}) {
        SCOPED_TRACE(bad);
        const QUrl url(bad);
        EXPECT_FALSE(UrlOpener::isAcceptable(url));
        EXPECT_FALSE(opener.canOpen(url));
        bool result = true;
        opener.open(url, [&](bool ok) { result = ok; });
        EXPECT_FALSE(result);
    }
    EXPECT_EQ(handled, 0);
    EXPECT_TRUE(opener.opened.empty());
}

TEST(UrlOpenerTest, CanOpenAsksTheHandlerOrTheDesktop) {
    RecordingUrlOpener opener;
    opener.desktopAnswers = false;
    EXPECT_FALSE(opener.canOpen(QUrl("vantorelle://mode.photo")));
    opener.registerHandler("vantorelle", [](const QUrl&) { return true; });
    EXPECT_TRUE(opener.canOpen(QUrl("vantorelle://mode.photo")));
    bool result = true;
    opener.open(QUrl("appstream://vantorelle"), [&](bool ok) { result = ok; });
    EXPECT_FALSE(result) << "the desktop's failure is reported";
}

TEST(UrlOpenerTest, TheRealOpenerKnowsWhetherAFileExists) {
    // The desktop side only looks: nothing is opened.
    QTemporaryDir dir;
    const QString file = dir.filePath("photo.jpg");
    std::ofstream(file.toStdString()) << "x";
    const UrlOpener& opener = UrlOpener::shared();
    EXPECT_TRUE(opener.canOpen(QUrl::fromLocalFile(file)));
    EXPECT_FALSE(opener.canOpen(QUrl::fromLocalFile(dir.filePath("missing.jpg"))));
}
