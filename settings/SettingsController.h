#pragma once
// The settings screen: a grouped table of the preferences (switches, the
// image-quality selector, the copyright field, the language row), the
// support rows (user guide, contact mail, store page) and the version line.
// Cells are built once when the view loads, from the store as it is then;
// every change is written through the store at once (Settings::set saves).
// The store is held weakly: without one the controls show their fallbacks
// and nothing is written.
//
// Main queue only.

#include "platform/foundation/PropertyList.h"
#include "platform/ui/Control.h"
#include "platform/ui/DocumentPreviewController.h"
#include "platform/ui/MailComposer.h"
#include "platform/ui/TableViewController.h"

#include <QUrl>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class Settings;
class SettingsButtonCell;
class SettingsPressableCell;
class SettingsSelectorCell;
class SettingsTextEditCell;
class SettingsToggleCell;

namespace ui {
class SegmentedControl;
class Switch;
class TextField;
class UrlOpener;
} // namespace ui

class SettingsController : public ui::TableViewController,
                           public ui::DocumentPreviewDataSource,
                           public ui::MailComposeDelegate {
public:
    using Handler = void (SettingsController::*)(ui::Control&);

    explicit SettingsController(ui::TableViewStyle style = ui::TableViewStyle::plain);
    ~SettingsController() override;

    std::vector<std::vector<ui::TableViewCell*>> cells;
    std::vector<std::string> sections;
    std::weak_ptr<Settings> settings;
    std::optional<QUrl> userGuideFileURL;

    /// Where the store link and the mail go (the process's opener unless set).
    void setUrlOpener(ui::UrlOpener* opener) { opener_ = opener; }
    ui::UrlOpener& urlOpener() const;

    void popView();

    virtual void configureTable();
    virtual void buildCells();
    virtual SettingsToggleCell* makeToggleCell(const std::string& title, const std::string& description,
                                               bool isOn, Handler action);
    virtual SettingsSelectorCell* makeSegmentCell(const std::string& title, const std::string& description,
                                                  const std::vector<std::string>& segments, int selectedIndex,
                                                  Handler action);
    virtual SettingsButtonCell* makeButtonCell(const std::string& title, const std::string& description,
                                               void (SettingsController::*action)());
    virtual SettingsTextEditCell* makeTextCell(const std::string& title, const std::string& description,
                                               const std::string& text, Handler action);
    template <class Cell>
    Cell* makeActionCell(const std::string& title, const std::string& description,
                         void (SettingsController::*action)());

    virtual void onHapticFeedbackChanged(ui::Control& sender);
    virtual void onFocusPeakingChanged(ui::Control& sender);
    virtual void onZebraPatternChanged(ui::Control& sender);
    virtual void onIsoShutterPriorityChanged(ui::Control& sender);
    virtual void onHistogramChanged(ui::Control& sender);
    virtual void onDigitalZoomChanged(ui::Control& sender);
    virtual void onLocationChanged(ui::Control& sender);
    virtual void onStabilizationChanged(ui::Control& sender);
    virtual void onExternalLensSelectorChanged(ui::Control& sender);
    virtual void onMirrorFrontCameraChanged(ui::Control& sender);
    virtual void onImageQualityChanged(ui::Control& sender);
    virtual void onCopyrightTextChanged(ui::Control& sender);
    void onLanguagePressed();

    // Support rows ---------------------------------------------------------------
    void onUserGuidePressed();
    void onContactUsPressed();
    void onRateUsPressed();
    void showUserGuide();
    void composeSupportMail();
    void openAppStorePage();
    /// The mail's body: room for the message, ten hyphens, the app, device
    /// and system lines (no line break after the last).
    static std::string supportMailBody(const std::string& appLine, const std::string& deviceLine,
                                       const std::string& systemLine);
    /// "<display name> v<short version>", or "" when either is missing.
    static std::string appVersionInfo(const foundation::Dictionary& info);
    /// "Vantorelle v<short version>", or "Vantorelle " without a version.
    static std::string versionLine(const foundation::Dictionary& info);
    /// The composer while one is open.
    ui::MailComposer* mailComposer() const { return mailComposer_.get(); }

    // ui::DocumentPreviewDataSource
    int numberOfPreviewItems(ui::DocumentPreviewController&) override { return 1; }
    QUrl previewItemAt(ui::DocumentPreviewController&, int index) override;
    // ui::MailComposeDelegate
    void mailComposeDidFinish(ui::MailComposer& composer, ui::MailComposeResult result) override;

    // ui::TableViewDataSource / Delegate
    int numberOfSections(ui::TableView&) override { return static_cast<int>(cells.size()); }
    int numberOfRows(ui::TableView&, int section) override;
    ui::TableViewCell* cellForRow(ui::TableView&, ui::IndexPath indexPath) override;
    std::string titleForHeader(ui::TableView&, int section) override;
    void willDisplayHeaderView(ui::TableView&, ui::Label& header, int section) override;

    /// The copyright row's field, once the cells are built.
    ui::TextField* copyrightField() const;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    std::weak_ptr<SettingsController> weakSelf();
    ui::Control::Action bind(Handler action);
    void storeSwitch(const std::string& key, ui::Control& sender);
    bool lookUpBool(const std::string& key, bool fallback) const;

    ui::UrlOpener* opener_ = nullptr;
    std::unique_ptr<ui::MailComposer> mailComposer_;
    SettingsTextEditCell* copyrightCell_ = nullptr;
};
