#pragma once
// Presents the share sheet for the photo review and keeps the copies it
// shares. A copy lives in $XDG_RUNTIME_DIR/vantorelle/shared (0700), else
// $XDG_CACHE_HOME/vantorelle/shared, only while its sheet is open: it is
// made with O_EXCL | O_NOFOLLOW and mode 0600 (a leftover of the same name
// is unlinked first, never followed), and removed on every way out.
//
// share() and the sheet on the main queue; makeCopy() may run on any queue.

#include "platform/ui/ShareSheet.h"

#include <QUrl>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ShareManager {
public:
    using Completion = ui::ShareSheet::Completion;

    /// The sheet last presented.
    std::shared_ptr<ui::ShareSheet> shareDialogController;

    /// Presents a sheet with the items over `presenter`'s navigation stack,
    /// anchored at `sourceView` on a pad, modal on a phone. A sheet that
    /// cannot be presented completes at once with an error.
    void share(std::vector<QUrl> items, QWidget* sourceView, ui::ViewController* presenter,
               Completion completion);

    /// The folder of the shared copies, made when missing; none when neither
    /// place can be made private to the user.
    static std::optional<std::filesystem::path> sharedFolder(std::string* error = nullptr);
    /// One path component: not empty, ".", ".." or longer than 255 bytes, no "/".
    static bool isPlainName(const std::string& name);
    /// The shared copy's name: the captured file's base name with the shared
    /// file's extension.
    static std::string copyName(const std::filesystem::path& photo, const std::filesystem::path& shared);
    /// Copies `source` to `folder`/`name`; nothing (and no file left) on failure.
    static std::optional<std::filesystem::path> makeCopy(const std::filesystem::path& source,
                                                         const std::filesystem::path& folder,
                                                         const std::string& name,
                                                         std::string* error = nullptr);
    /// Removes a copy; a failure is ignored.
    static void removeSharedCopy(const std::filesystem::path& copy);
    /// Removes what an earlier run left in the folder (at start-up).
    static void removeStaleCopies();
};
