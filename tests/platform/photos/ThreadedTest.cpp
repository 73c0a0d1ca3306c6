// The library under the program's threaded scheduler: changes from several
// threads at once, observers on the library's queue, waiting calls refused
// where they would block.

#include "PhotosTestSupport.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace photos::test {
namespace {

// Every test here gets a library that is open and authorised in its own folder, with its work
// running on real threads, so results have to be waited for.
class Threaded : public ::testing::Test {
protected:
    void SetUp() override {
        // The scheduler goes in before the library opens, so the library's work starts under it;
        // the one it replaces is kept for tear-down.
        previous_ = dispatch::Scheduler::install(std::make_shared<dispatch::ThreadedScheduler>(4));
        prompt_ = std::make_shared<SettablePhotoLibraryPrompt>();
        PhotoLibrary::Options options;
        options.rootPath = folder_.path();
        options.prompt = prompt_;
        library_ = PhotoLibrary::open(options);
        ASSERT_TRUE(library_);
        std::promise<AuthorizationStatus> answer;
        library_->requestAuthorization([&](AuthorizationStatus s) { answer.set_value(s); });
        // Blocking here until the callback has run keeps the captured promise alive for it, and no
        // test body starts before access is granted.
        ASSERT_EQ(answer.get_future().get(), AuthorizationStatus::authorized);
    }
    void TearDown() override {
        library_->queue()->sync([] {}); // let queued work finish
        // The library is let go while the threaded scheduler is still installed; only then does
        // the earlier one come back.
        library_.reset();
        dispatch::Scheduler::install(previous_);
    }

    // Declared first and so destroyed last, after the members that use the folder.
    TemporaryFolder folder_;
    std::shared_ptr<dispatch::Scheduler> previous_;
    std::shared_ptr<SettablePhotoLibraryPrompt> prompt_;
    std::shared_ptr<PhotoLibrary> library_;
};

// Follows the library: each change's details applied to the result it holds.
class Follower : public PhotoLibraryChangeObserver {
public:
    // Take the starting result before registering: details are worked out against the held result,
    // so it has to be the state before the first observed change.
    Follower(PhotoLibrary& library, FetchResult<Asset> start)
        : library_(library), current_(std::move(start)) {}
    void photoLibraryDidChange(std::shared_ptr<const PhotoLibraryChange> change) override {
        std::lock_guard lock(mutex_);
        onQueue_ = onQueue_ && library_.queue()->isCurrent();
        ++calls_;
        // The new result becomes the base for the next change, so one skipped or misordered call
        // would leave it wrong from then on. Without details the held result stays as it is.
        if (auto d = change->changeDetails(current_)) {
            incremental_ = incremental_ && d->hasIncrementalChanges();
            current_ = d->fetchResultAfterChanges();
        }
    }
    // Hands out a copy made under the lock, since a notification may replace the result on another
    // thread.
    FetchResult<Asset> current() {
        std::lock_guard lock(mutex_);
        return current_;
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool allOnQueue() { return onQueue_; }
    bool allIncremental() { return incremental_; }

private:
    PhotoLibrary& library_;
    std::mutex mutex_;
    FetchResult<Asset> current_;
    int calls_ = 0;
    bool onQueue_ = true;
    bool incremental_ = true;
};

// Fetches afresh on each call, so the result shows the library at that moment. The album has to
// exist, as the first object is used unchecked.
FetchResult<Asset> userLibraryOf(PhotoLibrary& library) {
    auto collections = library.fetchAssetCollections(AssetCollectionType::smartAlbum,
                                                     AssetCollectionSubtype::smartAlbumUserLibrary);
    return library.fetchAssets(*collections.firstObject());
}

TEST_F(Threaded, ChangesFromManyThreadsAreSerialisedAndObservedInOrder) {
    Follower follower(*library_, userLibraryOf(*library_));
    library_->registerChangeObserver(&follower);

    constexpr int threads = 4, perThread = 6;
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    std::atomic<int> readers{0};
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop goes on changing it; the rest is
        // by reference and outlives the workers, which are joined below.
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                auto error = library_->performChangesAndWait([&](ChangeRequests& c) {
                    auto& r = c.creationRequestForAsset();
                    r.addResource(AssetResourceType::photo,
                                  makeJpeg(8, 8, std::nullopt, static_cast<std::uint8_t>(t)));
                    // The 24 numbers from 0 to 23 fall on only 7 date arguments, so new assets
                    // land between older ones and share dates: thread 0's first and thread 3's
                    // second (7 % 7) both use 0.
                    r.setCreationDate(dateAt((i * threads + t) % 7));
                });
                // Failures are counted and checked after the join, since a fatal assertion in a
                // worker would only leave the lambda.
                if (error) ++failures;
                // Reads go on beside the writes.
                auto all = userLibraryOf(*library_);
                // This thread's own change is complete by now, so the album can't be empty,
                // whatever the other threads are doing.
                if (all.count() > 0 && all.lastObject()) ++readers;
            }
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(readers, threads * perThread);
    // Notifications may still be queued when the last writer returns; unregistering before they
    // have run would lose calls and make the count fall short.
    library_->queue()->sync([] {});
    library_->unregisterChangeObserver(&follower);

    // One call for each of the 4 * 6 = 24 changes: none are merged or dropped.
    EXPECT_EQ(follower.calls(), threads * perThread);
    EXPECT_TRUE(follower.allOnQueue());
    EXPECT_TRUE(follower.allIncremental());
    auto fresh = userLibraryOf(*library_);
    auto followed = follower.current();
    // Equal counts are required before the loop, which uses one index for both results. Comparing
    // identifiers by position checks the order as well as the contents.
    ASSERT_EQ(followed.count(), fresh.count());
    for (std::size_t i = 0; i < fresh.count(); ++i)
        EXPECT_EQ(followed.objectAt(i)->localIdentifier(), fresh.objectAt(i)->localIdentifier());
}

TEST_F(Threaded, WaitingOnTheMainQueueIsRefusedAndAsyncChangesComplete) {
    std::promise<std::optional<PhotosError>> onMain;
    // The waiting call is made from a block on the main queue, while the test thread waits for its
    // outcome through the promise.
    dispatch::mainQueue()->async(
        [&] { onMain.set_value(library_->performChangesAndWait([](ChangeRequests&) {})); });
    auto error = onMain.get_future().get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, PhotosError::Code::calledOnMainQueue);

    std::promise<bool> done;
    library_->performChanges(
        [](ChangeRequests& c) {
            c.creationRequestForAsset().addResource(AssetResourceType::photo, makeJpeg(8, 8));
        },
        [&](bool success, const std::optional<PhotosError>&) { done.set_value(success); });
    // Waiting for completion also keeps the promise alive until the callback has set it.
    EXPECT_TRUE(done.get_future().get());
    EXPECT_EQ(userLibraryOf(*library_).count(), 1u);
}

TEST_F(Threaded, UnregisteringWaitsForACallInProgress) {
    // Guards both flags and the log, which three threads share: the test's, the observer's and the
    // unregistering one.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, release = false;
    std::vector<std::string> log;

    struct Blocking : PhotoLibraryChangeObserver {
        std::function<void()> body;
        void photoLibraryDidChange(std::shared_ptr<const PhotoLibraryChange>) override { body(); }
    } observer;
    observer.body = [&] {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // The wait gives up the mutex, so the test can see the first flag and set the second while
        // this call is held open.
        changed.wait(lock, [&] { return release; });
        log.push_back("call returned");
    };
    library_->registerChangeObserver(&observer);
    library_->performChanges([](ChangeRequests& c) {
        c.creationRequestForAsset().addResource(AssetResourceType::photo, makeJpeg(8, 8));
    });
    {
        std::unique_lock lock(mutex);
        // From here the observer is known to be inside its call, so unregistering can't simply win
        // by coming first.
        changed.wait(lock, [&] { return entered; });
    }
    // On a thread of its own, because unregistering blocks until the observer returns, and the
    // observer returns only after the release below.
    std::thread unregistering([&] {
        library_->unregisterChangeObserver(&observer);
        std::lock_guard lock(mutex);
        log.push_back("unregistered");
    });
    {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }
    unregistering.join();
    // The second entry is written after unregistering returns, so this order shows that it waited
    // for the observer.
    EXPECT_EQ(log, (std::vector<std::string>{"call returned", "unregistered"}));
}

// Answers the way a dialog does: later, from the main queue.
class DialogPrompt : public PhotoLibraryPrompt {
public:
    void askForAuthorization(AccessLevel, std::function<void(AuthorizationStatus)> answer) override {
        // The answer is copied into the block, which runs after this method has returned.
        dispatch::mainQueue()->async([answer] { answer(AuthorizationStatus::authorized); });
    }
    void confirmDeletion(std::size_t, std::function<void(bool)> answer) override {
        dispatch::mainQueue()->async([answer] { answer(true); });
    }
};

TEST_F(Threaded, APromptMayAnswerLaterFromTheMainQueue) {
    // Blocks the set-up queued (its authorisation answer) may still hold the
    // first instance, and with it the library's lock; reopen once it is gone.
    std::weak_ptr<PhotoLibrary> first = library_;
    library_.reset();
    // Polls for at least 5 seconds in all (5000 waits of 1 ms), then gives up, so a leaked
    // reference fails the test instead of hanging it.
    for (int i = 0; i < 5000 && !first.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(first.expired());
    // Set-up has already been authorised in this folder; its stored answer is removed so that the
    // dialog is asked.
    std::filesystem::remove(folder_.path() / "authorization.plist");
    auto dialog = std::make_shared<DialogPrompt>();
    PhotoLibrary::Options options;
    options.rootPath = folder_.path();
    options.prompt = dialog;
    // The last reference may be dropped on another thread, which still
    // closes the library (and lets go of its lock) after that.
    PhotosError error;
    for (int i = 0; i < 5000; ++i) {
        library_ = PhotoLibrary::open(options, &error);
        // Only a library still in use is worth another try; any other error ends the loop at once
        // and is shown below.
        if (library_ || error.code != PhotosError::Code::libraryInUse) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(library_) << error.message;

    std::promise<AuthorizationStatus> answer;
    library_->requestAuthorization([&](AuthorizationStatus s) { answer.set_value(s); });
    EXPECT_EQ(answer.get_future().get(), AuthorizationStatus::authorized);

    ASSERT_FALSE(library_->performChangesAndWait([](ChangeRequests& c) {
        c.creationRequestForAsset().addResource(AssetResourceType::photo, makeJpeg(8, 8));
    }));
    auto asset = userLibraryOf(*library_).firstObject();
    ASSERT_TRUE(asset);
    // Deleting needs a confirmation that arrives on the main queue. The change can wait for it
    // because the test thread isn't that queue.
    EXPECT_FALSE(library_->performChangesAndWait([&](ChangeRequests& c) { c.deleteAsset(*asset); }));
    EXPECT_TRUE(userLibraryOf(*library_).empty());
}

} // namespace
} // namespace photos::test
