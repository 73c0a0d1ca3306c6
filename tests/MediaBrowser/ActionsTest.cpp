// The actions on the current photo: share (a private copy that lives while
// the sheet is open), favourite and delete under each authorisation, and
// the hand-off of the photo's file.

#include "tests/MediaBrowser/ReviewTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <QPushButton>

using namespace review::test;

namespace {

// Drives the review screen's share, favourite, delete and hand-off actions and checks the outcome
// on disk, in the library and on screen. A typical test grants access, adds photos, calls show()
// and then taps a tab or calls the controller. Photos must be added before a library is reopened
// with less access or as read-only. The helpers read the disk, the navigation and the library
// afresh on each call, so a check sees the state after the last settle() or advance(). Other tests
// call ShareManager directly, with links, FIFOs and swapped folders in the places it reads, writes
// and sweeps.
class Actions : public ReviewTest {
protected:
    // Spelled out here instead of asking ShareManager, so the tests can compare its answer with an
    // independent path.
    fs::path sharedFolder() const { return folder_ / "runtime" / "vantorelle" / "shared"; }
    // The error_code form makes a missing folder an empty listing instead of an exception. An
    // empty result therefore means "no copies", whether or not the folder was ever made. The order
    // is whatever the file system gives.
    std::vector<std::string> sharedFiles() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(sharedFolder(), error))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // Null when nothing is presented and also when what is presented is not a share sheet. The
    // returned pointer keeps the sheet alive after it is dismissed.
    std::shared_ptr<ui::ShareSheet> sheet() const {
        return std::dynamic_pointer_cast<ui::ShareSheet>(navigation->presentedViewController());
    }
    // Fetches anew each time and gives null once the photo is gone, so the tests use it both to
    // read a photo's state and to ask whether it still exists.
    photos::AssetPtr asset(const std::string& id) const {
        return library->fetchAssets(std::vector<std::string>{id}).firstObject();
    }
};

TEST_F(Actions, ShareHandsOverARenderingNamedAfterTheCaptureAndRemovesItWhenDone) {
    grant();
    const std::string id = addPhoto(image::test::makeHeic(64, 48), 1, shadedJpeg(200));
    show();
    tapTab(PreviewController::shareTag);
    auto open = sheet();
    ASSERT_TRUE(open);
    ASSERT_EQ(open->items().size(), 1u);
    // Taken while the sheet is open, since the path is needed again after done() to see that the
    // file has gone.
    const fs::path copy = open->items().front().toLocalFile().toStdString();
    const fs::path original = asset(id)->resource(photos::AssetResourceType::photo)->filePath();
    EXPECT_EQ(copy.parent_path(), sharedFolder());
    // The copy keeps the original's stem but ends in .jpg: the photo added is a HEIC, and what is
    // shared is a JPEG.
    EXPECT_EQ(copy.filename().string(), original.stem().string() + ".jpg");
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: 0600 lets only
    // the owner read and write the copy, and 0700 below lets only the owner enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(sharedFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(open->isModalInPresentation()) << "on a phone";
    // trimmed() takes the line ending off the list, so its single entry can be compared with the
    // plain URL.
    EXPECT_EQ(ui::ShareSheet::uriList(open->items()).trimmed().toStdString(),
              QUrl::fromLocalFile(QString::fromStdString(copy.string())).toString().toStdString());
    open->done();
    // Half a second for the sheet to close; the copy and the presentation are looked at only after
    // that.
    advance(0.5);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(navigation->presentedViewController());
}

// One row of the layout table: the device to imitate, and the name that ends the test's name.
struct SheetCase {
    const char* name;
    ui::UserInterfaceIdiom idiom;
    QSizeF screen;
    ui::EdgeInsets safeArea;
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace as
// SheetCase. Without it a failure would print the row as raw bytes.
void PrintTo(const SheetCase& c, std::ostream* os) {
    *os << c.name;
}

// Actions already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ShareSheetLayout : public Actions, public ::testing::WithParamInterface<SheetCase> {};

// Runs once per row. The checks down to the arrow hold for every device; then a phone closes the
// sheet and returns, and only the pad goes on to the popover's checks.
TEST_P(ShareSheetLayout, TheSheetIsLaidOutForItsWindowAndOnAPadPointsAtTheShareItem) {
    const SheetCase& c = GetParam();
    ui::DeviceEnvironment& device = ui::DeviceEnvironment::current();
    // The device is set up before show(), so the review and the sheet are laid out for this row
    // from the start.
    device.setIdiom(c.idiom);
    device.setScreenSize(c.screen);
    device.setSafeAreaInsets(c.safeArea);
    grant();
    addPhoto(shadedJpeg(100), 1);
    show();
    tapTab(PreviewController::shareTag);
    auto open = sheet();
    ASSERT_TRUE(open);
    const bool pad = c.idiom == ui::UserInterfaceIdiom::pad;
    // On a phone the sheet is modal; on a pad it is not, which is what lets the tap beside the
    // panel at the end close it.
    EXPECT_EQ(open->isModalInPresentation(), !pad);
    ui::View* root = open->view();
    EXPECT_EQ(root->frame().size(), QSizeF(window->size())) << "the window's size";
    auto* panel = root->findChild<ui::View*>("panel");
    ASSERT_TRUE(panel);
    const QRectF inRoot(QPointF(0, 0), root->frame().size());
    EXPECT_TRUE(inRoot.contains(panel->frame())) << "the whole panel on the screen";
    for (const char* name : {"dragTile", "showInFileManager", "cancel", "done"}) {
        auto* part = panel->findChild<QWidget*>(name);
        ASSERT_TRUE(part) << name;
        // geometry() is relative to the parent widget, so the panel's rectangle is taken from its
        // own origin, (0, 0), and not from its place on the screen.
        EXPECT_TRUE(QRectF(QPointF(0, 0), panel->frame().size()).contains(QRectF(part->geometry())))
            << name << " inside the panel";
    }
    auto* button = panel->findChild<QPushButton*>("done");
    EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text())) << "Done whole";
    auto* tile = panel->findChild<ui::Label*>("dragTile");
    // Asks what height the text needs at the tile's present width, with 1000 as a generous limit,
    // and compares it with the height the tile really has.
    EXPECT_LE(tile->sizeThatFits(QSizeF(tile->frame().width(), 1000)).height(), tile->frame().height())
        << "the file name and the hint whole";

    auto* arrow = root->findChild<ui::View*>("arrow");
    ASSERT_TRUE(arrow);
    EXPECT_EQ(arrow->isHidden(), !pad);
    if (!pad) {
        // On the 393 wide phone the panel's centre must lie within 1 of 196.5.
        EXPECT_NEAR(panel->frame().center().x(), root->frame().width() / 2, 1) << "across the middle";
        open->cancel();
        advance(0.5);
        return;
    }
    // A popover over the share item, its arrow at the item.
    ui::TabBarButton* share = controller->tabBar()->buttonWithTag(PreviewController::shareTag);
    EXPECT_EQ(open->sourceView(), share);
    // mapTo and mapFrom work only between a widget and its ancestor. The bar's button and the
    // sheet's root are on different branches, so the point goes up to the window they share and
    // down again. The result is in the root's coordinates, as the arrow's frame is.
    const QRectF item(root->mapFrom(window.get(), share->mapTo(window.get(), QPoint(0, 0))),
                      QSizeF(share->size()));
    EXPECT_NEAR(arrow->frame().center().x(), item.center().x(), 1);
    // The arrow hangs from the panel's lower edge with no gap. Its lower end may overlap the item
    // by 1 at most and must be less than 20 above it: for an item whose top is at 1100, between
    // 1080 and 1101.
    EXPECT_DOUBLE_EQ(arrow->frame().top(), panel->frame().bottom());
    EXPECT_LE(arrow->frame().bottom(), item.top() + 1);
    EXPECT_GT(arrow->frame().bottom(), item.top() - 20) << "close to the item";
    // A tap on the panel keeps it; one beside it closes it, as Cancel.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      panel->mapTo(window.get(), QPoint(int(panel->frame().width()) / 2, 162)));
    // Waits as long as a closing sheet gets elsewhere in these tests, so a sheet still presented
    // afterwards was kept and is not merely on its way out.
    advance(0.5);
    EXPECT_TRUE(navigation->presentedViewController());
    // The click goes to the native window, so Qt finds the widget under the point as it does for a
    // real one. On the 820 wide pad the point is (800, 80) in the sheet's root.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      root->mapTo(window.get(), QPoint(int(root->frame().width()) - 20, 80)));
    advance(0.5);
    EXPECT_FALSE(navigation->presentedViewController());
    // Closing by a tap outside must remove the copy just as done() and cancel() do.
    EXPECT_TRUE(sharedFiles().empty());
}

// Two phones, the small one to press the panel into 320 by 568, and one pad, the only row that
// reaches the arrow's checks. The lambda ends each test's name with the row's name, which must
// therefore be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ShareSheetLayout,
    ::testing::Values(SheetCase{"Phone", ui::UserInterfaceIdiom::phone, {393, 852}, {59, 0, 34, 0}},
                      SheetCase{"SmallPhone", ui::UserInterfaceIdiom::phone, {320, 568}, {20, 0, 0, 0}},
                      SheetCase{"Pad", ui::UserInterfaceIdiom::pad, {820, 1180}, {24, 0, 20, 0}}),
    [](const ::testing::TestParamInfo<SheetCase>& info) { return std::string(info.param.name); });

// Covers two ways out in which nothing is shared: the user cancels, or the sheet never appears
// because another controller is already presented.
TEST_F(Actions, CancellingOrASheetThatCannotShowRemovesTheCopyAllTheSame) {
    grant();
    addPhoto(shadedJpeg(100), 1);
    show();
    tapTab(PreviewController::shareTag);
    ASSERT_TRUE(sheet());
    sheet()->cancel();
    advance(0.5);
    EXPECT_TRUE(sharedFiles().empty());
    // Something else is presented: the sheet cannot show.
    navigation->present(std::make_shared<ui::ViewController>(), false);
    settle();
    // Called on the controller and not by a tap, because another controller is presented over the
    // review at this point.
    controller->shareCurrentAsset();
    settle();
    EXPECT_TRUE(sharedFiles().empty());
}

// Names as the review gives its copies: a library photo's base name.
std::string copyName(const std::string& digit, const std::string& extension = "jpg") {
    // The digit must be a single character, so that the first group has eight: "1" gives
    // 00000001-0000-0000-0000-000000000000, and the file name is that identifier, "_photo_", the
    // identifier again and the extension. The sweep tells copies from other files by their names,
    // so the tests need names of this shape.
    const std::string id = "0000000" + digit + "-0000-0000-0000-000000000000";
    return id + "_photo_" + id + "." + extension;
}

TEST_F(Actions, ALeftoverOrAPlantedLinkIsReplacedWithoutTouchingWhatTheLinkNames) {
    // Beyond the comparison, this call must come first: the lines below put files into the folder
    // without making it themselves.
    ASSERT_EQ(ShareManager::sharedFolder(), sharedFolder());
    const fs::path victim = folder_ / "victim.txt";
    std::ofstream(victim) << "keep";
    const fs::path source = folder_ / "source.jpg";
    std::ofstream(source) << "photo bytes";
    // The link bears the very name the copy will get. Writing through it would overwrite the
    // victim's "keep" with the photo's bytes.
    ASSERT_EQ(::symlink(victim.c_str(), (sharedFolder() / copyName("1")).c_str()), 0);
    std::ofstream(sharedFolder() / copyName("2")) << "leftover";

    auto copy = ShareManager::makeCopy(source, sharedFolder(), copyName("1"));
    ASSERT_TRUE(copy);
    // is_symlink looks at the entry itself, so this shows that the link was replaced by a file;
    // the victim's contents below show that nothing was written through it.
    EXPECT_FALSE(fs::is_symlink(*copy));
    std::ifstream v(victim);
    std::string kept((std::istreambuf_iterator<char>(v)), {});
    EXPECT_EQ(kept, "keep");
    std::ifstream c(*copy);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(c)), {}), "photo bytes");

    EXPECT_TRUE(ShareManager::makeCopy(source, sharedFolder(), copyName("2"))) << "a leftover is replaced";

    // Names that would leave the folder or name a folder, an empty one, and one of 256 characters,
    // a byte over the 255 that Linux file systems commonly allow.
    for (const std::string& name :
         {std::string("a/b.jpg"), std::string(".."), std::string("."), std::string(), std::string(256, 'x')})
        EXPECT_FALSE(ShareManager::makeCopy(source, sharedFolder(), name)) << name;
    EXPECT_FALSE(ShareManager::makeCopy(folder_ / "missing.jpg", sharedFolder(), "gone.jpg"));
    EXPECT_FALSE(fs::exists(sharedFolder() / "gone.jpg")) << "a failed copy leaves nothing";

    // By now the folder holds the finished copies "1" and "2", both with names the sweep
    // recognises.
    ShareManager::removeStaleCopies();
    EXPECT_TRUE(sharedFiles().empty()) << "start-up clears the folder";
    EXPECT_TRUE(fs::exists(victim));
}

// A photo's file swapped for a link was copied from wherever the link led,
// and a FIFO in its place blocked the review's queue for good.
TEST_F(Actions, OnlyThePhotosOwnRegularFileIsCopied) {
    // Makes sure the share folder is the expected one, so that a refusal below is due to the
    // source and not to the destination.
    ASSERT_EQ(ShareManager::sharedFolder(), sharedFolder());
    const fs::path secret = folder_ / "secret.jpg", link = folder_ / "link.jpg", fifo = folder_ / "fifo.jpg";
    std::ofstream(secret) << "not the library's";
    // The link leads to a regular, readable file, so the copy would succeed if the link were
    // followed.
    ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(ShareManager::makeCopy(link, sharedFolder(), copyName("4"), &error));
    // The message is checked as well as the failure, so a refusal for some other reason does not
    // pass. The second check looks for different words, so the first message, left in the string,
    // could not satisfy it.
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    // Nobody has the FIFO open for writing, so an ordinary open for reading would wait here
    // without end.
    EXPECT_FALSE(ShareManager::makeCopy(fifo, sharedFolder(), copyName("5"), &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_TRUE(sharedFiles().empty());
}

// The shared folder swapped for a link after it was made: the copy is
// refused and nothing lands in the link's target.
TEST_F(Actions, ACopyIsNeverWrittenThroughASwappedFolder) {
    // The folder is made properly first; only then is it taken away and a link put at the same
    // path, as if swapped between the making and the copying.
    ASSERT_EQ(ShareManager::sharedFolder(), sharedFolder());
    const fs::path shared = sharedFolder();
    const fs::path source = folder_ / "source.jpg";
    std::ofstream(source) << "photo bytes";
    const fs::path elsewhere = folder_ / "elsewhere";
    fs::create_directories(elsewhere);
    fs::remove_all(shared);
    ASSERT_EQ(::symlink(elsewhere.c_str(), shared.c_str()), 0);
    EXPECT_FALSE(ShareManager::makeCopy(source, shared, copyName("3")));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // Removes the link itself, not the folder it leads to.
    fs::remove(shared);
}

// A link planted in place of the middle folder: nothing is made through it,
// and the copies go to the next private folder.
TEST_F(Actions, TheShareFolderIsNeverMadeThroughALinkedMiddleFolder) {
    const fs::path stranger = folder_ / "stranger";
    fs::create_directories(stranger);
    // Makes only the runtime folder, two levels above the share folder, so that the level between
    // them is free for the link.
    fs::create_directories(sharedFolder().parent_path().parent_path());
    ASSERT_EQ(::symlink(stranger.c_str(), sharedFolder().parent_path().c_str()), 0);

    EXPECT_EQ(ShareManager::sharedFolder(), folder_ / "cache" / "vantorelle" / "shared");
    EXPECT_TRUE(fs::is_empty(stranger)) << "nothing is made through the link";
    // The link is left as it was: the fallback to the cache folder neither follows nor removes it.
    EXPECT_TRUE(fs::is_symlink(sharedFolder().parent_path()));
}

// The sweep at start-up never follows a link, sweeps only a private folder
// of ours, removes only names of shared copies, and only in the folder
// copies go to now.
TEST_F(Actions, TheStartUpSweepRemovesOnlyOurCopiesInOurFolder) {
    // Goes through three states of the same path in turn: a link, a folder with the wrong
    // permissions, and a proper private folder. Each state is set up by undoing the one before, so
    // the order matters.
    const fs::path stranger = folder_ / "stranger";
    fs::create_directories(stranger);
    // One of the stranger's files has the name of a shared copy, so a sweep that followed the link
    // would remove it; the other two names would not show that.
    for (const std::string& name : {std::string("thesis.odt"), std::string("photo.jpg"), copyName("3")})
        std::ofstream(stranger / name) << "theirs";
    fs::create_directories(sharedFolder().parent_path());
    // Kept as a set, because directory_iterator promises no order and two listings must compare
    // equal when they hold the same names.
    auto strangerFiles = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(stranger))
            names.insert(e.path().filename().string());
        return names;
    };
    const auto all = strangerFiles();

    // A link planted in place of the folder.
    ASSERT_EQ(::symlink(stranger.c_str(), sharedFolder().c_str()), 0);
    ShareManager::removeStaleCopies();
    EXPECT_EQ(strangerFiles(), all);
    fs::remove(sharedFolder());

    // A real folder open to others.
    fs::create_directories(sharedFolder());
    // With 0755 others may list and enter the folder. The file inside has a copy's name, so the
    // folder's permissions are the only reason for it to be spared.
    fs::permissions(sharedFolder(), fs::perms(0755));
    std::ofstream(sharedFolder() / copyName("4")) << "copy";
    ShareManager::removeStaleCopies();
    EXPECT_TRUE(fs::exists(sharedFolder() / copyName("4")));
    // Private again, so the file spared a moment ago must go in the next sweep.
    fs::permissions(sharedFolder(), fs::perms(0700));

    // Our folder: only the copies' names go; a link of such a name goes
    // itself, never what it names.
    std::ofstream(sharedFolder() / "notes.txt") << "mine";
    // The link has a copy's name and leads to a file that also has one. The sweep must remove the
    // link and leave its target.
    ASSERT_EQ(::symlink((stranger / copyName("3")).c_str(), (sharedFolder() / copyName("5", "heic")).c_str()),
              0);
    const fs::path cacheCopy = folder_ / "cache" / "vantorelle" / "shared" / copyName("6");
    fs::create_directories(cacheCopy.parent_path());
    fs::permissions(cacheCopy.parent_path(), fs::perms(0700));
    std::ofstream(cacheCopy) << "another run's copy, not ours to sweep while the runtime folder serves";
    ShareManager::removeStaleCopies();
    EXPECT_FALSE(fs::exists(sharedFolder() / copyName("4")));
    // symlink_status asks about the link itself. A plain exists() would follow it and also say
    // false if the link had stayed and its target had been deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(sharedFolder() / copyName("5", "heic"))));
    EXPECT_TRUE(fs::exists(sharedFolder() / "notes.txt"));
    EXPECT_TRUE(fs::exists(cacheCopy));
    EXPECT_EQ(strangerFiles(), all);
}

// One row of the access table; `changes` says whether a favourite or a deletion is expected to
// take effect under that status.
struct AuthorizationCase {
    const char* name;
    photos::AuthorizationStatus status;
    bool changes;
};

void PrintTo(const AuthorizationCase& c, std::ostream* os) {
    *os << c.name;
}

class AuthorizedActions : public Actions, public ::testing::WithParamInterface<AuthorizationCase> {};

// Adds two photos under full access, reopens the library under the row's status and tries both
// changes on the newer photo, which is the one shown first.
TEST_P(AuthorizedActions, FavouriteAndDeleteOnlyWithFullAccess) {
    const AuthorizationCase& c = GetParam();
    prompt->setAuthorizationAnswer(photos::AuthorizationStatus::authorized);
    grant();
    const std::string older = addPhoto(shadedJpeg(50), 1);
    const std::string newer = addPhoto(shadedJpeg(150), 2);
    // The answer the library keeps from now on.
    openLibraryWithStatus(c.status);
    show();
    if (c.status == photos::AuthorizationStatus::denied) {
        // Without read access there is no current photo to act on, so the rest of the test does
        // not apply.
        EXPECT_EQ(controller->collectionView()->numberOfItems(), 0) << "no read access, no pages";
        return;
    }
    tapTab(PreviewController::favoriteTag);
    // Checked before the deletion, because with full access asset(newer) is null afterwards.
    EXPECT_EQ(asset(newer)->isFavorite(), c.changes);
    EXPECT_EQ(controller->tabBar()->buttonWithTag(PreviewController::favoriteTag)->iconView()->image().name(),
              c.changes ? "heart.fill" : "heart");
    tapTab(PreviewController::deleteTag);
    // Gone exactly when changes are allowed. The older photo must stay in either case, so a
    // deletion of the wrong photo or of both fails too.
    EXPECT_EQ(asset(newer) == nullptr, c.changes);
    EXPECT_TRUE(asset(older));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AuthorizedActions,
    ::testing::Values(AuthorizationCase{"Authorized", photos::AuthorizationStatus::authorized, true},
                      AuthorizationCase{"Limited", photos::AuthorizationStatus::limited, false},
                      AuthorizationCase{"Denied", photos::AuthorizationStatus::denied, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Actions, FavouriteTogglesBackAndARefusedDeletionChangesNothing) {
    grant();
    const std::string id = addPhoto(shadedJpeg(50), 1);
    show();
    tapTab(PreviewController::favoriteTag);
    tapTab(PreviewController::favoriteTag);
    EXPECT_FALSE(asset(id)->isFavorite());
    auto* heart = controller->tabBar()->buttonWithTag(PreviewController::favoriteTag)->iconView();
    EXPECT_EQ(heart->image().name(), "heart");
    EXPECT_EQ(heart->tintColor(), ui::SystemColors::white());
    // From here the prompt answers no. The question must be asked once and the photo must stay,
    // which tells a refusal by the user from a deletion that was never tried.
    prompt->setDeletionAnswer(false);
    tapTab(PreviewController::deleteTag);
    EXPECT_TRUE(asset(id));
    EXPECT_EQ(prompt->deletionQuestions(), 1);
}

TEST_F(Actions, OnAReadOnlyDiskThePhotosAreShownAndEveryChangeSaysWhyItCannotBeDone) {
    grant();
    const std::string older = addPhoto(taggedPhoto(true, true), 1);
    const std::string newer = addPhoto(taggedPhoto(true, true), 2);
    // The photos have to be in place by now. The writable library is let go and settled before the
    // same photos are opened read-only.
    library.reset();
    settle();
    openLibrary(true);
    ASSERT_TRUE(library->isReadOnly());
    show();
    EXPECT_EQ(controller->assets().count(), 2u);
    EXPECT_EQ(controller->assetForItem(0)->localIdentifier(), newer);
    // The screen says at once why nothing can be changed.
    const QString reason =
        "The photo library is on a read-only disk: its photos can be viewed but not changed or deleted.";
    ASSERT_TRUE(controller->noticeLabel());
    EXPECT_FALSE(controller->noticeLabel()->isHidden());
    EXPECT_EQ(controller->noticeLabel()->text(), reason);

    for (int tag :
         {PreviewController::favoriteTag, PreviewController::deleteTag, PreviewController::portraitTag}) {
        SCOPED_TRACE(tag);
        // Hidden before each tap, so that a visible notice can only come from that tap and not
        // from the opening or the tap before.
        controller->noticeLabel()->setHidden(true);
        tapTab(tag);
        EXPECT_FALSE(controller->noticeLabel()->isHidden());
        EXPECT_EQ(controller->noticeLabel()->text(), reason);
    }
    // The refusal comes before the question: nobody is asked to confirm a deletion that cannot be
    // done.
    EXPECT_EQ(prompt->deletionQuestions(), 0);
    ASSERT_TRUE(asset(newer));
    EXPECT_FALSE(asset(newer)->isFavorite());
    EXPECT_TRUE(asset(older));
    ASSERT_TRUE(controller->portraitEditing());
    EXPECT_FALSE(controller->portraitEditing()->isPanelShown());
    EXPECT_EQ(controller->assets().count(), 2u);
}

TEST_F(Actions, TheReadOnlyNoticeIsWholeAndEveryRefusedChangeSaysItAgain) {
    grant();
    const std::string id = addPhoto(shadedJpeg(50), 1);
    library.reset();
    settle();
    openLibrary(true);
    ASSERT_TRUE(library->isReadOnly());
    show();
    ui::Label& notice = *controller->noticeLabel();
    // Up as long as a message of its length takes to read, then gone.
    const double readingTime = 1.0 + 0.06 * notice.text().size();
    // Checks one whole showing, from appearance to disappearance. A notice of 94 characters stays
    // 1.0 + 0.06 * 94 = 6.64 seconds, so it must still be up at 6.44 and gone by 6.84. The clock
    // starts when this is called, so it has to be called right after the notice appears.
    auto expectSaidWhole = [&] {
        EXPECT_FALSE(notice.isHidden());
        EXPECT_TRUE(notice.showsWholeText())
            << "the notice shows \"" << notice.text().toStdString() << "\" whole";
        // Coordinates grow downwards, so this keeps the notice clear above the tab bar.
        EXPECT_LT(notice.frame().bottom(), controller->tabBar()->frame().top());
        advance(readingTime - 0.2);
        EXPECT_FALSE(notice.isHidden());
        advance(0.4);
        EXPECT_TRUE(notice.isHidden());
    };
    // A picture for people to look at; the test does not depend on it. It is taken before the
    // first check, which ends with the notice hidden.
    window->grab().toImage().save(
        QString::fromStdString((artifactDirectory() / "review-read-only-notice.png").string()));
    {
        SCOPED_TRACE("at the opening");
        expectSaidWhole();
    }
    // Each round starts with the notice gone, as the previous check left it, so every refused
    // change must bring it back for its full time.
    for (int tag : {PreviewController::favoriteTag, PreviewController::deleteTag}) {
        SCOPED_TRACE(tag);
        tapTab(tag);
        expectSaidWhole();
    }
    EXPECT_EQ(prompt->deletionQuestions(), 0);
    ASSERT_TRUE(asset(id));
    EXPECT_FALSE(asset(id)->isFavorite());
}

TEST_F(Actions, DeleteHitsTheTappedPhotoThoughTheLibraryChangedBeforeTheAnswer) {
    grant();
    const std::string older = addPhoto(shadedJpeg(50), 1);
    const std::string tapped = addPhoto(shadedJpeg(150), 2);
    show();
    // No settle() follows, so the deletion is still waiting for its answer when the new photo
    // arrives below.
    controller->deleteCurrentAsset();
    // A new photo lands first: item 0 is another photo by the time the answer comes.
    library->performChanges([&](photos::ChangeRequests& r) {
        r.creationRequestForAsset().addResource(photos::AssetResourceType::photo, shadedJpeg(250));
    });
    settle();
    EXPECT_FALSE(asset(tapped));
    EXPECT_TRUE(asset(older));
    // Two photos, one added and one deleted, leave two. The count alone would not tell which one
    // went, hence the two checks above.
    EXPECT_EQ(controller->assets().count(), 2u);
}

TEST_F(Actions, HandOffOpensTheCompanionWithThePhotosIdentifierElseItsStorePage) {
    grant();
    addPhoto(shadedJpeg(50), 1);
    const std::string id = addPhoto(shadedJpeg(60), 2, shadedJpeg(70));
    show();
    opener.asksTheDesktop = true;
    companionPage = "appstream://com.merrowfield.quorbelite";

    controller->openInQuorbelite();
    // The desktop is asked, but no entry for either scheme is registered yet, so the call must do
    // nothing.
    EXPECT_TRUE(opener.opened.empty()) << "nothing here opens the companion nor its store page";
    addDesktopEntry("store.desktop", "x-scheme-handler/appstream");
    controller->openInQuorbelite();
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0].toString().toStdString(), companionPage) << "not installed: the store page";

    // A desktop entry registered for the companion's scheme: the photo goes
    // to it by its identifier, written as the library has it.
    addDesktopEntry("quorbelite.desktop", "x-scheme-handler/quorbelite");
    controller->openInQuorbelite();
    // The identifier stands in the host part of the address, which QUrl turns to lower case. The
    // address is therefore compared as the text that was handed over, not as a parsed URL.
    ASSERT_EQ(opener.openedAddresses.size(), 1u);
    EXPECT_EQ(opener.openedAddresses[0].toStdString(), "quorbelite://mode.asset." + id);
    EXPECT_EQ(opener.opened.size(), 2u);

    // A handler in this process serves as well, and first.
    fs::remove(folder_ / "data" / "applications" / "quorbelite.desktop");
    std::vector<QUrl> handled;
    // Returning true tells the opener that the URL was dealt with.
    opener.registerHandler("quorbelite", [&](const QUrl& url) {
        handled.push_back(url);
        return true;
    });
    controller->openInQuorbelite();
    ASSERT_EQ(handled.size(), 1u);
    // Only the scheme is compared, since a parsed URL no longer keeps the identifier's capitals.
    EXPECT_EQ(handled[0].scheme().toStdString(), "quorbelite");
    EXPECT_EQ(opener.opened.size(), 2u) << "nothing more reached the desktop";

    // Installed, but no page: nothing opens.
    library->performChanges([&](photos::ChangeRequests& r) {
        // Deletes every photo in one change, so the review is left without a current one.
        for (std::size_t i = 0; i < controller->assets().count(); ++i)
            r.deleteAsset(*controller->assets().objectAt(i));
    });
    settle();
    controller->openInQuorbelite();
    // Both counts stay as they were: with no photo there is no identifier to hand over, and the
    // store page is not opened instead.
    EXPECT_EQ(handled.size(), 1u);
    EXPECT_EQ(opener.opened.size(), 2u);
}

} // namespace
