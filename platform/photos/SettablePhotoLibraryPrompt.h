#pragma once
// A prompt whose answers are set beforehand: tests, and runs without a user.
// Answers at once and counts the questions. Safe from any thread.

#include "platform/photos/PhotoLibraryPrompt.h"

#include <mutex>
#include <optional>

namespace photos {

class SettablePhotoLibraryPrompt final : public PhotoLibraryPrompt {
public:
    explicit SettablePhotoLibraryPrompt(
        AuthorizationStatus authorizationAnswer = AuthorizationStatus::authorized, bool deletionAnswer = true)
        : authorizationAnswer_(authorizationAnswer), deletionAnswer_(deletionAnswer) {}

    void setAuthorizationAnswer(AuthorizationStatus answer);
    void setDeletionAnswer(bool allowed);

    int authorizationQuestions() const;
    std::optional<AccessLevel> lastAccessLevel() const;
    int deletionQuestions() const;
    std::size_t lastDeletionCount() const;

    void askForAuthorization(AccessLevel level, std::function<void(AuthorizationStatus)> answer) override;
    void confirmDeletion(std::size_t assetCount, std::function<void(bool allowed)> answer) override;

private:
    mutable std::mutex mutex_;
    AuthorizationStatus authorizationAnswer_;
    bool deletionAnswer_;
    int authorizationQuestions_ = 0;
    std::optional<AccessLevel> lastAccessLevel_;
    int deletionQuestions_ = 0;
    std::size_t lastDeletionCount_ = 0;
};

} // namespace photos
