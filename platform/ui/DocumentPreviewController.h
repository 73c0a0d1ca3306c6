#pragma once
// A screen that shows a document from its data source: a PDF over Qt PDF,
// pages one under the other, fitted to the width. The item shown is the
// data source's item at the current index, loaded when the screen first
// appears. Main thread only.

#include "platform/ui/ViewController.h"

#include <QUrl>

#include <memory>

class QPdfDocument;
class QPdfView;

namespace ui {

class DocumentPreviewController;

class DocumentPreviewDataSource {
public:
    virtual ~DocumentPreviewDataSource() = default;
    virtual int numberOfPreviewItems(DocumentPreviewController&) = 0;
    virtual QUrl previewItemAt(DocumentPreviewController&, int index) = 0;
};

class DocumentPreviewController : public ViewController {
public:
    DocumentPreviewController();
    ~DocumentPreviewController() override;

    /// A local regular file that starts "%PDF-" and that Qt PDF opens.
    static bool canPreview(const QUrl& url);

    /// Held weakly: the owner outlives the screen or clears it.
    void setDataSource(DocumentPreviewDataSource* dataSource) { dataSource_ = dataSource; }
    DocumentPreviewDataSource* dataSource() const { return dataSource_; }
    int currentPreviewItemIndex() const { return index_; }
    void setCurrentPreviewItemIndex(int index);

    /// The loaded document (pages 0 until it is loaded or when it failed).
    QPdfDocument* document() const { return document_.get(); }
    QPdfView* pdfView() const { return pdfView_; }
    /// Loads the current item now (done on first appearance otherwise).
    void reloadData();

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillLayoutSubviews() override;

private:
    DocumentPreviewDataSource* dataSource_ = nullptr;
    int index_ = 0;
    bool loaded_ = false;
    std::unique_ptr<QPdfDocument> document_;
    QPdfView* pdfView_ = nullptr;
};

} // namespace ui
