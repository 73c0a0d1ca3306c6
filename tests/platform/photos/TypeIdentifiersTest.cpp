#include "platform/photos/TypeIdentifiers.h"

#include <gtest/gtest.h>

namespace photos {
namespace {

TEST(TypeIdentifiers, GiveTheLibrarysFileExtensions) {
    EXPECT_EQ(typeIdentifiers::fileExtension("public.jpeg"), "jpg");
    EXPECT_EQ(typeIdentifiers::fileExtension("public.heic"), "heic");
    EXPECT_EQ(typeIdentifiers::fileExtension("com.adobe.raw-image"), "dng");
    // A caller's own type never reaches a file name.
    EXPECT_EQ(typeIdentifiers::fileExtension("../../etc/passwd"), "dat");
}

} // namespace
} // namespace photos
