// Display images of library assets: sizes, the filled middle, and the assets
// that give none.

#include "PhotosTestSupport.h"

#include "platform/photos/ImageManager.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <fstream>

namespace photos::test {
namespace {

/// A JPEG of three vertical bands: red, green, blue.
Bytes bandedJpeg(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    // Integer division rounds down, so the last band takes what is left over: 100, 100 and 100
    // pixels for a width of 300, but 213, 213 and 214 for 640. No column stays unpainted.
    const int third = width / 3;
    painter.fillRect(0, 0, third, height, Qt::red);
    painter.fillRect(third, 0, third, height, Qt::green);
    painter.fillRect(2 * third, 0, width - 2 * third, height, Qt::blue);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // High quality keeps the decoded bands near their pure colours, which the colour limits in the
    // tests rely on.
    image.save(&buffer, "JPEG", 95);
    return Bytes(bytes.begin(), bytes.end());
}

// Reads four bytes a pixel in the order blue, green, red, and ignores the fourth. Rows are stepped
// by bytesPerRow, which may be more than width * 4. The caller keeps x and y inside the bitmap.
QColor pixel(const image::Bitmap& bitmap, int x, int y) {
    const std::uint8_t* p = bitmap.data() + y * bitmap.bytesPerRow() + x * 4;
    return QColor(p[2], p[1], p[0]);
}

class ImageManagerTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        grant();
    }
    std::optional<image::Bitmap> request(const std::string& id, int w, int h, ImageContentMode mode,
                                         ImageRequestOptions::ResizeMode resize) {
        ImageRequestOptions options;
        // The callback writes to locals of this method by reference, so it has to run before the
        // method returns.
        options.isSynchronous = true;
        options.resizeMode = resize;
        std::optional<image::Bitmap> result;
        bool called = false;
        ImageManager::defaultManager().requestImage(*assetWithIdentifier(id), w, h, mode, options,
                                                    [&](std::optional<image::Bitmap> image) {
                                                        called = true;
                                                        result = std::move(image);
                                                    });
        // Tells a callback that brought no image from one that never came; both leave result
        // empty.
        EXPECT_TRUE(called) << "a synchronous request answers before it returns";
        return result;
    }
};

TEST_F(ImageManagerTest, ExactRequestsGiveTheTargetSizeForFillAndTheFittedSizeForFit) {
    const std::string id = addPhoto(std::nullopt, makeJpeg(640, 480));
    struct Row {
        int w, h;
        ImageContentMode mode;
        ImageRequestOptions::ResizeMode resize;
        int expectedW, expectedH;
    };
    using R = ImageRequestOptions::ResizeMode;
    // From 640x480, filling 120x120 scales by the larger ratio, 120/480, to 160x120: exact cuts
    // that to 120x120, fast leaves it whole. Fitting takes the smaller ratio, 120/640, which gives
    // 120x90 either way.
    const std::vector<Row> rows{
        {120, 120, ImageContentMode::aspectFill, R::exact, 120, 120},
        {120, 120, ImageContentMode::aspectFit, R::exact, 120, 90},
        {50, 200, ImageContentMode::aspectFill, R::exact, 50, 200},
        {120, 120, ImageContentMode::aspectFill, R::fast, 160, 120},
        {120, 120, ImageContentMode::aspectFit, R::fast, 120, 90},
    };
    for (const Row& row : rows) {
        const auto image = request(id, row.w, row.h, row.mode, row.resize);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), row.expectedW) << row.w << "x" << row.h;
        EXPECT_EQ(image->height(), row.expectedH) << row.w << "x" << row.h;
    }
}

TEST_F(ImageManagerTest, AspectFillKeepsTheMiddleOfTheImage) {
    const std::string id = addPhoto(std::nullopt, bandedJpeg(300, 100));
    const auto image =
        request(id, 40, 40, ImageContentMode::aspectFill, ImageRequestOptions::ResizeMode::exact);
    ASSERT_TRUE(image);
    // 300x100 scaled to a height of 40 is 120x40 with bands 40 wide, so the middle 40 columns are
    // the green band. Columns 2 and 37 would show a shifted cut, yet stay clear of the edges where
    // colours blend.
    for (int x : {2, 20, 37}) {
        const QColor c = pixel(*image, x, 20);
        EXPECT_GT(c.green(), 200) << x;
        EXPECT_LT(c.red(), 60) << x;
        EXPECT_LT(c.blue(), 60) << x;
    }
}

TEST_F(ImageManagerTest, VideosAndUndecodableFilesGiveNoImage) {
    const std::string video = addVideo();
    EXPECT_FALSE(
        request(video, 40, 40, ImageContentMode::aspectFill, ImageRequestOptions::ResizeMode::exact));
    const std::string photo = addPhoto();
    const auto asset = assetWithIdentifier(photo);
    // The temporary stream closes at the end of this statement, so the new content is on file
    // before the request reads it.
    std::ofstream(asset->resource(AssetResourceType::photo)->filePath(), std::ios::binary | std::ios::trunc)
        << "not a picture";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(
        request(photo, 40, 40, ImageContentMode::aspectFill, ImageRequestOptions::ResizeMode::exact));
    const std::string said = testing::internal::GetCapturedStderr();
    // The failed decoding is reported in exactly one line, neither passed over in silence nor
    // repeated.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_FALSE(request(photo, 0, 40, ImageContentMode::aspectFill, ImageRequestOptions::ResizeMode::exact));
}

} // namespace
} // namespace photos::test
