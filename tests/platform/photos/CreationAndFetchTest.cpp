/*
 * Drives a photo library from outside: changes go in as blocks of requests, and the outcome is
 * read back through fetches, through the files under the library's root and, in places, through
 * the SQLite index itself. Waiting changes return an optional error, where empty means committed,
 * so ASSERT_FALSE around one demands success. Changes made with performChanges, and blocks put on
 * a queue, do nothing until drain() has run the queues. The tests share the fixture's library_ and
 * prompt_, and the helpers that touch the index close library_ and put a newly opened one in its
 * place. Asset objects are snapshots, so a test fetches again to see what a change did.
 */
#include "PhotosTestSupport.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace photos::test {
namespace {

namespace fs = std::filesystem;

// Common fixture for the suites here. Creation, Fetch, Favourites and Deletion are aliases of it,
// which lets the test names read by subject while the set-up stays in one place.
class Authorized : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to
        // report odd errors that only come from missing authorization.
        ASSERT_EQ(grant(), AuthorizationStatus::authorized);
    }

    // Runs one waiting change holding a single creation request that fill completes. The result is
    // the change's error, empty on success. Everything is captured by reference, which holds
    // because the call does not return before the change is over.
    std::optional<PhotosError> create(const std::function<void(AssetCreationRequest&)>& fill,
                                      std::string* identifier = nullptr) {
        return library_->performChangesAndWait([&](ChangeRequests& changes) {
            auto& request = changes.creationRequestForAsset();
            fill(request);
            // The identifier is known inside the block, before anything is committed. It is
            // therefore also written when the change is later refused, and having one does not
            // show that the asset exists.
            if (identifier) *identifier = request.localIdentifier();
        });
    }
};

using Creation = Authorized;

TEST_F(Creation, APhotoFromBytesIsFiledUnderTheLibrarysOwnNames) {
    // Stored as 64 by 48 with orientation 6, a quarter turn, so the asset must report the upright
    // size of 48 by 64. Unequal sides are needed, as a square would hide a missing swap.
    Bytes jpeg = makeJpeg(64, 48, 6);
    std::string id;
    ASSERT_FALSE(create([&](auto& r) { r.addResource(AssetResourceType::photo, jpeg); }, &id));

    auto asset = assetWithIdentifier(id);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->localIdentifier(), id);
    EXPECT_EQ(asset->mediaType(), AssetMediaType::image);
    EXPECT_EQ(asset->sourceType(), AssetSourceType::userLibrary);
    EXPECT_EQ(asset->pixelWidth(), 48); // orientation 6 applied
    EXPECT_EQ(asset->pixelHeight(), 64);
    EXPECT_FALSE(asset->isFavorite());
    EXPECT_FALSE(asset->hasAdjustments());
    ASSERT_EQ(asset->resources().size(), 1u);

    const AssetResource& photo = asset->resources()[0];
    EXPECT_EQ(photo.type(), AssetResourceType::photo);
    EXPECT_EQ(photo.uniformTypeIdentifier(), "public.jpeg");
    EXPECT_EQ(photo.assetLocalIdentifier(), id);
    EXPECT_EQ(readFile(photo.filePath()), jpeg);
    // Inside the library, named by the asset's identifier, read-only.
    EXPECT_EQ(photo.filePath().filename().string().rfind(id + "_photo_", 0), 0u) << photo.filePath();
    EXPECT_EQ(photo.filePath().extension(), ".jpg");
    // The first component of the path relative to the root is compared, so a file anywhere outside
    // the library would give ".." here and fail.
    EXPECT_EQ(fs::relative(photo.filePath(), root()).begin()->string(), "resources");
    struct stat st {};
    ASSERT_EQ(::stat(photo.filePath().c_str(), &st), 0);
    // 0222 is the write bit of owner, group and others together; with all three clear the mask
    // leaves 0.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // Nothing left behind on the way in.
    EXPECT_TRUE(filesBelow(root() / "staging").empty());
}

TEST_F(Creation, AFileIsCopiedAndItsNameIsNotUsed) {
    TemporaryFolder outside;
    // The name has a space, an upper-case extension and two distinctive words, so that any part of
    // it carried into the library's own path is caught by the searches below.
    fs::path source = outside.path() / "IMG_0001 holiday.HEIC";
    Bytes heic = makeHeic(96, 64);
    writeFile(source, heic);
    std::string id;
    ASSERT_FALSE(create([&](auto& r) { r.addResource(AssetResourceType::photo, source); }, &id));

    auto asset = assetWithIdentifier(id);
    ASSERT_TRUE(asset);
    const AssetResource& photo = asset->resources().at(0);
    EXPECT_EQ(photo.uniformTypeIdentifier(), "public.heic");
    EXPECT_EQ(asset->pixelWidth(), 96);
    EXPECT_EQ(asset->pixelHeight(), 64);
    EXPECT_EQ(readFile(photo.filePath()), heic);
    EXPECT_EQ(photo.filePath().string().find("holiday"), std::string::npos);
    EXPECT_EQ(photo.filePath().string().find("IMG_0001"), std::string::npos);
    EXPECT_TRUE(fs::exists(source)); // the caller's file stays
}

// A file written on the library's disk before its change (a RAW photo's DNG,
// as it is made) is named in place, not copied; one that no change takes,
// or whose change is refused, leaves nothing behind.
TEST_F(Creation, AnUnnamedFileIsNamedInPlaceAndNothingIsLeftOfOneNoChangeTakes) {
    // Makes an unnamed file and fills it through its descriptor. EXPECT is used because the ASSERT
    // macros return without a value and cannot stand in a lambda that returns one. A null file can
    // thus come back, and callers whose test depends on it assert it themselves.
    auto unnamed = [&](const Bytes& bytes) {
        std::shared_ptr<UnnamedFile> file = library_->makeUnnamedFile();
        EXPECT_TRUE(file) << "this disk has unnamed files";
        if (file) {
            EXPECT_EQ(::write(file->descriptor(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
        }
        return file;
    };
    // Taken before any unnamed file exists, so the later comparison covers the whole library
    // folder and not only staging.
    const auto before = filesBelow(root());
    {
        // Held but handed to no change. The inner scope ends the life of both files before the
        // folder is listed again, so what is checked is the state after their release.
        auto dropped = unnamed(makeJpeg(16, 16));
        // Twelve bytes of plain text, which match no image type, so the change fails only once the
        // content is looked at.
        auto refused = unnamed(Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
        ASSERT_TRUE(refused);
        auto error = create([&](auto& r) { r.addResource(AssetResourceType::photo, refused); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, PhotosError::Code::unsupportedType) << error->message;
    }
    EXPECT_EQ(filesBelow(root()), before);

    const Bytes jpeg = makeJpeg(64, 48);
    auto file = unnamed(jpeg);
    ASSERT_TRUE(file);
    // The inode is noted while the file has no name yet. A copy would get an inode of its own, so
    // finding the same number under the final path proves the file itself was given a name.
    struct stat written {};
    ASSERT_EQ(::fstat(file->descriptor(), &written), 0);
    std::string id;
    ASSERT_FALSE(create([&](auto& r) { r.addResource(AssetResourceType::photo, file); }, &id));
    // The test lets go of its own reference first, so the reading below goes through the path the
    // library gave the file.
    file.reset();
    auto asset = assetWithIdentifier(id);
    ASSERT_TRUE(asset);
    const AssetResource& photo = asset->resources().at(0);
    EXPECT_EQ(photo.uniformTypeIdentifier(), "public.jpeg");
    EXPECT_EQ(asset->pixelWidth(), 64);
    EXPECT_EQ(readFile(photo.filePath()), jpeg);
    struct stat filed {};
    ASSERT_EQ(::stat(photo.filePath().c_str(), &filed), 0);
    EXPECT_EQ(filed.st_ino, written.st_ino) << "named in place, not copied";
    EXPECT_EQ(filed.st_mode & 0222, 0u);
    EXPECT_TRUE(filesBelow(root() / "staging").empty());
}

// One photo to add and what the library must make of it. An empty given leaves the type to be
// recognised from the bytes; otherwise it is passed as the declared type. Width and height are the
// expected pixel size.
struct TypeCase {
    const char* name;
    Bytes bytes;
    std::optional<std::string> given;
    std::string expected;
    int width;
    int height;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, which would
// otherwise dump the struct's raw bytes.
void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << c.name;
}

class CreationTypes : public Authorized, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(CreationTypes, TheTypeIsGivenOrRecognisedFromTheBytes) {
    const auto& c = GetParam();
    std::string id;
    ASSERT_FALSE(create(
        [&](auto& r) {
            AssetResourceCreationOptions options;
            // Passed on as it is, so the cases with no given type still go through the options
            // argument, with the identifier left empty.
            options.uniformTypeIdentifier = c.given;
            r.addResource(AssetResourceType::photo, c.bytes, options);
        },
        &id));
    auto asset = assetWithIdentifier(id);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->resources().at(0).uniformTypeIdentifier(), c.expected);
    EXPECT_EQ(asset->pixelWidth(), c.width);
    EXPECT_EQ(asset->pixelHeight(), c.height);
}

// The DNG and the JPEG each appear with and without a given type and must end the same either way.
// The last argument turns a case's name into the test's name, so names must be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Types, CreationTypes,
    ::testing::Values(
        TypeCase{"jpeg", makeJpeg(30, 20), std::nullopt, "public.jpeg", 30, 20},
        TypeCase{"heic", makeHeic(64, 32), std::nullopt, "public.heic", 64, 32},
        TypeCase{"dngRecognised", makeDng(6000, 4000), std::nullopt, "com.adobe.raw-image", 6000, 4000},
        TypeCase{"rawGiven", makeDng(6000, 4000), std::string("com.adobe.raw-image"), "com.adobe.raw-image",
                 6000, 4000},
        TypeCase{"jpegGiven", makeJpeg(30, 20), std::string("public.jpeg"), "public.jpeg", 30, 20}),
    [](const auto& info) { return std::string(info.param.name); });

// A request that must be refused. fill completes the request under test, and code is the error the
// whole change must report.
struct BadCase {
    const char* name;
    std::function<void(AssetCreationRequest&)> fill;
    PhotosError::Code code;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

// Options that declare a type and leave the rest at their defaults. The identifier is a
// std::string, not a C string, so that one with a NUL inside arrives whole.
AssetResourceCreationOptions typed(std::string identifier) {
    AssetResourceCreationOptions options;
    options.uniformTypeIdentifier = std::move(identifier);
    return options;
}

class BadCreations : public Authorized, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadCreations, AreRefusedWholeWithAClearError) {
    const auto& c = GetParam();
    auto error = library_->performChangesAndWait([&](ChangeRequests& changes) {
        // A good request in the same change is not committed either.
        changes.creationRequestForAsset().addResource(AssetResourceType::photo, makeJpeg(8, 8));
        // The request under test comes second, after one that would succeed alone. Nothing of the
        // first may remain either, which is what the empty library and empty folders below
        // establish.
        c.fill(changes.creationRequestForAsset());
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, c.code) << error->message;
    EXPECT_FALSE(error->message.empty());
    // The bound matters for the case with a 100000-character type: a message that repeated the
    // identifier in full would go far past it. The NUL check below does the same for the type with
    // a NUL inside.
    EXPECT_LT(error->message.size(), 300u) << "one clear line";
    EXPECT_EQ(error->message.find('\0'), std::string::npos);
    EXPECT_EQ(userLibrary().count(), 0u);
    EXPECT_TRUE(filesBelow(root() / "resources").empty());
    EXPECT_TRUE(filesBelow(root() / "staging").empty());
}

// Most cases differ from an acceptable request in one respect, so that the expected code can be
// traced to that respect. Malformed requests give invalidRequest, content that does not fit gives
// unsupportedType, and a file that cannot be read gives fileError.
INSTANTIATE_TEST_SUITE_P(
    Requests, BadCreations,
    ::testing::Values(
        BadCase{"noResource", [](auto&) {}, PhotosError::Code::invalidRequest},
        BadCase{"unrecognisedBytes",
                [](auto& r) {
                    r.addResource(AssetResourceType::photo, Bytes{'n', 'o', 'p', 'e'});
                },
                PhotosError::Code::unsupportedType},
        BadCase{"emptyBytes", [](auto& r) { r.addResource(AssetResourceType::photo, Bytes{}); },
                PhotosError::Code::invalidRequest},
        BadCase{"missingFile",
                [](auto& r) { r.addResource(AssetResourceType::photo, fs::path("/nonexistent/photo.jpg")); },
                PhotosError::Code::fileError},
        BadCase{"twoPhotos",
                [](auto& r) {
                    // Both photos are good by themselves; it is the second resource of the same
                    // type that makes the request invalid.
                    r.addResource(AssetResourceType::photo, makeJpeg(8, 8));
                    r.addResource(AssetResourceType::photo, makeJpeg(8, 8));
                },
                PhotosError::Code::invalidRequest},
        BadCase{"fullSizeWithoutAdjustment",
                [](auto& r) {
                    r.addResource(AssetResourceType::photo, makeJpeg(8, 8));
                    // A rendering is only accepted together with the adjustment data it came from,
                    // so this pair is refused although both images are readable.
                    r.addResource(AssetResourceType::fullSizePhoto, makeJpeg(8, 8));
                },
                PhotosError::Code::invalidRequest},
        BadCase{"unreadableAdjustment",
                [](auto& r) {
                    r.addResource(AssetResourceType::photo, makeJpeg(8, 8));
                    r.addResource(AssetResourceType::fullSizePhoto, makeJpeg(8, 8));
                    // The photo and its rendering are in order here, which leaves the two bytes
                    // that do not decode as adjustment data as the reason for the refusal.
                    r.addResource(AssetResourceType::adjustmentData, Bytes{'x', 'y'});
                },
                PhotosError::Code::invalidRequest},
        BadCase{"movieAsPhoto", [](auto& r) { r.addResource(AssetResourceType::photo, makeMp4()); },
                PhotosError::Code::unsupportedType},
        // A given type identifier is held to the same bytes as a recognised one.
        BadCase{"typedJpegButNotJpeg",
                [](auto& r) {
                    // The declared type does not stand in for recognition: five bytes that are no
                    // JPEG are refused just as they would be without it.
                    r.addResource(AssetResourceType::photo, Bytes{1, 2, 3, 4, 5}, typed("public.jpeg"));
                },
                PhotosError::Code::unsupportedType},
        BadCase{"pngTypedJpeg",
                [](auto& r) { r.addResource(AssetResourceType::photo, makePng(8, 8), typed("public.jpeg")); },
                PhotosError::Code::unsupportedType},
        BadCase{
            "photoTypedMovie",
            [](auto& r) { r.addResource(AssetResourceType::photo, makeJpeg(8, 8), typed("public.mpeg-4")); },
            PhotosError::Code::unsupportedType},
        BadCase{"movieTypedPhoto",
                [](auto& r) {
                    r.addResource(AssetResourceType::video, makeMp4(), typed("public.jpeg"));
                    // The size is given so that the case rests on the declared type and not on a
                    // video lacking its dimensions.
                    r.setPixelSize(16, 16);
                },
                PhotosError::Code::unsupportedType},
        BadCase{"typeTooLong",
                [](auto& r) {
                    r.addResource(AssetResourceType::photo, makeJpeg(8, 8), typed(std::string(100000, 'j')));
                },
                PhotosError::Code::invalidRequest},
        BadCase{"typeWithNul",
                [](auto& r) {
                    // The length is spelled out because the literal holds a NUL: 11 characters of
                    // "public.jpeg", the NUL and the x make 13. Without it the string would end at
                    // the NUL and become a valid type, and the request would succeed.
                    r.addResource(AssetResourceType::photo, makeJpeg(8, 8),
                                  typed(std::string("public.jpeg\0x", 13)));
                },
                PhotosError::Code::invalidRequest}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Creation, AnEditedPhotoCanBeAddedWhole) {
    AdjustmentData adjustment{"com.example.editor", "2.0", {1, 2, 3}};
    std::string id;
    ASSERT_FALSE(create(
        [&](auto& r) {
            // The original is 64 wide and the rendering 32, so the width read back tells which of
            // the two the asset takes its size from.
            r.addResource(AssetResourceType::photo, makeHeic(64, 48));
            r.addResource(AssetResourceType::fullSizePhoto, makeJpeg(32, 24));
            r.addResource(AssetResourceType::adjustmentData, adjustment.encoded());
            r.setFavorite(true);
            r.setCreationDate(dateAt(12.5));
        },
        &id));
    auto asset = assetWithIdentifier(id);
    ASSERT_TRUE(asset);
    EXPECT_TRUE(asset->hasAdjustments());
    EXPECT_TRUE(asset->isFavorite());
    EXPECT_EQ(asset->creationDate(), dateAt(12.5));
    EXPECT_EQ(asset->pixelWidth(), 32); // the rendering is the current version
    ASSERT_NE(asset->resource(AssetResourceType::adjustmentData), nullptr);
    EXPECT_EQ(asset->resource(AssetResourceType::adjustmentData)->uniformTypeIdentifier(),
              "public.property-list");
    // Decoding the stored file and comparing the values checks the content in a full round trip,
    // without tying the test to the exact bytes of the encoding.
    EXPECT_EQ(
        AdjustmentData::decode(readFile(asset->resource(AssetResourceType::adjustmentData)->filePath())),
        adjustment);
}

TEST_F(Creation, AVideoTakesItsSizeFromTheRequest) {
    std::string id = addVideo(dateAt(1));
    auto asset = assetWithIdentifier(id);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->mediaType(), AssetMediaType::video);
    EXPECT_EQ(asset->pixelWidth(), 1920);
    EXPECT_EQ(asset->resources().at(0).uniformTypeIdentifier(), "public.mpeg-4");
}

TEST_F(Creation, SeveralAssetsInOneChangeCommitTogether) {
    std::vector<std::string> ids;
    ASSERT_FALSE(library_->performChangesAndWait([&](ChangeRequests& changes) {
        for (int i = 0; i < 3; ++i) {
            auto& r = changes.creationRequestForAsset();
            // The dates rise with i, so library order equals the order of the requests and ids can
            // be compared directly with the fetched list.
            r.addResource(AssetResourceType::photo, makeJpeg(8 + i, 8));
            r.setCreationDate(dateAt(i));
            ids.push_back(r.localIdentifier());
        }
    }));
    EXPECT_EQ(identifiers(userLibrary()), ids);
}

TEST_F(Creation, CompletionRunsOnTheLibraryQueueAfterTheObservers) {
    // Logs on which queue it is called. It shares the log with the completion, so the order of the
    // two entries shows which ran first.
    struct Observer : PhotoLibraryChangeObserver {
        std::vector<std::string>* log;
        dispatch::Queue* queue;
        void photoLibraryDidChange(std::shared_ptr<const PhotoLibraryChange>) override {
            log->push_back(queue->isCurrent() ? "observer on library queue" : "observer elsewhere");
        }
    } observer;
    std::vector<std::string> log;
    observer.log = &log;
    observer.queue = library_->queue().get();
    library_->registerChangeObserver(&observer);
    // Unlike performChangesAndWait this returns at once. The completion refers to locals of the
    // test, so drain() must run before they go out of scope.
    library_->performChanges(
        [](ChangeRequests& c) {
            c.creationRequestForAsset().addResource(AssetResourceType::photo, makeJpeg(8, 8));
        },
        [&](bool success, const std::optional<PhotosError>& error) {
            log.push_back(std::string(success && !error ? "success" : "failure") +
                          (library_->queue()->isCurrent() ? " on library queue" : " elsewhere"));
        });
    EXPECT_TRUE(log.empty()); // nothing runs before the queue does
    drain();
    EXPECT_EQ(log, (std::vector<std::string>{"observer on library queue", "success on library queue"}));
    // The observer is a local registered by its address, so it has to be taken out before the
    // function ends. The checks above are EXPECTs, which carry on after a failure and so still
    // reach this line.
    library_->unregisterChangeObserver(&observer);
}

TEST_F(Creation, AFailedChangeStillCompletesWithItsError) {
    std::optional<PhotosError> reported;
    // success starts out true, the opposite of what is expected, so a completion that never ran
    // cannot pass for a reported failure.
    bool completed = false, success = true;
    library_->performChanges(
        [](ChangeRequests& c) {
            c.creationRequestForAsset().addResource(AssetResourceType::photo, Bytes{1, 2, 3});
        },
        [&](bool ok, const std::optional<PhotosError>& error) {
            // Records two things at once: that the completion ran, and that it ran on the library
            // queue.
            completed = library_->queue()->isCurrent();
            success = ok;
            reported = error;
        });
    drain();
    EXPECT_TRUE(completed);
    EXPECT_FALSE(success);
    ASSERT_TRUE(reported);
    EXPECT_EQ(reported->code, PhotosError::Code::unsupportedType);
}

// A change with no completion to hear of it (the review's delete) failed
// without a word.
TEST_F(Creation, AFailedChangeThatNoOneWaitsForIsSaid) {
    // Capturing starts before the change is submitted and is read only after drain(), as the
    // message is written while the queue runs.
    testing::internal::CaptureStderr();
    library_->performChanges([](ChangeRequests& c) {
        c.creationRequestForAsset().addResource(AssetResourceType::photo, Bytes{1, 2, 3});
    });
    drain();
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("Photo library: a change was not made: "), std::string::npos) << console;
}

// ---- fetches ----

using Fetch = Authorized;

TEST_F(Fetch, TheUserLibraryIsInCreationOrderOldestFirstUnlessSortedNewestFirst) {
    // Added out of date order, so the result cannot come out right by following the order of
    // addition. Only c1 and c2 share a date, and for them the order of addition decides.
    std::string b = addPhoto(dateAt(20));
    std::string a = addPhoto(dateAt(10));
    std::string d = addPhoto(dateAt(40));
    std::string c1 = addPhoto(dateAt(30));
    std::string c2 = addPhoto(dateAt(30)); // same moment: order of addition

    EXPECT_EQ(identifiers(userLibrary()), (std::vector<std::string>{a, b, c1, c2, d}));
    FetchOptions newestFirst;
    // The argument is ascending, so false means newest first. The result is the exact reverse of
    // the default, ties included: c2 comes before c1.
    newestFirst.sortDescriptors = {SortDescriptor::creationDate(false)};
    auto result = userLibrary(newestFirst);
    EXPECT_EQ(identifiers(result), (std::vector<std::string>{d, c2, c1, b, a}));
    EXPECT_EQ(result.firstObject()->localIdentifier(), d);
    EXPECT_EQ(result.lastObject()->localIdentifier(), a);
    // Five assets occupy indexes 0 to 4; asking one past the end gives null rather than failing.
    EXPECT_EQ(result.objectAt(5), nullptr);
    EXPECT_EQ(result.objectAt(0)->creationDate(), dateAt(40));
}

TEST_F(Fetch, TheMediaTypePredicateAndSourceTypesSelect) {
    std::string p1 = addPhoto(dateAt(1));
    std::string v1 = addVideo(dateAt(2));
    std::string p2 = addPhoto(dateAt(3));
    addVideo(dateAt(4));
    std::string p3 = addPhoto(dateAt(5));

    FetchOptions images;
    images.predicate = Predicate::mediaTypeEquals(AssetMediaType::image);
    images.includeAssetSourceTypes = AssetSourceType::userLibrary | AssetSourceType::syncedFromComputer;
    // The source types are separate bits that combine with or. The sum of 5 here is 1 for the user
    // library and 4 for synced assets.
    EXPECT_EQ(static_cast<unsigned>(images.includeAssetSourceTypes), 5u);
    EXPECT_EQ(identifiers(userLibrary(images)), (std::vector<std::string>{p1, p2, p3}));

    FetchOptions videos;
    videos.predicate = Predicate::mediaTypeEquals(AssetMediaType::video);
    EXPECT_EQ(userLibrary(videos).count(), 2u);
    EXPECT_EQ(userLibrary(videos).firstObject()->localIdentifier(), v1);

    // Restricting the fetch to shared assets leaves nothing, while the fetch without options below
    // still finds all five, so it is the source filter that empties this result.
    FetchOptions shared;
    shared.includeAssetSourceTypes = AssetSourceType::cloudShared;
    EXPECT_EQ(userLibrary(shared).count(), 0u);
    EXPECT_EQ(userLibrary().count(), 5u);
}

// Whether a fetch tests every row depends on which kinds of asset the library
// holds; the results must not.
class FetchFilters : public Authorized {
protected:
    /// Runs SQL on the index with the library closed, then opens it again.
    void editIndex(const char* sql) {
        // Closed first so that the library holds no connection or cached state from before the
        // edit, and what it reports afterwards is read from the changed index.
        closeLibrary();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((root() / "library.sqlite").c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
        // The message is copied before SQLite's buffer is freed. sqlite3_free accepts null, so the
        // success case needs no branch.
        std::string message = error ? error : "";
        sqlite3_free(error);
        // Closed before rc is checked, because a failing ASSERT returns at once and would leave
        // the connection open.
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << message;
        library_ = openLibrary();
    }

    /// Every filtered fetch, newest first and oldest first, gives what
    /// filtering the whole library by hand gives.
    void expectFiltersSelect(const std::string& stage) {
        // The reference is the unfiltered fetch in its default order, oldest first. It is taken
        // anew on each call, since the stages in between change the library.
        std::vector<AssetPtr> all;
        auto whole = userLibrary();
        for (std::size_t i = 0; i < whole.count(); ++i)
            all.push_back(whole.objectAt(i));
        // Three choices of media (none, image, video), five source masks and two directions give
        // 30 fetches per stage. A mask of 0 stands for no restriction, and 7 has all three source
        // bits set.
        for (auto media : {std::optional<AssetMediaType>(), std::optional(AssetMediaType::image),
                           std::optional(AssetMediaType::video)})
            for (unsigned sources : {0u, 1u, 2u, 5u, 7u})
                for (bool ascending : {true, false}) {
                    FetchOptions options;
                    if (media) options.predicate = Predicate::mediaTypeEquals(*media);
                    options.includeAssetSourceTypes = static_cast<AssetSourceType>(sources);
                    options.sortDescriptors = {SortDescriptor::creationDate(ascending)};
                    // The same selection done by hand. With mask 5, an asset of source 2 gives 5 &
                    // 2 = 0 and is left out, while one of source 1 gives 1 and stays.
                    std::vector<std::string> expected;
                    for (const auto& asset : all)
                        if ((!media || asset->mediaType() == *media) &&
                            (sources == 0 || (static_cast<unsigned>(asset->sourceType()) & sources) != 0))
                            expected.push_back(asset->localIdentifier());
                    // Reversing the whole list also reverses assets of equal date, which is the
                    // order a newest-first fetch has to give for ties.
                    if (!ascending) std::reverse(expected.begin(), expected.end());
                    EXPECT_EQ(identifiers(userLibrary(options)), expected)
                        << stage << ": media " << (media ? static_cast<int>(*media) : -1) << ", sources "
                        << sources << (ascending ? ", oldest first" : ", newest first");
                }
    }
};

TEST_F(FetchFilters, SelectTheSameAsAssetsOfEachKindComeAndGo) {
    std::string p1 = addPhoto(dateAt(1));
    std::string p2 = addPhoto(dateAt(2));
    expectFiltersSelect("photos only");
    std::string v = addVideo(dateAt(3));
    expectFiltersSelect("with a video");
    ASSERT_FALSE(
        library_->performChangesAndWait([&](ChangeRequests& c) { c.deleteAsset(*assetWithIdentifier(v)); }));
    expectFiltersSelect("the video deleted");
    // No change request sets a source; another program's index might.
    editIndex(("UPDATE asset SET source_type = 2 WHERE identifier = '" + p2 + "'").c_str());
    expectFiltersSelect("a shared photo");
    editIndex(("UPDATE asset SET source_type = 1 WHERE identifier = '" + p2 + "'").c_str());
    expectFiltersSelect("the photo back in the user library");
    // The first video is already gone, so once both photos are deleted this one is the only asset
    // left, and the image filters must select nothing.
    addVideo(dateAt(4));
    ASSERT_FALSE(library_->performChangesAndWait([&](ChangeRequests& c) {
        c.deleteAsset(*assetWithIdentifier(p1));
        c.deleteAsset(*assetWithIdentifier(p2));
    }));
    expectFiltersSelect("a video only");
}

// A filling of the index from the files counts the kinds of asset once at
// its commit rather than at every row; the counts must come out as every
// change keeps them, and every change after it must keep them again.
TEST_F(FetchFilters, SelectTheSameAfterTheIndexIsFilledFromTheFiles) {
    addPhoto(dateAt(1));
    addPhoto(dateAt(2));
    // With the index file removed, opening the library has to build a new one from the files it
    // keeps. Closing comes first so that the old index is not removed under an open connection.
    auto fillFromTheFiles = [&] {
        closeLibrary();
        std::filesystem::remove(root() / "library.sqlite");
        library_ = openLibrary();
    };
    fillFromTheFiles();
    expectFiltersSelect("photos only, filled from the files");
    // An ordinary addition right after the filling shows that kinds are still tracked change by
    // change, before a second filling starts over with both kinds present.
    addVideo(dateAt(3));
    expectFiltersSelect("a video added after the filling");
    fillFromTheFiles();
    expectFiltersSelect("photos and a video, filled from the files");
}

// An index written by someone else named files outside the library (which
// the review then showed and shared) and dates past what a date holds (an
// overflow at every start).
TEST_F(FetchFilters, AnIndexLeadsNeitherOutOfTheLibraryNorPastTheEndOfTime) {
    // Each photo gets another way out of the library: p1 a relative path that climbs, p2 an
    // absolute one, and p3 a path that starts in resources but climbs two levels and ends beside
    // the root.
    const std::string p1 = addPhoto(dateAt(1)), p2 = addPhoto(dateAt(2)), p3 = addPhoto(dateAt(3));
    auto idOf = [](const std::string& identifier) {
        return "(SELECT id FROM asset WHERE identifier = '" + identifier + "')";
    };
    // The dates are the lowest and highest values of a signed 64-bit integer. p3 keeps its own
    // date and serves as the middle value when the order is checked.
    editIndex(("UPDATE resource SET path = '../outside.jpg' WHERE asset_id = " + idOf(p1) +
               "; UPDATE resource SET path = '/etc/passwd' WHERE asset_id = " + idOf(p2) +
               "; UPDATE resource SET path = 'resources/../../outside.heic' WHERE asset_id = " + idOf(p3) +
               "; UPDATE asset SET creation_date = -9223372036854775808 WHERE identifier = '" + p1 +
               "'; UPDATE asset SET creation_date = 9223372036854775807 WHERE identifier = '" + p2 + "'")
                  .c_str());
    // Started after editIndex has reopened the library, so what is caught comes from the fetch and
    // from loading the assets. The assets themselves must still be listed; only their resources
    // are withheld.
    testing::internal::CaptureStderr();
    const auto all = userLibrary();
    ASSERT_EQ(all.count(), 3u);
    for (std::size_t i = 0; i < all.count(); ++i)
        EXPECT_TRUE(all.objectAt(i)->resources().empty()) << all.objectAt(i)->localIdentifier();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("not inside the library"), std::string::npos) << said;
    // The dates are held at the ends of what a date holds, in their order.
    EXPECT_EQ(identifiers(all), (std::vector<std::string>{p1, p3, p2}));
    EXPECT_LT(assetWithIdentifier(p1)->creationDate(), dateAt(1));
    EXPECT_GT(assetWithIdentifier(p2)->creationDate(), dateAt(3));
}

TEST_F(FetchFilters, AnIndexOfTheFirstLayoutIsBroughtUpToDateAtTheOpening) {
    std::string p1 = addPhoto(dateAt(1));
    std::string p2 = addPhoto(dateAt(2));
    std::string v = addVideo(dateAt(3));
    // Imitates the older layout by dropping the kind table with its triggers and setting the
    // version back to 1. The reopening at the end of editIndex then does the upgrade. One photo is
    // made shared so that the rebuilt kinds are not all alike.
    editIndex(("UPDATE asset SET source_type = 2 WHERE identifier = '" + p2 +
               "'; DROP TABLE asset_kind; DROP TRIGGER asset_kind_insert; DROP TRIGGER asset_kind_delete; "
               "DROP TRIGGER asset_kind_update; PRAGMA user_version = 1")
                  .c_str());
    EXPECT_EQ(identifiers(userLibrary()), (std::vector<std::string>{p1, p2, v}));
    expectFiltersSelect("brought up to date");
    // Deleting the only video after the upgrade tests that later changes are tracked again, not
    // just that the upgrade counted correctly once.
    ASSERT_FALSE(
        library_->performChangesAndWait([&](ChangeRequests& c) { c.deleteAsset(*assetWithIdentifier(v)); }));
    expectFiltersSelect("the video deleted");
    closeLibrary();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root() / "library.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    // Read through a separate connection with the library closed. The version must be 2, which
    // shows that the upgrade was stored in the file.
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 2);
    // The statement has to be finalized before the connection, as sqlite3_close refuses to close
    // while one is outstanding.
    sqlite3_finalize(s);
    sqlite3_close(db);
}

TEST_F(Fetch, ByLocalIdentifierGivesTheKnownOnesInLibraryOrder) {
    std::string a = addPhoto(dateAt(1));
    std::string b = addPhoto(dateAt(2));
    // Asked for out of order, with one unknown and b twice. Unknown identifiers are dropped,
    // duplicates give one entry, and the result follows library order, not the order of asking.
    auto result = library_->fetchAssets(std::vector<std::string>{b, "unknown", a, b});
    EXPECT_EQ(identifiers(result), (std::vector<std::string>{a, b}));
    EXPECT_TRUE(library_->fetchAssets(std::vector<std::string>{"unknown"}).empty());
}

TEST_F(Fetch, OnlyTheUserLibraryCollectionExists) {
    auto all = library_->fetchAssetCollections(AssetCollectionType::smartAlbum, AssetCollectionSubtype::any);
    ASSERT_EQ(all.count(), 1u);
    EXPECT_EQ(all.firstObject()->assetCollectionSubtype(), AssetCollectionSubtype::smartAlbumUserLibrary);
    EXPECT_TRUE(
        library_->fetchAssetCollections(AssetCollectionType::album, AssetCollectionSubtype::any).empty());
    addPhoto();
    // A collection built by hand that the library does not know. A photo is added beforehand so
    // that the empty result cannot be put down to an empty library.
    AssetCollection other("elsewhere", AssetCollectionType::album, AssetCollectionSubtype::any);
    EXPECT_TRUE(library_->fetchAssets(other).empty());
}

TEST_F(Fetch, AResultDoesNotChangeWhenTheLibraryDoes) {
    std::string a = addPhoto(dateAt(1));
    auto before = userLibrary();
    // Loaded before the change on purpose: the result goes on giving the object as it was then,
    // while a new fetch sees the favourite.
    auto first = before.firstObject();
    ASSERT_TRUE(first);
    addPhoto(dateAt(2));
    ASSERT_FALSE(library_->performChangesAndWait(
        [&](ChangeRequests& c) { c.changeRequestForAsset(*first).setFavorite(true); }));
    EXPECT_EQ(before.count(), 1u);
    EXPECT_FALSE(before.firstObject()->isFavorite()); // the object as loaded
    EXPECT_EQ(userLibrary().count(), 2u);
    EXPECT_TRUE(assetWithIdentifier(a)->isFavorite());
}

TEST_F(Fetch, AnAssetDeletedBeforeItsObjectWasLoadedGivesNull) {
    addPhoto(dateAt(1));
    std::string b = addPhoto(dateAt(2));
    // No object is asked of this result until after the deletion. It keeps its two entries, so the
    // count stays 2, but b can no longer be loaded and its place gives null.
    auto result = userLibrary();
    ASSERT_FALSE(
        library_->performChangesAndWait([&](ChangeRequests& c) { c.deleteAsset(*assetWithIdentifier(b)); }));
    EXPECT_EQ(result.count(), 2u);
    EXPECT_TRUE(result.objectAt(0));
    EXPECT_FALSE(result.objectAt(1));
}

TEST_F(Fetch, ResultsAreKeptAcrossAReopen) {
    std::string a = addPhoto(dateAt(1));
    reopen();
    auto asset = assetWithIdentifier(a);
    ASSERT_TRUE(asset);
    // Both the index and the files have to survive the reopening: the date comes from the asset,
    // and the path it names must still lead to a file.
    EXPECT_EQ(asset->creationDate(), dateAt(1));
    EXPECT_TRUE(fs::exists(asset->resources().at(0).filePath()));
}

// ---- favourites and deletion ----

using Favourites = Authorized;

TEST_F(Favourites, ToggleAndReadBack) {
    std::string id = addPhoto();
    auto asset = assetWithIdentifier(id);
    for (bool value : {true, false, true}) {
        ASSERT_FALSE(library_->performChangesAndWait(
            [&](ChangeRequests& c) { c.changeRequestForAsset(*asset).setFavorite(!asset->isFavorite()); }));
        // Fetched again each time because asset is a snapshot. With the first object kept,
        // isFavorite() would stay false and every round would set true, so the second round, which
        // expects false, would fail.
        asset = assetWithIdentifier(id);
        EXPECT_EQ(asset->isFavorite(), value);
    }
}

TEST_F(Favourites, AChangeToAnAssetThatIsGoneFails) {
    std::string id = addPhoto();
    auto asset = assetWithIdentifier(id);
    // The object outlives the asset it describes, so a request can still be made from it; the
    // change then finds nothing to apply to and reports assetNotFound.
    ASSERT_FALSE(library_->performChangesAndWait([&](ChangeRequests& c) { c.deleteAsset(*asset); }));
    auto error = library_->performChangesAndWait(
        [&](ChangeRequests& c) { c.changeRequestForAsset(*asset).setFavorite(true); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, PhotosError::Code::assetNotFound);
}

using Deletion = Authorized;

TEST_F(Deletion, ConfirmedDeletesTheAssetsAndTheirFiles) {
    std::string a = addPhoto(dateAt(1));
    std::string b = addPhoto(dateAt(2));
    std::string keep = addPhoto(dateAt(3));
    auto assetA = assetWithIdentifier(a);
    // The path is noted while the file is there, as the asset cannot be fetched for it once it is
    // deleted.
    fs::path fileA = assetA->resources().at(0).filePath();

    ASSERT_FALSE(library_->performChangesAndWait([&](ChangeRequests& c) {
        // Two assets in one change lead to one question naming a count of 2, not to a question for
        // each.
        c.deleteAssets({assetA, assetWithIdentifier(b)});
    }));
    EXPECT_EQ(prompt_->deletionQuestions(), 1);
    EXPECT_EQ(prompt_->lastDeletionCount(), 2u);
    EXPECT_EQ(identifiers(userLibrary()), (std::vector<std::string>{keep}));
    EXPECT_FALSE(fs::exists(fileA));
    EXPECT_EQ(filesBelow(root() / "resources").size(), 1u);
}

TEST_F(Deletion, DeclinedLeavesEverythingAsItWas) {
    std::string a = addPhoto();
    prompt_->setDeletionAnswer(false);
    auto files = filesBelow(root() / "resources");
    auto error = library_->performChangesAndWait([&](ChangeRequests& c) {
        c.deleteAsset(*assetWithIdentifier(a));
        // The creation is put in the same change to show that declining cancels all of it: neither
        // the new asset nor a file of it may remain.
        c.creationRequestForAsset().addResource(AssetResourceType::photo, makeJpeg(8, 8));
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, PhotosError::Code::userCancelled);
    EXPECT_EQ(identifiers(userLibrary()), (std::vector<std::string>{a}));
    EXPECT_EQ(filesBelow(root() / "resources"), files);
}

TEST_F(Deletion, WithNoOneToAskNothingIsDeleted) {
    std::string a = addPhoto();
    // An empty weak pointer takes the prompt away. Having no one to ask counts as a refusal, not
    // as consent, and gives the same error as a declined question.
    library_->setPrompt(std::weak_ptr<PhotoLibraryPrompt>());
    auto error =
        library_->performChangesAndWait([&](ChangeRequests& c) { c.deleteAsset(*assetWithIdentifier(a)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, PhotosError::Code::userCancelled);
    EXPECT_EQ(userLibrary().count(), 1u);
}

TEST_F(Deletion, ChangingAndDeletingOneAssetInOneChangeIsRefused) {
    auto asset = assetWithIdentifier(addPhoto());
    auto error = library_->performChangesAndWait([&](ChangeRequests& c) {
        c.changeRequestForAsset(*asset).setFavorite(true);
        c.deleteAsset(*asset);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, PhotosError::Code::invalidRequest);
    // The contradiction is found before the prompt is reached, so the user is not asked about a
    // change that could not be made anyway.
    EXPECT_EQ(prompt_->deletionQuestions(), 0);
}

// ---- queues ----

TEST_F(Creation, WaitingIsRefusedOnTheMainQueueAndOnTheLibraryQueue) {
    // Both stay empty unless the queued blocks run, so the ASSERT_TRUE checks after drain() cover
    // the running as well as the refusal. Waiting on the queue that has to do the work would never
    // end.
    std::optional<PhotosError> onMain, onLibrary;
    bool ranBlock = false;
    dispatch::mainQueue()->async(
        [&] { onMain = library_->performChangesAndWait([&](ChangeRequests&) { ranBlock = true; }); });
    library_->queue()->async(
        [&] { onLibrary = library_->performChangesAndWait([&](ChangeRequests&) { ranBlock = true; }); });
    drain();
    ASSERT_TRUE(onMain);
    EXPECT_EQ(onMain->code, PhotosError::Code::calledOnMainQueue);
    ASSERT_TRUE(onLibrary);
    EXPECT_EQ(onLibrary->code, PhotosError::Code::calledOnLibraryQueue);
    // The refusal comes before the change block is called, on both queues, so a refused caller has
    // had none of its block's effects.
    EXPECT_FALSE(ranBlock);

    // Starts out holding an error, so finding it empty proves that the call ran and succeeded. It
    // also shows that a change without any requests is a success.
    std::optional<PhotosError> onGlobal = PhotosError{};
    dispatch::globalQueue()->async(
        [&] { onGlobal = library_->performChangesAndWait([](ChangeRequests&) {}); });
    drain();
    EXPECT_FALSE(onGlobal);
}

} // namespace
} // namespace photos::test
