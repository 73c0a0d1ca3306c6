#include "platform/photos/ContentEditingOutput.h"

#include "platform/photos/LibraryIdentifier.h"

#include <sys/stat.h>

namespace photos {

ContentEditingOutput::ContentEditingOutput(const ContentEditingInput& input)
    : assetLocalIdentifier_(input.assetLocalIdentifier()),
      renderedContentPath_(input.editingArea() / (makeLibraryIdentifier() + ".jpg")) {
    // The area is made when the library opens; make it again in case someone
    // removed it since, so the app's write does not fail for a missing folder.
    // Only the area itself, inside a library folder that is there: mkdir()
    // makes nothing through a link put in its place.
    ::mkdir(input.editingArea().c_str(), 0755);
}

} // namespace photos
