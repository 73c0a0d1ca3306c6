/*
 * Follows a URL to where it ends up: a handler registered in the process for its scheme, the
 * desktop when there is none, or a refusal when the address is unacceptable. Most tests use a
 * recording opener, which lists what would have gone to the desktop; the shared one is only asked
 * whether a file exists. For desktop lookups a fixture points four XDG variables into a temporary
 * folder, so each case writes its files first and then asks for the scheme's entry. The last test
 * turns an entry's command line and an address into argument words.
 */
#include "platform/ui/UrlOpener.h"

#include "tests/HostileFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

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
    // The scheme is registered in lower case and still matches, because QUrl lowers a scheme's
    // case when it parses. The completion must have run by the time open() returns, as its result
    // is read on the next line.
    opener.open(QUrl("VANTORELLE://mode.selfie"), [&](bool ok) { result = ok; });
    EXPECT_TRUE(result);
    // Asserted, not expected: the next line indexes the first element.
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].host(), "mode.selfie");
    EXPECT_TRUE(opener.opened.empty()) << "a registered scheme never reaches the desktop";

    // Other schemes go to the desktop; a removed handler hands its scheme back.
    opener.open(QUrl("https://example.org/help"));
    // An empty handler takes the registration away, so the URL that follows becomes the desktop's
    // second, after the help page at index 0.
    opener.registerHandler("vantorelle", {});
    opener.open(QUrl("vantorelle://mode.photo"));
    ASSERT_EQ(opener.opened.size(), 2u);
    EXPECT_EQ(opener.opened[1], QUrl("vantorelle://mode.photo"));
}

TEST(UrlOpenerTest, ControlCharactersAndRelativeUrlsAreRefused) {
    RecordingUrlOpener opener;
    int handled = 0;
    // Counts its calls and accepts each URL, so a false result below cannot come from the handler
    // declining.
    opener.registerHandler("vantorelle", [&](const QUrl&) { return ++handled > 0; });
    // The first three carry a percent-encoded newline, NUL and escape character; the relative path
    // has no scheme to choose a handler by. Two of them use the registered scheme, so the refusal
    // has to come before the handler is called.
    for (const char* bad : {"vantorelle://mode.photo%0A--evil", "vantorelle://mode%00.photo",
                            "https://a/%1B[2J", "relative/path", ""}) {
        SCOPED_TRACE(bad);
        const QUrl url(bad);
        EXPECT_FALSE(UrlOpener::isAcceptable(url));
        EXPECT_FALSE(opener.canOpen(url));
        // Starts out true, so false afterwards proves that the completion was called even though
        // the URL was refused.
        bool result = true;
        opener.open(url, [&](bool ok) { result = ok; });
        EXPECT_FALSE(result);
    }
    EXPECT_EQ(handled, 0);
    EXPECT_TRUE(opener.opened.empty());
}

TEST(UrlOpenerTest, CanOpenAsksTheHandlerOrTheDesktop) {
    RecordingUrlOpener opener;
    // With the desktop answering no, a yes further down can only come from the registered handler.
    opener.desktopAnswers = false;
    EXPECT_FALSE(opener.canOpen(QUrl("vantorelle://mode.photo")));
    opener.registerHandler("vantorelle", [](const QUrl&) { return true; });
    EXPECT_TRUE(opener.canOpen(QUrl("vantorelle://mode.photo")));
    bool result = true;
    // No handler is registered for this scheme, so the desktop's answer is what reaches the
    // completion.
    opener.open(QUrl("appstream://vantorelle"), [&](bool ok) { result = ok; });
    EXPECT_FALSE(result) << "the desktop's failure is reported";
}

TEST(UrlOpenerTest, TheRealOpenerKnowsWhetherAFileExists) {
    // The desktop side only looks: nothing is opened.
    QTemporaryDir dir;
    const QString file = dir.filePath("photo.jpg");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the opener looks for it.
    std::ofstream(file.toStdString()) << "x";
    const UrlOpener& opener = UrlOpener::shared();
    EXPECT_TRUE(opener.canOpen(QUrl::fromLocalFile(file)));
    EXPECT_FALSE(opener.canOpen(QUrl::fromLocalFile(dir.filePath("missing.jpg"))));
}

namespace {

/// XDG data and config folders of the test's own, with desktop entries and
/// mimeapps.list files written into them; the process's are back afterwards.
class SchemeDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The values are copied into strings before the first setenv, since the pointer from
        // getenv may not outlive a change to the environment. A variable that is not set gets no
        // entry in kept_.
        for (const char* name : names)
            if (const char* value = std::getenv(name)) kept_.emplace_back(name, value);
        for (const char* name : names)
            setenv(name, (root() / name).c_str(), 1);
    }
    // All four are unset first, so that a variable which had no value before the test has none
    // after it; the kept values then go back.
    void TearDown() override {
        for (const char* name : names)
            unsetenv(name);
        for (const auto& [name, value] : kept_)
            setenv(name.c_str(), value.c_str(), 1);
    }
    std::filesystem::path root() const { return dir_.path().toStdString(); }
    // Paths start with a variable's name, because each variable points at the folder of that name
    // under the root. "XDG_DATA_HOME/applications/q.desktop" thus lands where the lookup searches
    // the user's data.
    void write(const std::filesystem::path& relative, const std::string& text) {
        std::filesystem::create_directories((root() / relative).parent_path());
        std::ofstream(root() / relative) << text;
    }
    // Extra lines go in before MimeType and must end in a newline of their own. With empty types
    // the MimeType line is left out, so that only a mimeapps.list can tie the entry to the scheme.
    static std::string entry(const std::string& types, const std::string& extra = "") {
        return "[Desktop Entry]\nType=Application\nName=Q\nExec=quorbelite-open %u\n" + extra +
               (types.empty() ? "" : "MimeType=" + types + "\n");
    }

    static constexpr const char* names[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME",
                                            "XDG_CONFIG_DIRS"};
    QTemporaryDir dir_;
    std::vector<std::pair<std::string, std::string>> kept_;
};

TEST_F(SchemeDatabase, AnEntryRegisteredForTheSchemeIsFoundWhereverTheDatabaseNamesIt) {
    const std::string mime = "x-scheme-handler/quorbelite";
    // The cases fix the order of precedence. A default in mimeapps.list beats other entries naming
    // the type, but is passed over when its file is gone; a removed association overrules the
    // entry's own MimeType. The id vendor-q.desktop is found as vendor/q.desktop, the dash
    // standing for the subfolder. Type names must match whole: quorbelitex does not serve
    // quorbelite.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        const char* found; // the entry's file under the root, or "" for none
    } cases[] = {
        {"Nothing", {}, ""},
        {"AnEntryNamingTheType",
         {{"XDG_DATA_HOME/applications/q.desktop", entry(mime + ";")}},
         "XDG_DATA_HOME/applications/q.desktop"},
        {"InASystemFolder",
         {{"XDG_DATA_DIRS/applications/q.desktop", entry("text/plain;" + mime)}},
         "XDG_DATA_DIRS/applications/q.desktop"},
        {"InASubfolderById",
         {{"XDG_CONFIG_HOME/mimeapps.list", "[Default Applications]\n" + mime + "=vendor-q.desktop\n"},
          {"XDG_DATA_HOME/applications/vendor/q.desktop", entry("")}},
         "XDG_DATA_HOME/applications/vendor/q.desktop"},
        {"TheDefaultBeforeAnother",
         {{"XDG_CONFIG_HOME/mimeapps.list", "[Default Applications]\n" + mime + "=b.desktop;\n"},
          {"XDG_DATA_HOME/applications/a.desktop", entry(mime)},
          {"XDG_DATA_HOME/applications/b.desktop", entry(mime)}},
         "XDG_DATA_HOME/applications/b.desktop"},
        {"ADefaultThatIsGoneFallsThrough",
         {{"XDG_CONFIG_HOME/mimeapps.list", "[Default Applications]\n" + mime + "=gone.desktop\n"},
          {"XDG_DATA_HOME/applications/a.desktop", entry(mime)}},
         "XDG_DATA_HOME/applications/a.desktop"},
        {"AnAddedAssociation",
         {{"XDG_CONFIG_DIRS/mimeapps.list", "[Added Associations]\n" + mime + "=a.desktop;\n"},
          {"XDG_DATA_HOME/applications/a.desktop", entry("")}},
         "XDG_DATA_HOME/applications/a.desktop"},
        {"ARemovedAssociation",
         {{"XDG_CONFIG_HOME/mimeapps.list", "[Removed Associations]\n" + mime + "=a.desktop;\n"},
          {"XDG_DATA_HOME/applications/a.desktop", entry(mime)}},
         ""},
        {"AHiddenEntry", {{"XDG_DATA_HOME/applications/a.desktop", entry(mime, "Hidden=true\n")}}, ""},
        {"ALinkNotAnApplication",
         {{"XDG_DATA_HOME/applications/a.desktop",
           "[Desktop Entry]\nType=Link\nURL=x\nMimeType=" + mime + "\n"}},
         ""},
        {"AnotherSchemeOnly",
         {{"XDG_DATA_HOME/applications/a.desktop", entry("x-scheme-handler/quorbelitex;")}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case wrote. The root comes back under the same path, so the
        // variables set in SetUp still point into it.
        std::filesystem::remove_all(root());
        std::filesystem::create_directories(root());
        for (const auto& [path, text] : c.files)
            write(path, text);
        const auto found = UrlOpener::schemeHandlerEntry("quorbelite");
        if (*c.found) {
            ASSERT_TRUE(found);
            EXPECT_EQ(*found, root() / c.found);
        } else {
            EXPECT_FALSE(found) << found->string();
        }
        RecordingUrlOpener opener;
        // Makes the recording opener's canOpen() follow the entry lookup, so both have to agree in
        // each case.
        opener.asksTheDesktop = true;
        EXPECT_EQ(opener.canOpen(QUrl("quorbelite://mode.asset.A1")), *c.found != '\0');
    }
}

// A desktop entry reached through a link is read, as the desktop reads it;
// a FIFO, a link to a device or an oversized file in place of the user's
// mimeapps.list or an entry neither holds the lookup nor is taken.
TEST_F(SchemeDatabase, LinkedEntriesAreReadAndHostileFilesAreNot) {
    const std::string mime = "x-scheme-handler/quorbelite";
    write("elsewhere/q.desktop", entry(mime));
    std::filesystem::create_directories(root() / "XDG_DATA_HOME/applications");
    // The link's target lies outside the applications folders, so it can be reached only through
    // the link. The path expected back is the link's own, not the target's.
    std::filesystem::create_symlink(root() / "elsewhere/q.desktop",
                                    root() / "XDG_DATA_HOME/applications/q.desktop");
    EXPECT_EQ(UrlOpener::schemeHandlerEntry("quorbelite"), root() / "XDG_DATA_HOME/applications/q.desktop");

    for (const char* planted : {"XDG_CONFIG_HOME/mimeapps.list", "XDG_DATA_HOME/applications/q.desktop"}) {
        for (const auto& [name, kind] : hostile::specialFiles()) {
            SCOPED_TRACE(std::string(planted) + " " + name);
            // Only the planted file is left under the root, so there is no good entry to fall back
            // on and the lookup must come back empty.
            std::filesystem::remove_all(root());
            std::filesystem::create_directories((root() / planted).parent_path());
            ASSERT_TRUE(hostile::makeSpecialFile(root() / planted, kind));
            std::optional<std::filesystem::path> found;
            ASSERT_TRUE(hostile::finishesWithoutWaiting(root() / planted, [&] {
                found = UrlOpener::schemeHandlerEntry("quorbelite");
            })) << "the file held the lookup";
            EXPECT_FALSE(found);
        }
    }
}

TEST(UrlOpenerLaunch, TheEntrysCommandGetsTheAddressInPlaceOfItsFieldCode) {
    const QString url = "quorbelite://mode.asset.3F2A-B1";
    // Field codes are replaced inside a word too: --open=%U becomes --open= followed by the
    // address, and %f receives the address just as %u does. Words that are only %i or %c vanish,
    // and 100%% becomes 100%. Quotes keep "/opt/my apps/q" one word, with \" inside them read as a
    // plain quote. A command without a field code gets no address added.
    const struct {
        const char* exec;
        std::vector<QString> words; // empty: refused
    } cases[] = {
        {"quorbelite-open %u", {"quorbelite-open", url}},
        {"/opt/q/bin/q --open=%U --icon %i %c", {"/opt/q/bin/q", "--open=" + url, "--icon"}},
        {"\"/opt/my apps/q\" \"say \\\"hi\\\"\" 100%% %f", {"/opt/my apps/q", "say \"hi\"", "100%", url}},
        {"q", {"q"}},
        {"\"unterminated %u", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exec);
        const auto words = UrlOpener::launchArguments(c.exec, url);
        if (c.words.empty()) {
            EXPECT_FALSE(words);
        } else {
            ASSERT_TRUE(words);
            EXPECT_EQ(*words, c.words);
        }
    }
}

} // namespace
