/*
 * Gives a question the answer stored at that moment, calling the callback on the asking thread
 * before the ask returns. One mutex covers the stored answers, the counts and the last arguments,
 * so a test may set or read them from another thread.
 */
#include "platform/photos/SettablePhotoLibraryPrompt.h"

namespace photos {

void SettablePhotoLibraryPrompt::setAuthorizationAnswer(AuthorizationStatus answer) {
    std::lock_guard lock(mutex_);
    authorizationAnswer_ = answer;
}

void SettablePhotoLibraryPrompt::setDeletionAnswer(bool allowed) {
    std::lock_guard lock(mutex_);
    deletionAnswer_ = allowed;
}

int SettablePhotoLibraryPrompt::authorizationQuestions() const {
    std::lock_guard lock(mutex_);
    return authorizationQuestions_;
}

std::optional<AccessLevel> SettablePhotoLibraryPrompt::lastAccessLevel() const {
    std::lock_guard lock(mutex_);
    return lastAccessLevel_;
}

int SettablePhotoLibraryPrompt::deletionQuestions() const {
    std::lock_guard lock(mutex_);
    return deletionQuestions_;
}

std::size_t SettablePhotoLibraryPrompt::lastDeletionCount() const {
    std::lock_guard lock(mutex_);
    return lastDeletionCount_;
}

void SettablePhotoLibraryPrompt::askForAuthorization(AccessLevel level,
                                                     std::function<void(AuthorizationStatus)> answer) {
    AuthorizationStatus status;
    {
        std::lock_guard lock(mutex_);
        ++authorizationQuestions_;
        lastAccessLevel_ = level;
        status = authorizationAnswer_;
    }
    // Called with the lock released: the mutex is not recursive, so a callback that reads a count
    // or sets the next answer would otherwise deadlock.
    answer(status);
}

void SettablePhotoLibraryPrompt::confirmDeletion(std::size_t assetCount,
                                                 std::function<void(bool allowed)> answer) {
    bool allowed;
    {
        std::lock_guard lock(mutex_);
        // Counted before the answer goes out, so the callback already finds its own question in
        // the count.
        ++deletionQuestions_;
        lastDeletionCount_ = assetCount;
        allowed = deletionAnswer_;
    }
    answer(allowed);
}

} // namespace photos
