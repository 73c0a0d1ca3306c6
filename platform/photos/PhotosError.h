#pragma once
// Why a photo-library call failed: a code to branch on and a one-line message
// for the log.

#include <optional>
#include <string>

namespace photos {

struct PhotosError {
    enum class Code {
        accessDenied = 1,           // the authorisation status does not allow the call
        accessLimited = 2,          // limited access: existing assets cannot be changed or deleted
        userCancelled = 3,          // the user declined (the deletion confirmation)
        invalidRequest = 4,         // a request that cannot be carried out as given
        unsupportedType = 5,        // a resource whose type is not given and not recognised
        missingRenderedContent = 6, // a content-editing output without its rendered file
        missingAdjustmentData = 7,  // a content-editing output without adjustment data
        assetNotFound = 8,          // the asset is no longer in the library
        fileError = 9,              // reading, copying or moving a file failed
        databaseError = 10,         // the library's index refused the change
        calledOnMainQueue = 11,     // a waiting call made on the main queue
        calledOnLibraryQueue = 12,  // a waiting call made on the library's own queue
        libraryInUse = 13,          // another process has the library open
        // The change is recorded and seen by fetches; a file of it waits in
        // staging and is put in place at the next change or opening. Not a
        // failure to retry: trying again would make the change twice.
        recordedFilePending = 14,
        readOnly = 15,    // the library is on a read-only disk: it is read, never changed
        notALibrary = 16, // the folder holds other files and none of a library's
    };

    Code code = Code::invalidRequest;
    std::string message;
};

/// Whether a change that ended so is in the library all the same.
inline bool changeIsRecorded(bool success, const std::optional<PhotosError>& error) {
    return success || (error && error->code == PhotosError::Code::recordedFilePending);
}

} // namespace photos
