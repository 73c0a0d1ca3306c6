/*
 * Takes a photo through an edit as an editor would: request the input, write a rendering to the
 * path the output names, attach adjustment data and commit the output in a change. The fixture
 * files one HEIC photo and keeps its identifier, because the tests look the asset up again after a
 * commit to see its new state. input() and edit() carry the normal path, while tests of refusals
 * build the output by hand to leave a step out or do it wrongly. File counts below the library's
 * folders show what an edit, a revert or a refusal leaves on disk.
 */
#include "PhotosTestSupport.h"
#include "tests/HostileFiles.h"

#include "platform/foundation/PropertyList.h"

namespace photos::test {
namespace {

namespace fs = std::filesystem;

class ContentEditing : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(grant(), AuthorizationStatus::authorized);
        // The original is a 64 by 48 HEIC and the renderings are JPEGs of other sizes, so type and
        // width tell which of them an asset shows. The bytes are kept to prove that edits leave
        // the original as it was.
        original_ = makeHeic(64, 48);
        id_ = addPhoto(dateAt(1), original_);
    }

    // Turns the asynchronous request into a plain call: the callback writes to locals by
    // reference, so drain() has to run it before they are read. Also checks that the answer came,
    // and came on the main queue. The result is null when the request failed, and the reason is
    // passed on if errorOut was given.
    std::shared_ptr<const ContentEditingInput>
    input(std::function<bool(const AdjustmentData&)> canHandle = {},
          std::optional<PhotosError>* errorOut = nullptr) {
        std::shared_ptr<const ContentEditingInput> result;
        bool called = false;
        bool onMain = false;
        ContentEditingInputRequestOptions options;
        options.canHandleAdjustmentData = std::move(canHandle);
        library_->requestContentEditingInput(*assetWithIdentifier(id_), options,
                                             [&](auto in, const std::optional<PhotosError>& error) {
                                                 called = true;
                                                 onMain = dispatch::mainQueue()->isCurrent();
                                                 result = in;
                                                 if (errorOut) *errorOut = error;
                                             });
        drain();
        EXPECT_TRUE(called);
        EXPECT_TRUE(onMain);
        return result;
    }

    /// Edits the photo: a rendered JPEG of the size and the adjustment data.
    std::optional<PhotosError> edit(int width, int height, const AdjustmentData& data) {
        // A new input for each edit, so a second call starts from the already edited photo.
        auto in = input();
        // A missing input becomes an error, so callers that expect success fail on it instead of
        // dereferencing null.
        if (!in) return PhotosError{PhotosError::Code::invalidRequest, "no input"};
        ContentEditingOutput output(*in);
        // The rendering has to be on disk before the change runs, as the commit takes it from this
        // path.
        writeFile(output.renderedContentPath(), makeJpeg(width, height));
        output.setAdjustmentData(data);
        return library_->performChangesAndWait([&](ChangeRequests& c) {
            c.changeRequestForAsset(*assetWithIdentifier(id_)).setContentEditingOutput(output);
        });
    }

    // Tests call this again with the same aperture to get the value they expect back, which relies
    // on equal records encoding to equal bytes.
    AdjustmentData portrait(float aperture) {
        foundation::Dictionary record{{"SimulatedAperture", foundation::Value(true)},
                                      {"SimulatedApertureValue", foundation::Value(aperture)},
                                      {"SimulatedApertureMatte", foundation::Value(false)}};
        return AdjustmentData{
            "com.vantorelle.app", "1.0",
            foundation::writePlist(foundation::Value(record), foundation::PlistFormat::binary)};
    }

    Bytes original_;
    std::string id_;
};

TEST_F(ContentEditing, AnUneditedPhotoOffersItsOriginalAndNoAdjustmentData) {
    int asked = 0;
    // The check would say yes, so a count of zero shows it was not consulted, as opposed to
    // consulted and refused.
    auto in = input([&](const AdjustmentData&) { return ++asked, true; });
    ASSERT_TRUE(in);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(in->adjustmentData());
    EXPECT_EQ(in->assetLocalIdentifier(), id_);
    EXPECT_EQ(in->uniformTypeIdentifier(), "public.heic");
    EXPECT_EQ(readFile(in->fullSizeImagePath()), original_);
}

TEST_F(ContentEditing, TheOutputRendersIntoAFreshNameInTheLibrarysEditingArea) {
    auto in = input();
    ASSERT_TRUE(in);
    // Two outputs of one input need different names, or the second rendering would overwrite the
    // first.
    ContentEditingOutput a(*in), b(*in);
    EXPECT_NE(a.renderedContentPath(), b.renderedContentPath());
    EXPECT_EQ(a.renderedContentPath().parent_path(), root() / "editing");
    EXPECT_EQ(a.renderedContentPath().extension(), ".jpg");
    // The folder must exist by now, because the editor writes its file there without creating
    // anything.
    EXPECT_TRUE(fs::is_directory(a.renderedContentPath().parent_path()));
}

// Three outputs from one input each lack one thing: the rendered file, the adjustment data, or a
// rendering that is an image. Each gets its own error code, and none may leave a trace.
TEST_F(ContentEditing, ACommitWithoutTheRenderedFileIsRefused) {
    auto in = input();
    ContentEditingOutput output(*in);
    output.setAdjustmentData(portrait(2.8f));
    auto asset = assetWithIdentifier(id_);
    auto error = library_->performChangesAndWait(
        [&](ChangeRequests& c) { c.changeRequestForAsset(*asset).setContentEditingOutput(output); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, PhotosError::Code::missingRenderedContent);
    // The message names the path, so the caller can see which file was expected.
    EXPECT_NE(error->message.find(output.renderedContentPath().string()), std::string::npos);
    EXPECT_FALSE(assetWithIdentifier(id_)->hasAdjustments());

    // Nor without adjustment data, nor with a rendering that is no image.
    ContentEditingOutput bare(*in);
    writeFile(bare.renderedContentPath(), makeJpeg(8, 8));
    error = library_->performChangesAndWait(
        [&](ChangeRequests& c) { c.changeRequestForAsset(*asset).setContentEditingOutput(bare); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, PhotosError::Code::missingAdjustmentData);

    ContentEditingOutput text(*in);
    // The path ends in .jpg and the adjustment data is present, so what gets this refused is the
    // content of the file.
    writeFile(text.renderedContentPath(), Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    text.setAdjustmentData(portrait(2.8f));
    error = library_->performChangesAndWait(
        [&](ChangeRequests& c) { c.changeRequestForAsset(*asset).setContentEditingOutput(text); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, PhotosError::Code::unsupportedType);
    // After three refusals nothing waits in staging, and the one file left in resources is the
    // original.
    EXPECT_TRUE(filesBelow(root() / "staging").empty());
    EXPECT_EQ(filesBelow(root() / "resources").size(), 1u);
}

TEST_F(ContentEditing, ACommittedEditKeepsTheOriginalAndAddsRenderingAndAdjustmentData) {
    ASSERT_FALSE(edit(32, 24, portrait(2.8f)));
    auto asset = assetWithIdentifier(id_);
    ASSERT_TRUE(asset->hasAdjustments());
    // The order is fixed here as well: original first, then the rendering, then the adjustment
    // data.
    ASSERT_EQ(asset->resources().size(), 3u);
    EXPECT_EQ(asset->resources()[0].type(), AssetResourceType::photo);
    EXPECT_EQ(asset->resources()[1].type(), AssetResourceType::fullSizePhoto);
    EXPECT_EQ(asset->resources()[2].type(), AssetResourceType::adjustmentData);
    EXPECT_EQ(readFile(asset->resources()[0].filePath()), original_);
    EXPECT_EQ(asset->resources()[1].uniformTypeIdentifier(), "public.jpeg");
    EXPECT_EQ(asset->pixelWidth(), 32); // the rendering is what is shown
    EXPECT_EQ(asset->pixelHeight(), 24);
    EXPECT_TRUE(filesBelow(root() / "editing").empty()); // the rendering moved in

    // The stored form: a property list with the three keys.
    auto stored = foundation::parsePlist(readFile(asset->resources()[2].filePath()));
    ASSERT_TRUE(stored && stored->ifDictionary());
    EXPECT_EQ(*stored->find("adjustmentFormatIdentifier")->ifString(), "com.vantorelle.app");
    EXPECT_EQ(*stored->find("adjustmentFormatVersion")->ifString(), "1.0");
    EXPECT_EQ(*stored->find("adjustmentData")->ifData(), portrait(2.8f).data);
    // Where plistutil is installed, a second reader confirms the stored file, so the test does not
    // rest on the project's own parser alone.
    if (haveTool("plistutil")) {
        auto xml = runCommand("plistutil -f xml -i '" + asset->resources()[2].filePath().string() + "'");
        ASSERT_TRUE(xml);
        EXPECT_NE(xml->find("<key>adjustmentFormatIdentifier</key>"), std::string::npos);
        EXPECT_NE(xml->find("<string>com.vantorelle.app</string>"), std::string::npos);
    }
}

// The answer of the check decides two things together: whether the input carries the adjustment
// data and which file it names. An editor that understands the data starts over from the original;
// one that does not must start from the rendering, or the earlier edit would be lost.
TEST_F(ContentEditing, TheExistingAdjustmentDataIsOfferedToTheCanHandleCheck) {
    ASSERT_FALSE(edit(32, 24, portrait(4.5f)));
    auto asset = assetWithIdentifier(id_);

    std::optional<AdjustmentData> offered;
    auto handled = input([&](const AdjustmentData& d) {
        // Copied, because the reference is good for the duration of the call.
        offered = d;
        return d.formatIdentifier == "com.vantorelle.app" && d.formatVersion == "1.0";
    });
    ASSERT_TRUE(offered);
    EXPECT_EQ(*offered, portrait(4.5f));
    ASSERT_TRUE(handled && handled->adjustmentData());
    EXPECT_EQ(*handled->adjustmentData(), portrait(4.5f));
    // Redo the edit from the original.
    EXPECT_EQ(handled->fullSizeImagePath(), asset->resource(AssetResourceType::photo)->filePath());

    auto refused = input([](const AdjustmentData&) { return false; });
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->adjustmentData());
    // Build on the rendering it cannot redo.
    EXPECT_EQ(refused->fullSizeImagePath(), asset->resource(AssetResourceType::fullSizePhoto)->filePath());
}

// An adjustment file another process replaced is read like any other plist:
// bounded, never through a link, never blocking; the edit counts as absent,
// the file stays.
TEST_F(ContentEditing, AHostileAdjustmentFileIsNoAdjustment) {
    ASSERT_FALSE(edit(32, 24, portrait(4.5f)));
    // The path is read once, while the adjustment data is still intact; the rounds below replace
    // what lies there.
    const std::filesystem::path file =
        assetWithIdentifier(id_)->resource(AssetResourceType::adjustmentData)->filePath();
    // The check accepts everything, so absent adjustment data cannot be due to a refusal, and a
    // count of zero shows that the content never reached the editor.
    auto check = [&](const std::string& name) {
        SCOPED_TRACE(name);
        int asked = 0;
        auto in = input([&](const AdjustmentData&) { return ++asked, true; });
        ASSERT_TRUE(in);
        EXPECT_EQ(asked, 0);
        EXPECT_FALSE(in->adjustmentData());
        // symlink_status does not follow links, so a link whose target is missing still counts as
        // present.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file)));
    };
    for (const auto& [name, bytes] : hostile::hostileContents()) {
        std::filesystem::remove(file);
        writeFile(file, bytes);
        check(name);
    }
    for (const auto& [name, kind] : hostile::specialFiles()) {
        // The name must be free before a special file can be made there, and the last round left
        // something under it.
        std::filesystem::remove(file);
        ASSERT_TRUE(hostile::makeSpecialFile(file, kind));
        check(name);
    }
}

TEST_F(ContentEditing, ANewEditReplacesTheOldOne) {
    ASSERT_FALSE(edit(32, 24, portrait(2.8f)));
    auto first = assetWithIdentifier(id_);
    // Taken before the second edit, since afterwards the asset names the new rendering.
    fs::path oldRendering = first->resource(AssetResourceType::fullSizePhoto)->filePath();
    ASSERT_FALSE(edit(40, 30, portrait(8.0f)));
    auto second = assetWithIdentifier(id_);
    EXPECT_EQ(second->resources().size(), 3u);
    EXPECT_FALSE(fs::exists(oldRendering));
    EXPECT_EQ(second->pixelWidth(), 40);
    EXPECT_EQ(
        AdjustmentData::decode(readFile(second->resource(AssetResourceType::adjustmentData)->filePath())),
        portrait(8.0f));
    // Still three files, where leftovers of the first edit would make it five.
    EXPECT_EQ(filesBelow(root() / "resources").size(), 3u);
}

TEST_F(ContentEditing, RevertDropsTheEditAndKeepsTheOriginal) {
    ASSERT_FALSE(edit(32, 24, portrait(2.8f)));
    auto edited = assetWithIdentifier(id_);
    // Remembered now, because the reverted asset has no such resource to ask for its path.
    fs::path rendering = edited->resource(AssetResourceType::fullSizePhoto)->filePath();
    ASSERT_FALSE(library_->performChangesAndWait(
        [&](ChangeRequests& c) { c.changeRequestForAsset(*edited).revertAssetContentToOriginal(); }));
    auto reverted = assetWithIdentifier(id_);
    EXPECT_FALSE(reverted->hasAdjustments());
    ASSERT_EQ(reverted->resources().size(), 1u);
    EXPECT_EQ(readFile(reverted->resources()[0].filePath()), original_);
    // The size shown goes back from the rendering's 32 to the original's 64.
    EXPECT_EQ(reverted->pixelWidth(), 64);
    EXPECT_FALSE(fs::exists(rendering));

    // Reverting an unedited photo is a change that changes nothing.
    EXPECT_FALSE(library_->performChangesAndWait(
        [&](ChangeRequests& c) { c.changeRequestForAsset(*reverted).revertAssetContentToOriginal(); }));
    EXPECT_EQ(filesBelow(root() / "resources").size(), 1u);
}

TEST_F(ContentEditing, EditsAndRevertsAreReportedAsChangedAssets) {
    struct Recorder : PhotoLibraryChangeObserver {
        std::vector<std::shared_ptr<const PhotoLibraryChange>> changes;
        void photoLibraryDidChange(std::shared_ptr<const PhotoLibraryChange> c) override {
            changes.push_back(c);
        }
    } recorder;
    // Dated after the edited photo, which therefore has index 0. It is added before the observer
    // is registered, so the edit is the one change recorded.
    addPhoto(dateAt(2));
    library_->registerChangeObserver(&recorder);
    auto before = userLibrary();
    ASSERT_FALSE(edit(32, 24, portrait(2.8f)));
    ASSERT_EQ(recorder.changes.size(), 1u);
    auto details = recorder.changes[0]->changeDetails(before);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->changedIndexes(), (std::vector<std::size_t>{0}));
    EXPECT_TRUE(details->insertedIndexes().empty());
    EXPECT_TRUE(details->fetchResultAfterChanges().firstObject()->hasAdjustments());
    library_->unregisterChangeObserver(&recorder);
}

TEST_F(ContentEditing, LimitedAccessReadsButDoesNotEdit) {
    closeLibrary();
    // Full access was granted in SetUp. With this file removed while the library is closed, the
    // reopened library asks again and gets the new answer.
    fs::remove(root() / "authorization.plist");
    library_ = openLibrary();
    prompt_->setAuthorizationAnswer(AuthorizationStatus::limited);
    ASSERT_EQ(grant(), AuthorizationStatus::limited);
    auto error = edit(16, 16, portrait(2.8f));
    ASSERT_TRUE(error);
    // edit() would return invalidRequest if it got no input, so this code shows that reading
    // worked and the commit was what was refused.
    EXPECT_EQ(error->code, PhotosError::Code::accessLimited);
    EXPECT_FALSE(assetWithIdentifier(id_)->hasAdjustments());
}

TEST_F(ContentEditing, AnInputForAnAssetThatIsGoneReportsIt) {
    // The asset object is fetched before the deletion and used after it, as by a screen that has
    // not yet heard of the change.
    auto asset = assetWithIdentifier(id_);
    ASSERT_FALSE(library_->performChangesAndWait([&](ChangeRequests& c) { c.deleteAsset(*asset); }));
    std::optional<PhotosError> error;
    bool called = false;
    library_->requestContentEditingInput(*asset, {}, [&](auto in, const std::optional<PhotosError>& e) {
        called = true;
        EXPECT_FALSE(in);
        error = e;
    });
    drain();
    // Without this, a callback that never ran would skip the expectation inside it unnoticed.
    ASSERT_TRUE(called);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, PhotosError::Code::assetNotFound);
}

// A rendered file the library does not own: a link to a file elsewhere, or a
// file in an editing area the caller named. The file elsewhere stays as it
// was (there, writable), and nothing in the library is a link.
struct ForeignRendering {
    const char* name;
    bool throughLink; // the rendered path is a symbolic link to the file; else the file itself
    bool saved;       // the edit is taken (a copy), else refused
};

void PrintTo(const ForeignRendering& c, std::ostream* os) {
    *os << c.name;
}

class ForeignRenderings : public ContentEditing, public ::testing::WithParamInterface<ForeignRendering> {};

TEST_P(ForeignRenderings, LeaveTheFileElsewhereAlone) {
    const auto& c = GetParam();
    TemporaryFolder elsewhere;
    auto in = input();
    ASSERT_TRUE(in);
    fs::path outsideFile = elsewhere.path() / "keep.jpg";
    Bytes rendering = makeJpeg(40, 30);
    writeFile(outsideFile, rendering);
    // Set explicitly, so the check below compares with a known mode whatever the process's umask
    // is.
    fs::permissions(outsideFile, fs::perms(0644));

    std::optional<ContentEditingOutput> output;
    if (c.throughLink) {
        output.emplace(*in);
        // The output's path becomes a link, so reading or moving it without a check would reach
        // the file outside.
        fs::create_symlink(outsideFile, output->renderedContentPath());
    } else {
        // A caller-built input that names an editing area outside the library.
        ContentEditingInput::Fields f;
        f.assetLocalIdentifier = in->assetLocalIdentifier();
        f.fullSizeImagePath = in->fullSizeImagePath();
        f.editingArea = elsewhere.path();
        output.emplace(ContentEditingInput(f));
        // The output picks its file name itself, so the file can be moved there only now.
        // outsideFile follows it, and the checks below look at the same file in both cases.
        fs::rename(outsideFile, output->renderedContentPath());
        outsideFile = output->renderedContentPath();
    }
    output->setAdjustmentData(portrait(2.8f));
    auto error = library_->performChangesAndWait([&](ChangeRequests& changes) {
        changes.changeRequestForAsset(*assetWithIdentifier(id_)).setContentEditingOutput(*output);
    });

    EXPECT_EQ(!error, c.saved) << (error ? error->message : "saved");
    ASSERT_TRUE(fs::exists(outsideFile));
    EXPECT_EQ(readFile(outsideFile), rendering);
    EXPECT_EQ(fs::status(outsideFile).permissions() & fs::perms::all, fs::perms(0644));
    // A second hard link would share its bytes and its mode with the library's file, so that a
    // later change to one would show in the other.
    EXPECT_EQ(fs::hard_link_count(outsideFile), 1u) << "the library keeps a copy of its own";
    // is_symlink looks at the entry itself and not at its target, so a link that points to a
    // regular file is found too.
    for (const char* folder : {"resources", "staging"})
        for (const auto& e : fs::recursive_directory_iterator(root() / folder))
            EXPECT_FALSE(e.is_symlink()) << e.path();
    auto asset = assetWithIdentifier(id_);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->hasAdjustments(), c.saved);
    if (c.saved) {
        EXPECT_EQ(readFile(asset->resource(AssetResourceType::fullSizePhoto)->filePath()), rendering);
    }
}

// A link is refused outright, while a regular file in a foreign editing area is taken as a copy
// and left in place.
INSTANTIATE_TEST_SUITE_P(Cases, ForeignRenderings,
                         ::testing::Values(ForeignRendering{"symbolicLink", true, false},
                                           ForeignRendering{"editingAreaElsewhere", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace photos::test
