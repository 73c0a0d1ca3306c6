/*
 * Checks that the index lists a library change reports for an earlier fetch result turn that
 * result into what a new fetch gives. A recorder registered in SetUp collects the changes; a test
 * fetches a result, performs a change, then hands the old result to changeDetails and compares the
 * removed, inserted and changed indexes. expectConsistent also replays the indexes over the old
 * identifiers through applyDetails, so the lists are checked by their effect as well as by value.
 * The result has to be fetched before the change, since one that already holds it gets no details.
 */
#include "PhotosTestSupport.h"

#include <map>
#include <random>

namespace photos::test {
namespace {

using Indexes = std::vector<std::size_t>;

// Keeps shared ownership of each change, so a test can ask it for details long after the observer
// call has returned.
class Recorder : public PhotoLibraryChangeObserver {
public:
    void photoLibraryDidChange(std::shared_ptr<const PhotoLibraryChange> change) override {
        changes.push_back(std::move(change));
    }
    std::vector<std::shared_ptr<const PhotoLibraryChange>> changes;
};

/// What a collection view's batch update makes of the old items: removals
/// and move sources leave, insertions and move targets take their places in
/// the new order, everything else keeps its relative order.
std::vector<std::string> applyDetails(const std::vector<std::string>& before,
                                      const FetchResultChangeDetails& d) {
    // Removed and move-source indexes count in the old order. Marking them first and dropping them
    // in one pass keeps them valid; erasing one by one would shift those that follow.
    std::vector<bool> leaves(before.size());
    for (auto r : d.removedIndexes())
        leaves.at(r) = true;
    for (const auto& m : d.moves())
        leaves.at(m.fromIndex) = true;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (!leaves[i]) kept.push_back(before[i]);
    // Kept items, insertions and move targets together make up the new list. For five photos with
    // 0 and 4 removed and one inserted, that is 3 + 1 + 0 = 4.
    std::size_t count = kept.size() + d.insertedIndexes().size() + d.moves().size();
    // An empty slot stands for a kept item still to be placed. An index at or beyond count makes
    // at() throw, which fails the test instead of writing outside the vector.
    std::vector<std::optional<std::string>> after(count);
    for (auto i : d.insertedIndexes()) {
        // Inserted indexes count in the new order, so the identifier is read from the result after
        // the change. A null asset becomes a text that matches no identifier, and the comparison
        // fails without a null access.
        auto asset = d.fetchResultAfterChanges().objectAt(i);
        after.at(i) = asset ? asset->localIdentifier() : "<gone>";
    }
    for (const auto& m : d.moves())
        after.at(m.toIndex) = before[m.fromIndex];
    // Kept items fill the empty slots from left to right, which preserves their relative order.
    // With distinct target indexes there are exactly kept.size() empty slots; a repeated index
    // leaves one more, and kept.at throws.
    std::size_t next = 0;
    std::vector<std::string> out;
    for (auto& slot : after) {
        if (!slot) slot = kept.at(next++);
        out.push_back(*slot);
    }
    EXPECT_EQ(next, kept.size());
    return out;
}

class ChangeDetails : public LibraryTest {
public:
    AssetPtr asset(const std::string& name) { return assetWithIdentifier(named_.at(name)); }

    // The times may come in any order, because the result sorts by creation date. Each request
    // becomes an asset of its own, yet all of them belong to the one change that c collects.
    void addPhotosAt(ChangeRequests& c, std::initializer_list<int> times) {
        for (int t : times) {
            auto& r = c.creationRequestForAsset();
            r.addResource(AssetResourceType::photo, makeJpeg(8, 8));
            r.setCreationDate(dateAt(t));
        }
    }

protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(grant(), AuthorizationStatus::authorized);
        for (int t : {10, 20, 30, 40, 50})
            named_["p" + std::to_string(t)] = addPhoto(dateAt(t));
        // Added last but dated between p30 and p40, so it sits at index 3 of the default order.
        named_["v35"] = addVideo(dateAt(35));
        library_->registerChangeObserver(&recorder_);
    }
    // The library was given the recorder's address, so the registration is withdrawn before the
    // base class tears down and the member is destroyed.
    void TearDown() override {
        library_->unregisterChangeObserver(&recorder_);
        LibraryTest::TearDown();
    }

    /// Checks the details against a fresh fetch and against replaying them.
    void expectConsistent(const FetchResult<Asset>& before, const FetchResultChangeDetails& d,
                          const FetchOptions& options) {
        // The options must be those that before was fetched with; another filter or order would
        // make the comparison meaningless.
        auto fresh = identifiers(userLibrary(options));
        EXPECT_EQ(identifiers(d.fetchResultAfterChanges()), fresh);
        EXPECT_EQ(identifiers(d.fetchResultBeforeChanges()), identifiers(before));
        // Without incremental changes the index lists do not describe the way from old to new, so
        // there is nothing to replay.
        if (d.hasIncrementalChanges()) {
            EXPECT_EQ(applyDetails(identifiers(before), d), fresh);
        }
    }

    std::map<std::string, std::string> named_;
    Recorder recorder_;
};

// Removed indexes count in the result before the change, inserted and changed ones in the result
// after it.
struct Expected {
    Indexes removed, inserted, changed;
};

struct DetailsCase {
    const char* name;
    // Runs inside the change block and takes the fixture as an argument, because the cases are
    // built when the tests are registered, before there is a library or an asset to name.
    std::function<void(ChangeDetails&, ChangeRequests&)> change;
    bool imagesOnly;
    std::optional<Expected> oldestFirst; // nothing: the change does not touch the result
    std::optional<Expected> newestFirst;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name where it would
// otherwise dump the struct's bytes.
void PrintTo(const DetailsCase& c, std::ostream* os) {
    *os << c.name;
}

class DetailsCases : public ChangeDetails,
                     public ::testing::WithParamInterface<std::tuple<DetailsCase, bool /*newest first*/>> {};

TEST_P(DetailsCases, IndexesFollowTheResultsOwnOrder) {
    const auto& [c, newestFirst] = GetParam();
    FetchOptions options;
    if (c.imagesOnly) options.predicate = Predicate::mediaTypeEquals(AssetMediaType::image);
    // Without a sort descriptor the default order applies, oldest first.
    if (newestFirst) options.sortDescriptors = {SortDescriptor::creationDate(false)};
    auto before = userLibrary(options);

    ASSERT_FALSE(library_->performChangesAndWait([&](ChangeRequests& r) { c.change(*this, r); }));
    ASSERT_EQ(recorder_.changes.size(), 1u); // one change, one call, however many assets
    auto details = recorder_.changes[0]->changeDetails(before);
    const auto& expected = newestFirst ? c.newestFirst : c.oldestFirst;
    // This has to stop the test on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(details.has_value(), expected.has_value());
    if (!details) return;
    EXPECT_TRUE(details->hasIncrementalChanges());
    EXPECT_EQ(details->removedIndexes(), expected->removed);
    EXPECT_EQ(details->insertedIndexes(), expected->inserted);
    EXPECT_EQ(details->changedIndexes(), expected->changed);
    // No case alters a creation date of an existing asset, so none can change its place relative
    // to the others.
    EXPECT_FALSE(details->hasMoves());
    expectConsistent(before, *details, options);
}

std::vector<DetailsCase> detailsCases() {
    using R = ChangeRequests;
    return {
        // Images, oldest first: p10 p20 p30 p40 p50.
        {"insertNewest", [](auto& t, R& r) { t.addPhotosAt(r, {60}); }, true, Expected{{}, {5}, {}},
         Expected{{}, {0}, {}}},
        {"insertSeveral",
         [](auto& t, R& r) {
             // Gives p5 p10 p15 p20 p30 p40 p45 p50: the new ones are at 0, 2 and 6, or at 1, 5
             // and 7 counted from the newest.
             t.addPhotosAt(r, {15, 45, 5});
         },
         true, Expected{{}, {0, 2, 6}, {}}, Expected{{}, {1, 5, 7}, {}}},
        {"deleteOne", [](auto& t, R& r) { r.deleteAsset(*t.asset("p20")); }, true, Expected{{1}, {}, {}},
         Expected{{3}, {}, {}}},
        {"deleteTwoAndInsert",
         [](auto& t, R& r) {
             // Both ends leave, so the removed indexes read the same in either order. p25 lands at
             // 1 in p20 p25 p30 p40 and at 2 in the reverse.
             r.deleteAssets({t.asset("p10"), t.asset("p50")});
             t.addPhotosAt(r, {25});
         },
         true, Expected{{0, 4}, {1}, {}}, Expected{{0, 4}, {2}, {}}},
        {"favourite", [](auto& t, R& r) { r.changeRequestForAsset(*t.asset("p40")).setFavorite(true); }, true,
         Expected{{}, {}, {3}}, Expected{{}, {}, {1}}},
        {"favouriteAndInsertBefore",
         [](auto& t, R& r) {
             // p40 was at 3, but p1 comes in before it, so its changed index is 4. Newest first,
             // p1 goes to the end and p40 stays at 1.
             r.changeRequestForAsset(*t.asset("p40")).setFavorite(true);
             t.addPhotosAt(r, {1});
         },
         true, Expected{{}, {0}, {4}}, Expected{{}, {5}, {1}}},
        // A video does not touch an images-only result...
        {"videoForImages",
         [](auto&, R& r) {
             auto& c = r.creationRequestForAsset();
             c.addResource(AssetResourceType::video, makeMp4());
             c.setCreationDate(dateAt(36));
         },
         true, std::nullopt, std::nullopt},
        {"deleteVideoForImages", [](auto& t, R& r) { r.deleteAsset(*t.asset("v35")); }, true, std::nullopt,
         std::nullopt},
        // ...but does one of everything: p10 p20 p30 v35 p40 p50.
        {"videoForAll",
         [](auto&, R& r) {
             // Dated just after v35, so it takes index 4 of seven, or 2 from the newest, behind
             // p50 and p40.
             auto& c = r.creationRequestForAsset();
             c.addResource(AssetResourceType::video, makeMp4());
             c.setCreationDate(dateAt(36));
         },
         false, Expected{{}, {4}, {}}, Expected{{}, {2}, {}}},
        {"deleteVideoForAll", [](auto& t, R& r) { r.deleteAsset(*t.asset("v35")); }, false,
         Expected{{3}, {}, {}}, Expected{{2}, {}, {}}},
    };
}

INSTANTIATE_TEST_SUITE_P(Changes, DetailsCases,
                         ::testing::Combine(::testing::ValuesIn(detailsCases()), ::testing::Bool()),
                         [](const auto& info) {
                             // The suffix keeps the two runs of a case apart: GoogleTest requires
                             // parameter names to be unique.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "NewestFirst" : "OldestFirst");
                         });

TEST_F(ChangeDetails, AResultThatAlreadyHasTheChangeGetsNone) {
    ASSERT_FALSE(library_->performChangesAndWait([&](ChangeRequests& r) { addPhotosAt(r, {60}); }));
    auto after = userLibrary();
    ASSERT_EQ(recorder_.changes.size(), 1u);
    EXPECT_FALSE(recorder_.changes[0]->changeDetails(after));
    EXPECT_FALSE(recorder_.changes[0]->changeDetails(FetchResult<Asset>())); // not a library result
}

// The result is two changes old and only the second change is asked, yet the details cover both.
// Index 0 is in two lists because p10 held it before and p5 holds it after; p30 is at 2 both
// times.
TEST_F(ChangeDetails, AResultThatMissedChangesIsBroughtForwardThroughThem) {
    auto before = userLibrary();
    ASSERT_FALSE(library_->performChangesAndWait([&](ChangeRequests& r) { addPhotosAt(r, {60, 5}); }));
    ASSERT_FALSE(library_->performChangesAndWait([&](ChangeRequests& r) {
        r.deleteAsset(*asset("p10"));
        r.changeRequestForAsset(*asset("p30")).setFavorite(true);
    }));
    ASSERT_EQ(recorder_.changes.size(), 2u);
    // p10 p20 p30 v35 p40 p50  ->  p5 p20 p30 v35 p40 p50 p60
    auto details = recorder_.changes[1]->changeDetails(before);
    ASSERT_TRUE(details);
    EXPECT_TRUE(details->hasIncrementalChanges());
    EXPECT_EQ(details->removedIndexes(), (Indexes{0}));
    EXPECT_EQ(details->insertedIndexes(), (Indexes{0, 6}));
    EXPECT_EQ(details->changedIndexes(), (Indexes{2}));
    expectConsistent(before, *details, {});
}

TEST_F(ChangeDetails, PastTheKeptRecordsTheResultIsRefetchedWhole) {
    auto before = userLibrary();
    auto p10 = asset("p10");
    // The flag flips each time, starting with true, so each round really alters the asset. After
    // this many changes the records no longer reach back to the old result, and the details come
    // without indexes.
    for (int i = 0; i < 513; ++i)
        ASSERT_FALSE(library_->performChangesAndWait(
            [&](ChangeRequests& r) { r.changeRequestForAsset(*p10).setFavorite(i % 2 == 0); }));
    auto details = recorder_.changes.back()->changeDetails(before);
    ASSERT_TRUE(details);
    EXPECT_FALSE(details->hasIncrementalChanges());
    EXPECT_TRUE(details->changedIndexes().empty());
    EXPECT_EQ(identifiers(details->fetchResultAfterChanges()), identifiers(userLibrary()));
}

TEST_F(ChangeDetails, FollowingEveryChangeKeepsAResultEqualToAFreshFetch) {
    // What a screen does: replace its result with each change's "after",
    // whether or not every change touched it.
    for (bool newestFirst : {false, true}) {
        FetchOptions options;
        options.predicate = Predicate::mediaTypeEquals(AssetMediaType::image);
        if (newestFirst) options.sortDescriptors = {SortDescriptor::creationDate(false)};
        auto current = userLibrary(options);
        // Fixed seeds make a failing round repeat, with a different sequence for each order.
        std::mt19937 random(newestFirst ? 7 : 3);
        for (int round = 0; round < 30; ++round) {
            auto all = identifiers(userLibrary());
            // Cleared each round so that the size checked below counts this round's change alone.
            recorder_.changes.clear();
            ASSERT_FALSE(library_->performChangesAndWait([&](ChangeRequests& r) {
                int inserts = static_cast<int>(random() % 3);
                for (int i = 0; i < inserts; ++i) {
                    auto& c = r.creationRequestForAsset();
                    bool video = random() % 3 == 0;
                    c.addResource(video ? AssetResourceType::video : AssetResourceType::photo,
                                  video ? makeMp4() : makeJpeg(8, 8));
                    // Dates have one decimal from 0.0 to 99.9, so two assets can share one; the
                    // followed result and the fresh fetch must then agree on the order of ties
                    // too.
                    c.setCreationDate(dateAt(static_cast<double>(random() % 1000) / 10.0));
                }
                if (!all.empty() && random() % 2 == 0)
                    r.deleteAsset(*assetWithIdentifier(all[random() % all.size()]));
                if (all.size() > 1 && random() % 2 == 0) {
                    auto a = assetWithIdentifier(all[random() % all.size()]);
                    // The asset picked may be the one this block has just deleted, so the
                    // deletions gathered so far are searched and such an asset is left unchanged.
                    const auto& gone = r.deletions();
                    if (std::find(gone.begin(), gone.end(), a->localIdentifier()) == gone.end())
                        r.changeRequestForAsset(*a).setFavorite(!a->isFavorite());
                }
            }));
            // Some rounds leave the images alone; apply only every third
            // round's details, so the others are caught up on the way.
            if (round % 3 != 2 || recorder_.changes.empty()) continue; // an empty change tells no one
            ASSERT_EQ(recorder_.changes.size(), 1u);
            auto before = identifiers(current);
            // No details means nothing since current touched the images. It then stays as it is
            // and must still equal a fresh fetch.
            if (auto d = recorder_.changes[0]->changeDetails(current)) {
                EXPECT_TRUE(d->hasIncrementalChanges());
                EXPECT_EQ(applyDetails(before, *d), identifiers(d->fetchResultAfterChanges()));
                current = d->fetchResultAfterChanges();
            }
            EXPECT_EQ(identifiers(current), identifiers(userLibrary(options))) << "round " << round;
        }
    }
}

// Removing an observer from inside its own call must neither bring it a second call nor make
// another observer miss a change: two photos are added, once counts 1 and recorder_ gets 2.
TEST_F(ChangeDetails, ObserversMayUnregisterWhileBeingCalled) {
    struct Once : PhotoLibraryChangeObserver {
        PhotoLibrary* library = nullptr;
        int calls = 0;
        void photoLibraryDidChange(std::shared_ptr<const PhotoLibraryChange>) override {
            ++calls;
            library->unregisterChangeObserver(this);
        }
    } once;
    once.library = library_.get();
    library_->registerChangeObserver(&once);
    addPhoto();
    addPhoto();
    EXPECT_EQ(once.calls, 1);
    EXPECT_EQ(recorder_.changes.size(), 2u);
}

} // namespace
} // namespace photos::test
