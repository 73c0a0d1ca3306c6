// Makes the user guide's PDF from its Markdown at build time:
//   vantorelle-guide-pdf <in.md> <out.pdf>
// Qt lays the text out (offscreen, no display needed); the file is written
// under a temporary name and renamed into place. Pictures are files beside
// the Markdown (![caption](pictures/x.png)), drawn at most `kPictureWidth`
// wide; a picture that cannot be read fails the build.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// In the document's units, a third of the A5 page's text width: a phone
// screen fits on one page below its heading.
constexpr double kPictureWidth = 140;

/// Loads each picture the text names and gives it its size on the page;
/// false, with the name said, when one cannot be read.
bool placePictures(QTextDocument& document, const QString& folder, const char* program) {
    bool ok = true;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextImageFormat format = fragment.charFormat().toImageFormat();
            if (!format.isValid()) continue;
            const QString path = QFileInfo(QDir(folder), format.name()).absoluteFilePath();
            const QImage image(path);
            if (image.isNull()) {
                std::fprintf(stderr, "%s: cannot read the picture %s\n", program,
                             path.toLocal8Bit().constData());
                ok = false;
                continue;
            }
            const QUrl url = QUrl::fromLocalFile(path);
            document.addResource(QTextDocument::ImageResource, url, image);
            format.setName(url.toString());
            const double width = std::min<double>(kPictureWidth, image.width());
            format.setWidth(width);
            format.setHeight(width * image.height() / image.width());
            QTextCursor cursor(&document);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <in.md> <out.pdf>\n", argv[0]);
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    QTextDocument document;
    document.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    document.setMarkdown(QString::fromUtf8(in.readAll()));
    if (document.isEmpty()) {
        std::fprintf(stderr, "%s: %s holds no text\n", argv[0], argv[1]);
        return 1;
    }
    if (!placePictures(document, QFileInfo(in).absolutePath(), argv[0])) return 1;

    QSaveFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    {
        QPdfWriter writer(&out);
        writer.setTitle(QStringLiteral("Vantorelle User Guide"));
        writer.setCreator(QStringLiteral("Vantorelle"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A5), QPageLayout::Portrait,
                                         QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
        document.print(&writer);
    }
    if (!out.commit()) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
