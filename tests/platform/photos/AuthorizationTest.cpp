/*
 * Follows the permission to use the photo library from the first question to its stored answer and
 * its effect on reads, additions, changes and deletions. The library asks through a prompt whose
 * answer the tests set beforehand, and keeps the result in a property list in its folder. Since
 * that file is read on opening, tests that tamper with it close the library first and open it
 * again afterwards. Read-write and add-only access are tracked as two levels that influence each
 * other.
 */
#include "PhotosTestSupport.h"
#include "tests/HostileFiles.h"

#include "platform/foundation/PropertyList.h"

#include <sys/stat.h>

namespace photos::test {
namespace {

class Authorization : public LibraryTest {};

// Keeps the changes it receives, so a test can count them and ask for their details after the
// callback has returned.
class CountingObserver : public PhotoLibraryChangeObserver {
public:
    void photoLibraryDidChange(std::shared_ptr<const PhotoLibraryChange> change) override {
        changes.push_back(std::move(change));
    }
    std::vector<std::shared_ptr<const PhotoLibraryChange>> changes;
};

TEST_F(Authorization, StartsNotDeterminedAndAsksOnlyWhenRequested) {
    EXPECT_EQ(library_->authorizationStatus(), AuthorizationStatus::notDetermined);
    EXPECT_EQ(library_->authorizationStatus(AccessLevel::addOnly), AuthorizationStatus::notDetermined);
    EXPECT_EQ(prompt_->authorizationQuestions(), 0);

    EXPECT_EQ(grant(), AuthorizationStatus::authorized);
    EXPECT_EQ(prompt_->authorizationQuestions(), 1);
    EXPECT_EQ(prompt_->lastAccessLevel(), AccessLevel::readWrite);

    // Determined: a second request answers without asking, on a queue where
    // the handler may wait for a change.
    std::optional<PhotosError> waited = PhotosError{};
    // The variable starts out holding an error, so the check after draining passes only if the
    // handler ran and its change succeeded. Waiting for a change inside the handler would hang if
    // the handler occupied the queue that the change needs.
    library_->requestAuthorization([&](AuthorizationStatus) {
        EXPECT_TRUE(dispatch::globalQueue()->isCurrent());
        waited = library_->performChangesAndWait([](ChangeRequests&) {});
    });
    // The handler writes to a local variable by reference, so it has to finish before the test
    // goes on.
    drain();
    EXPECT_FALSE(waited);
    EXPECT_EQ(prompt_->authorizationQuestions(), 1);
}

TEST_F(Authorization, TheAnswerPersistsInTheLibraryFolder) {
    prompt_->setAuthorizationAnswer(AuthorizationStatus::limited);
    grant();
    reopen();
    EXPECT_EQ(library_->authorizationStatus(), AuthorizationStatus::limited);
    // The answer now comes from the file: the request returns limited while the question count
    // stays at 1.
    EXPECT_EQ(grant(), AuthorizationStatus::limited);
    EXPECT_EQ(prompt_->authorizationQuestions(), 1);

    auto stored = foundation::parsePlist(readFile(root() / "authorization.plist"));
    ASSERT_TRUE(stored);
    // The number is part of the stored format, with 4 for limited; renumbering the status would
    // make existing files mean something else.
    EXPECT_EQ(stored->find("readWrite")->asInteger(), 4);
}

// A hostile authorisation file neither crashes, blocks nor blows up the
// open; access counts as not yet asked for and the file (or the link, or
// the FIFO) is kept aside, so the next answer replaces nothing of it.
TEST_F(Authorization, AHostileFileCountsAsNotAskedAndIsKeptAside) {
    const std::filesystem::path file = root() / "authorization.plist";
    auto check = [&](const std::string& name, auto make) {
        SCOPED_TRACE(name);
        // Closed before the file is replaced, and cleared of the previous case's leftovers, so
        // that whatever turns up under "recovered" belongs to this case.
        closeLibrary();
        std::filesystem::remove(file);
        std::filesystem::remove_all(root() / "recovered");
        make();
        struct stat before {};
        // lstat looks at a link itself and opens nothing, so a dangling link or a FIFO can be
        // examined without an error or a wait.
        ASSERT_EQ(::lstat(file.c_str(), &before), 0);
        library_ = openLibrary();
        EXPECT_EQ(library_->authorizationStatus(), AuthorizationStatus::notDetermined);
        struct stat kept {};
        ASSERT_EQ(::lstat((root() / "recovered" / "authorization.plist").c_str(), &kept), 0);
        // The same inode shows that the entry was moved aside, not copied or made anew.
        EXPECT_EQ(kept.st_ino, before.st_ino);
        // Granting writes a new answer under the old name; the entry set aside must still be there
        // afterwards.
        EXPECT_EQ(grant(), AuthorizationStatus::authorized);
        EXPECT_EQ(::lstat((root() / "recovered" / "authorization.plist").c_str(), &kept), 0);
    };
    for (const auto& [name, bytes] : hostile::hostileContents())
        check(name, [&] { writeFile(file, bytes); });
    for (const auto& [name, kind] : hostile::specialFiles())
        check(name, [&] { ASSERT_TRUE(hostile::makeSpecialFile(file, kind)); });
}

TEST_F(Authorization, ADismissedQuestionIsAskedAgain) {
    // An answer of notDetermined stands for a dismissed question. It settles nothing, so the next
    // request asks again and the count reaches 2.
    prompt_->setAuthorizationAnswer(AuthorizationStatus::notDetermined);
    EXPECT_EQ(grant(), AuthorizationStatus::notDetermined);
    prompt_->setAuthorizationAnswer(AuthorizationStatus::denied);
    EXPECT_EQ(grant(), AuthorizationStatus::denied);
    EXPECT_EQ(prompt_->authorizationQuestions(), 2);
}

TEST_F(Authorization, WithoutAPromptNothingIsGranted) {
    closeLibrary();
    std::shared_ptr<PhotoLibraryPrompt> none;
    PhotoLibrary::Options options;
    options.rootPath = root();
    PhotosError error;
    library_ = PhotoLibrary::open(options, &error);
    ASSERT_TRUE(library_);
    // The prompt is held weakly, and this pointer is empty, so there is nobody to ask; the request
    // still completes and leaves the status open.
    library_->setPrompt(std::weak_ptr<PhotoLibraryPrompt>());
    EXPECT_EQ(grant(), AuthorizationStatus::notDetermined);
}

// One answer to the read-write question and everything that should follow from it.
struct AnswerCase {
    const char* name;
    AuthorizationStatus answer;
    AuthorizationStatus readWrite; // with and without the access level
    // What the read-write answer implies for adding: limited counts as authorized here and
    // restricted stays restricted, while denied leaves the add-only question open.
    AuthorizationStatus addOnly;
    bool canRead;
    bool canAdd;
    // The error expected when changing an asset; empty means that changing and deleting succeed.
    std::optional<PhotosError::Code> favouriteError;
};

// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class AuthorizationAnswers : public LibraryTest, public ::testing::WithParamInterface<AnswerCase> {};

// One meaning of limited for every caller: reported as limited by every
// query, reads and adds, never changes or deletes.
TEST_P(AuthorizationAnswers, DecideWhatTheAppMayDo) {
    const auto& c = GetParam();
    // An asset made while authorised, to read and change afterwards.
    grant();
    // Made while access is granted, because some of the cases below could not add it. Removing the
    // stored answer with the library closed then makes the next open start from notDetermined.
    std::string existing = addPhoto(dateAt(0));
    closeLibrary();
    std::filesystem::remove(root() / "authorization.plist");
    library_ = openLibrary();

    prompt_->setAuthorizationAnswer(c.answer);
    EXPECT_EQ(grant(), c.readWrite);
    EXPECT_EQ(library_->authorizationStatus(), c.readWrite);
    EXPECT_EQ(library_->authorizationStatus(AccessLevel::readWrite), c.readWrite);
    EXPECT_EQ(library_->authorizationStatus(AccessLevel::addOnly), c.addOnly);

    // Counted before the addition below, which would make it 2 in the authorized and limited
    // cases.
    EXPECT_EQ(userLibrary().count(), c.canRead ? 1u : 0u);
    EXPECT_EQ(library_->fetchAssets(std::vector<std::string>{existing}).count(), c.canRead ? 1u : 0u);

    auto addError = library_->performChangesAndWait([](ChangeRequests& changes) {
        changes.creationRequestForAsset().addResource(AssetResourceType::photo, makeJpeg(16, 16));
    });
    EXPECT_EQ(!addError, c.canAdd);
    if (addError) {
        // A refused addition reports accessDenied; limited access does not get here, because it
        // may add.
        EXPECT_EQ(addError->code, PhotosError::Code::accessDenied);
    }

    // Change an asset the test read while it could.
    Asset::Fields f;
    // Built from the identifier alone, since without read access a fetch would return nothing to
    // change.
    f.localIdentifier = existing;
    Asset stale(f);
    auto favouriteError = library_->performChangesAndWait(
        [&](ChangeRequests& changes) { changes.changeRequestForAsset(stale).setFavorite(true); });
    // Has to be an assertion that stops the test: the next check dereferences the expected error,
    // which is empty for the authorized case.
    ASSERT_EQ(favouriteError.has_value(), c.favouriteError.has_value());
    if (favouriteError) {
        EXPECT_EQ(favouriteError->code, *c.favouriteError);
    }
    // Comes last because, where it is allowed, it removes the asset that the earlier steps rely
    // on.
    auto deleteError =
        library_->performChangesAndWait([&](ChangeRequests& changes) { changes.deleteAsset(stale); });
    EXPECT_EQ(deleteError.has_value(), c.favouriteError.has_value());
}

// The generator at the end names each test after its case, such as "limited" instead of an index;
// GoogleTest accepts only letters, digits and underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Answers, AuthorizationAnswers,
    ::testing::Values(
        AnswerCase{"authorized", AuthorizationStatus::authorized, AuthorizationStatus::authorized,
                   AuthorizationStatus::authorized, true, true, std::nullopt},
        AnswerCase{"limited", AuthorizationStatus::limited, AuthorizationStatus::limited,
                   AuthorizationStatus::authorized, true, true, PhotosError::Code::accessLimited},
        AnswerCase{"denied", AuthorizationStatus::denied, AuthorizationStatus::denied,
                   AuthorizationStatus::notDetermined, false, false, PhotosError::Code::accessDenied},
        AnswerCase{"restricted", AuthorizationStatus::restricted, AuthorizationStatus::restricted,
                   AuthorizationStatus::restricted, false, false, PhotosError::Code::accessDenied}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Authorization, AddOnlyIsAskedSeparatelyAndAllowsAddingWithoutReading) {
    prompt_->setAuthorizationAnswer(AuthorizationStatus::denied);
    EXPECT_EQ(grant(AccessLevel::readWrite), AuthorizationStatus::denied);
    prompt_->setAuthorizationAnswer(AuthorizationStatus::authorized);
    // Denying read-write left add-only undetermined, so this request does reach the prompt. Its
    // grant must not lift the earlier denial.
    EXPECT_EQ(grant(AccessLevel::addOnly), AuthorizationStatus::authorized);
    EXPECT_EQ(prompt_->lastAccessLevel(), AccessLevel::addOnly);
    EXPECT_EQ(library_->authorizationStatus(), AuthorizationStatus::denied);

    auto error = library_->performChangesAndWait([](ChangeRequests& changes) {
        changes.creationRequestForAsset().addResource(AssetResourceType::photo, makeJpeg(16, 16));
    });
    EXPECT_FALSE(error);
    EXPECT_EQ(userLibrary().count(), 0u); // added, but not readable
}

TEST_F(Authorization, ObserversAreToldOfTheFirstGrantWithAFreshResult) {
    // A photo from an earlier, authorised run; then the answer is forgotten.
    grant();
    addPhoto();
    closeLibrary();
    std::filesystem::remove(root() / "authorization.plist");
    library_ = openLibrary();

    CountingObserver observer;
    // Registered by plain pointer, so the observer has to outlive the registration; it is removed
    // at the end of the test, before it goes out of scope.
    library_->registerChangeObserver(&observer);
    // Not determined: there is no collection to fetch and nothing to see in it.
    EXPECT_TRUE(userLibrary().empty());
    AssetCollection album(AssetCollection::userLibraryIdentifier, AssetCollectionType::smartAlbum,
                          AssetCollectionSubtype::smartAlbumUserLibrary);
    // This empty result is the starting point that the change is later applied to.
    auto before = library_->fetchAssets(album);
    EXPECT_EQ(before.count(), 0u);

    grant();
    ASSERT_EQ(observer.changes.size(), 1u);
    auto details = observer.changes[0]->changeDetails(before);
    ASSERT_TRUE(details);
    // The whole library becomes visible at once, so no list of insertions is offered; a caller has
    // to replace its old result with the fresh one, which goes from 0 assets to 1.
    EXPECT_FALSE(details->hasIncrementalChanges());
    EXPECT_EQ(details->fetchResultAfterChanges().count(), 1u);

    grant(); // already determined: no change, no call
    EXPECT_EQ(observer.changes.size(), 1u);
    library_->unregisterChangeObserver(&observer);
}

} // namespace
} // namespace photos::test
