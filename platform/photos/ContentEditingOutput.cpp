#include "platform/photos/ContentEditingOutput.h"

#include "platform/photos/LibraryIdentifier.h"

#include <system_error>

namespace photos {

ContentEditingOutput::ContentEditingOutput(const ContentEditingInput& input)
    : assetLocalIdentifier_(input.assetLocalIdentifier()),
      renderedContentPath_(input.editingArea() / (makeLibraryIdentifier() + ".jpg")) {
    // The area is made when the library opens; make it again in case someone
    // removed it since, so the app's write does not fail for a missing folder.
    std::error_code ec;
    std::filesystem::create_directories(input.editingArea(), ec);
}

} // namespace photos
