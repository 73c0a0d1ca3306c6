/*
 * Shows one PDF in a Qt PDF view that fills the controller's view. viewDidLoad() builds that view
 * around a still empty document, viewWillAppear() fills the document unless it is already loaded,
 * and layout keeps the geometry in step. Reloading changes the document's content but not the
 * object the view points to.
 */
#include "platform/ui/DocumentPreviewController.h"

#include <QFile>
#include <QFileInfo>
#include <QPdfDocument>
#include <QPdfView>

namespace ui {

DocumentPreviewController::DocumentPreviewController() : document_(std::make_unique<QPdfDocument>()) {}

DocumentPreviewController::~DocumentPreviewController() {
    // The view goes with the controller's view; it must not outlive the document.
    if (pdfView_) pdfView_->setDocument(nullptr);
}

bool DocumentPreviewController::canPreview(const QUrl& url) {
    if (!url.isLocalFile()) return false;
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (!info.isFile()) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.read(5) != "%PDF-") return false;
    QPdfDocument probe;
    return probe.load(path) == QPdfDocument::Error::None && probe.pageCount() > 0;
}

void DocumentPreviewController::setCurrentPreviewItemIndex(int index) {
    index_ = index;
    // Only marks the content as stale; the new item loads at the next appearance or on
    // reloadData().
    loaded_ = false;
}

void DocumentPreviewController::viewDidLoad() {
    View* root = view();
    root->setBackgroundColor(QColor(40, 40, 40));
    pdfView_ = new QPdfView(root);
    pdfView_->setPageMode(QPdfView::PageMode::MultiPage);
    pdfView_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    pdfView_->setDocument(document_.get());
    pdfView_->show();
}

void DocumentPreviewController::reloadData() {
    // Set before the checks, so a missing source, an index out of range or a failed load is not
    // tried again at each appearance.
    loaded_ = true;
    document_->close();
    if (!dataSource_ || index_ < 0 || index_ >= dataSource_->numberOfPreviewItems(*this)) return;
    const QUrl url = dataSource_->previewItemAt(*this, index_);
    if (!url.isLocalFile()) return;
    document_->load(url.toLocalFile());
}

void DocumentPreviewController::viewWillAppear(bool) {
    if (!loaded_) reloadData();
}

void DocumentPreviewController::viewWillLayoutSubviews() {
    if (pdfView_) pdfView_->setGeometry(view()->rect());
}

} // namespace ui
