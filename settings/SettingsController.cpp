/*
 * Runs the settings screen: it builds a fixed set of cells from the stored settings, hands them to
 * the table by section and row, and writes each change back to the store as the user makes it.
 * Data goes from the store into the controls once, when the view loads, and from then on only from
 * the controls to the store. The store is held weakly, so without it the rows show their fallbacks
 * and changes are dropped. The support rows lead out of the screen instead, to the user guide, a
 * mail to support and the store page, and print a line to stderr when they cannot.
 */
#include "settings/SettingsController.h"

#include "core/DeviceModel.h"
#include "core/Settings.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Switch.h"
#include "platform/ui/SystemColors.h"
#include "platform/ui/SystemInfo.h"
#include "platform/ui/TextField.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/Window.h"
#include "screen/AppDelegate.h"
#include "settings/SettingsButtonCell.h"
#include "settings/SettingsLabelCell.h"
#include "settings/SettingsLanguageController.h"
#include "settings/SettingsSelectorCell.h"
#include "settings/SettingsSimpleCell.h"
#include "settings/SettingsTextEditCell.h"
#include "settings/SettingsToggleCell.h"
#include "settings/UserGuideController.h"

#include <cstdio>

using foundation::localized;

namespace {

constexpr double kEstimatedRowHeight = 80;
constexpr std::int64_t kNoExternalLens = 1; // ExternalLensType's raw value for "none"

// One switch row: the localization keys of its texts, the setting it shows, the state used when
// nothing is stored, and the handler that stores a change.
struct SwitchRow {
    const char* titleKey;
    const char* descriptionKey;
    const char* settingKey;
    bool fallback;
    SettingsController::Handler action;
};

// The table holds each cell from the start: it shows a cell only when it
// reloads, and a screen closed before that must still free its cells.
template <class Cell> Cell* makeCell(ui::TableView* table) {
    auto* cell = ui::make<Cell>(std::string{}, table);
    cell->hide();
    return cell;
}

} // namespace

SettingsController::SettingsController(ui::TableViewStyle style) : ui::TableViewController(style) {
    // The titles run parallel to the groups in cells, which buildCells fills in the same order:
    // general, support, version. A new section needs an entry in both.
    sections = {"GENERAL", "SUPPORT", localized("")};
    setPrefersStatusBarHidden(true);
}

SettingsController::~SettingsController() = default;

ui::UrlOpener& SettingsController::urlOpener() const {
    // An opener set on this object takes precedence over the shared one; mail and the store page
    // both go through here.
    return opener_ ? *opener_ : ui::UrlOpener::shared();
}

// Life cycle -------------------------------------------------------------------

void SettingsController::viewDidLoad() {
    navigationItem().title = "Settings";
    navigationItem().leftItems = {ui::BarButtonItem::done([this] { popView(); })};
    configureTable();
    // The settings pointer must be set before the view loads. The stored values are read here
    // once, and a setting changed elsewhere later does not move the controls.
    buildCells();
}

void SettingsController::viewWillAppear(bool) {
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, false);
}

void SettingsController::viewDidAppear(bool) {
    // The cells exist since viewDidLoad, but they come on screen only through this reload, which
    // asks for the rows and cells again.
    tableView()->reloadData();
}

void SettingsController::viewWillDisappear(bool) {
    // Leaving the screen ends the copyright edit, which stores it.
    if (auto* field = copyrightField()) field->endEditing();
}

void SettingsController::popView() {
    if (auto* nav = navigationController()) nav->popViewController(true);
}

void SettingsController::configureTable() {
    ui::TableView* table = tableView();
    table->setEstimatedRowHeight(kEstimatedRowHeight);
    // Each row takes its height from its own cell, as the descriptions wrap to different numbers
    // of lines; the estimate stands in until a row is measured.
    table->setRowHeight(ui::TableView::automaticDimension);
    // The controls inside the cells take the presses, so selecting a row would have no effect of
    // its own.
    table->setAllowsSelection(false);
}

// Cells --------------------------------------------------------------------------

std::weak_ptr<SettingsController> SettingsController::weakSelf() {
    // Needs a shared_ptr that already owns the controller, which is not so during construction.
    // This is one reason the cells are built in viewDidLoad and not in the constructor.
    return std::static_pointer_cast<SettingsController>(shared_from_this());
}

ui::Control::Action SettingsController::bind(Handler action) {
    // Weakly: a field ends its editing while the screen is torn down.
    return [self = weakSelf(), action](ui::Control& sender) {
        // The locked pointer also keeps the controller alive until the handler returns.
        if (auto controller = self.lock()) (controller.get()->*action)(sender);
    };
}

// The fallback is used when the store is gone or still empty, and is passed on to the store for a
// key it does not hold.
bool SettingsController::lookUpBool(const std::string& key, bool fallback) const {
    const auto store = settings.lock();
    if (!store || store->data().empty()) return fallback;
    return store->boolValue(key, fallback);
}

void SettingsController::buildCells() {
    // The order here is the order on screen. The setting key must be the one the row's handler
    // writes: a switch that reads one key and stores another would come up in the wrong state the
    // next time the screen is built.
    static const SwitchRow switchRows[] = {
        {"HapticFeedbackTitle_STR", "HapticFeedbackDescription_STR", "hapticFeedback", true,
         &SettingsController::onHapticFeedbackChanged},
        {"ClippingWarningsTitle_STR", "ClippingWarningsDescription_STR", "zebraPattern", true,
         &SettingsController::onZebraPatternChanged},
        {"PriorityModesTitle_STR", "PriorityModesDescription_STR", "isoShutterPriority", false,
         &SettingsController::onIsoShutterPriorityChanged},
        {"HistogramTitle_STR", "HistogramDescription_STR", "histogram", true,
         &SettingsController::onHistogramChanged},
        {"DigitalZoomTitle_STR", "DigitalZoomDescription_STR", "zoom", false,
         &SettingsController::onDigitalZoomChanged},
        {"LocationTitle_STR", "LocationDescription_STR", "location", false,
         &SettingsController::onLocationChanged},
        {"Stabilization_STR", "StabilizationDescription_STR", "stabilization", true,
         &SettingsController::onStabilizationChanged},
        {"ExternalLensSelector_STR", "ExternalLensSelectorDescription_STR", "externalLensSelector", false,
         &SettingsController::onExternalLensSelectorChanged},
        {"MirrorFrontCameraTitle_STR", "MirrorFrontCameraDescription_STR", "mirrorFrontCamera", false,
         &SettingsController::onMirrorFrontCameraChanged},
    };
    std::vector<ui::TableViewCell*> general;
    for (const SwitchRow& row : switchRows)
        general.push_back(makeToggleCell(localized(row.titleKey), localized(row.descriptionKey),
                                         lookUpBool(row.settingKey, row.fallback), row.action));

    const auto store = settings.lock();
    // The same test as in lookUpBool, made once for the two rows below that hold no boolean.
    const bool hasValues = store && !store->data().empty();
    const std::int64_t quality = hasValues ? store->integerValue("imageQuality", 3) : 3;
    // The stored number is the segment's index, so only 0 to 4 fit the five segments. A stored 2
    // selects "90%", while a 7 falls back to 3, "100%"; the stored value itself stays as it is
    // until the user picks a segment.
    general.push_back(makeSegmentCell(localized("ImageQuality_STR"), localized("ImageQualityDescription_STR"),
                                      {"70%", "80%", "90%", "100%", "MAX"},
                                      quality >= 0 && quality <= 4 ? static_cast<int>(quality) : 3,
                                      &SettingsController::onImageQualityChanged));
    const std::string copyright = hasValues ? store->stringValue("copyrightText", "") : "";
    // Kept in a member as well as in the list, because viewWillDisappear has to reach its text
    // field to end the edit.
    copyrightCell_ = makeTextCell(localized("CopyrightTitle_STR"), localized("CopyrightDescription_STR"),
                                  copyright, &SettingsController::onCopyrightTextChanged);
    general.push_back(copyrightCell_);
    general.push_back(makeActionCell<SettingsSimpleCell>(localized("LanguageTitle_STR"),
                                                         localized("LanguageDescription_STR"),
                                                         &SettingsController::onLanguagePressed));

    std::vector<ui::TableViewCell*> support = {
        makeButtonCell(localized("UserGuideTitle_STR"), localized("UserGuideDescription_STR"),
                       &SettingsController::onUserGuidePressed),
        makeButtonCell(localized("ContactUsTitle_STR"), localized("ContactUsDescription_STR"),
                       &SettingsController::onContactUsPressed),
        makeButtonCell(localized("RateUsTitle_STR"), localized("RateUsDescription_STR"),
                       &SettingsController::onRateUsPressed),
    };

    auto* versionCell = makeCell<SettingsLabelCell>(tableView());
    versionCell->title->setText(versionLine(foundation::Bundle::main().infoDictionary()));

    // The groups must stand in the order of the section titles, since the table looks both up with
    // the same index.
    cells = {std::move(general), std::move(support), {versionCell}};
}

SettingsToggleCell* SettingsController::makeToggleCell(const std::string& title,
                                                       const std::string& description, bool isOn,
                                                       Handler action) {
    auto* cell = makeCell<SettingsToggleCell>(tableView());
    cell->title->setText(title);
    cell->subtitle->setText(description);
    // Set before the action is attached, so that the starting state cannot reach the store as if
    // the user had changed it.
    cell->checkbox->setOn(isOn, false);
    cell->checkbox->addAction(ui::ControlEvent::valueChanged, bind(action));
    return cell;
}

SettingsSelectorCell* SettingsController::makeSegmentCell(const std::string& title,
                                                          const std::string& description,
                                                          const std::vector<std::string>& segments,
                                                          int selectedIndex, Handler action) {
    auto* cell = makeCell<SettingsSelectorCell>(tableView());
    cell->title->setText(title);
    // The selected segment already shows the value, so the separate value label is not needed in
    // this row.
    cell->value->hide();
    cell->subtitle->setText(description);
    // Inserting at the current count appends, which keeps the segments in the order given and
    // their indexes equal to the stored numbers.
    for (const std::string& segment : segments)
        cell->selector->insertSegment(QString::fromStdString(segment), cell->selector->numberOfSegments(),
                                      false);
    // Comes after the segments, so that the index has something to select, and before the action,
    // for the same reason as in the toggle row.
    cell->selector->setSelectedSegmentIndex(selectedIndex);
    cell->selector->addAction(ui::ControlEvent::valueChanged, bind(action));
    return cell;
}

// Works for any cell type with a title, a subtitle and a button. The action takes no sender, so it
// cannot go through bind, but the controller is captured weakly here in the same way.
template <class Cell>
Cell* SettingsController::makeActionCell(const std::string& title, const std::string& description,
                                         void (SettingsController::*action)()) {
    auto* cell = makeCell<Cell>(tableView());
    cell->title->setText(title);
    cell->subtitle->setText(description);
    cell->button->addAction(ui::ControlEvent::touchUpInside, [self = weakSelf(), action](ui::Control&) {
        if (auto controller = self.lock()) (controller.get()->*action)();
    });
    return cell;
}

SettingsButtonCell* SettingsController::makeButtonCell(const std::string& title,
                                                       const std::string& description,
                                                       void (SettingsController::*action)()) {
    return makeActionCell<SettingsButtonCell>(title, description, action);
}

SettingsTextEditCell* SettingsController::makeTextCell(const std::string& title,
                                                       const std::string& description,
                                                       const std::string& text, Handler action) {
    auto* cell = makeCell<SettingsTextEditCell>(tableView());
    cell->title->setText(title);
    cell->subtitle->setText(description);
    cell->textEdit->setText(QString::fromStdString(text));
    // The text is stored when the edit ends and not at each keystroke, which is why leaving the
    // screen has to end an open edit.
    cell->textEdit->addAction(ui::ControlEvent::editingDidEnd, bind(action));
    return cell;
}

ui::TextField* SettingsController::copyrightField() const {
    // Null until buildCells has run, so a caller has to check it.
    return copyrightCell_ ? copyrightCell_->textEdit : nullptr;
}

// Table ----------------------------------------------------------------------------

int SettingsController::numberOfRows(ui::TableView&, int section) {
    // Before the view has loaded there are no groups, and every section then counts as having no
    // rows.
    if (section < 0 || section >= static_cast<int>(cells.size())) return 0;
    return static_cast<int>(cells[static_cast<std::size_t>(section)].size());
}

ui::TableViewCell* SettingsController::cellForRow(ui::TableView&, ui::IndexPath p) {
    // A section out of range has no rows, so this one test covers both indexes before the vectors
    // are read.
    if (p.row < 0 || p.row >= numberOfRows(*tableView(), p.section)) return nullptr;
    return cells[static_cast<std::size_t>(p.section)][static_cast<std::size_t>(p.row)];
}

std::string SettingsController::titleForHeader(ui::TableView&, int section) {
    if (section < 0 || section >= static_cast<int>(sections.size())) return {};
    return sections[static_cast<std::size_t>(section)];
}

void SettingsController::willDisplayHeaderView(ui::TableView&, ui::Label& header, int) {
    header.setTextColor(ui::SystemColors::lightGray());
}

// Change handlers --------------------------------------------------------------------

void SettingsController::storeSwitch(const std::string& key, ui::Control& sender) {
    // The sender must be a switch, as the cast is unchecked: only handlers bound to a toggle row's
    // checkbox may call this. When the store is gone the change is dropped.
    const auto store = settings.lock();
    if (!store) return;
    store->set(key, static_cast<ui::Switch&>(sender).isOn());
}

void SettingsController::onHapticFeedbackChanged(ui::Control& sender) {
    storeSwitch("hapticFeedback", sender);
}

void SettingsController::onFocusPeakingChanged(ui::Control& sender) {
    storeSwitch("focusPeaking", sender);
}

void SettingsController::onZebraPatternChanged(ui::Control& sender) {
    storeSwitch("zebraPattern", sender);
}

void SettingsController::onIsoShutterPriorityChanged(ui::Control& sender) {
    storeSwitch("isoShutterPriority", sender);
}

void SettingsController::onHistogramChanged(ui::Control& sender) {
    storeSwitch("histogram", sender);
}

void SettingsController::onDigitalZoomChanged(ui::Control& sender) {
    storeSwitch("zoom", sender);
}

void SettingsController::onLocationChanged(ui::Control& sender) {
    storeSwitch("location", sender);
}

void SettingsController::onStabilizationChanged(ui::Control& sender) {
    storeSwitch("stabilization", sender);
}

void SettingsController::onExternalLensSelectorChanged(ui::Control& sender) {
    const auto store = settings.lock();
    if (!store) return;
    auto& selector = static_cast<ui::Switch&>(sender);
    // Turning the selector on writes just this flag and leaves the lens setting alone; turning it
    // off writes both.
    store->set("externalLensSelector", selector.isOn());
    // Without the selector no external lens can stay chosen.
    if (!selector.isOn()) store->set("externalLens", kNoExternalLens);
}

void SettingsController::onMirrorFrontCameraChanged(ui::Control& sender) {
    storeSwitch("mirrorFrontCamera", sender);
}

void SettingsController::onImageQualityChanged(ui::Control& sender) {
    const auto store = settings.lock();
    if (!store) return;
    // Stores the index and not the label: "70%" is stored as 0 and "MAX" as 4. Reordering the
    // segments would change the meaning of values already stored.
    store->set("imageQuality", static_cast<ui::SegmentedControl&>(sender).selectedSegmentIndex());
}

void SettingsController::onCopyrightTextChanged(ui::Control& sender) {
    const auto store = settings.lock();
    if (!store) return;
    // Runs at the end of every edit, changed or not, and an emptied field is stored as an empty
    // text.
    store->set("copyrightText", static_cast<ui::TextField&>(sender).text().toStdString());
}

void SettingsController::onLanguagePressed() {
    AppDelegate* app = AppDelegate::shared();
    if (!app || !app->window) return;
    // The page is pushed on the window's root controller, and nothing happens if that is not a
    // navigation controller.
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(app->window->rootViewController());
    if (!nav) return;
    nav->pushViewController(std::make_shared<SettingsLanguageController>(), true);
}

// Support rows ---------------------------------------------------------------------------

void SettingsController::onUserGuidePressed() {
    showUserGuide();
}

void SettingsController::onContactUsPressed() {
    composeSupportMail();
}

void SettingsController::onRateUsPressed() {
    openAppStorePage();
}

QUrl SettingsController::previewItemAt(ui::DocumentPreviewController&, int) {
    // Every index gets the same document, as the guide is the only item. Without a guide the
    // answer is an empty file URL, but showUserGuide returns before it opens a viewer in that
    // case.
    return userGuideFileURL ? *userGuideFileURL : QUrl::fromLocalFile(QString());
}

void SettingsController::showUserGuide() {
    if (!userGuideFileURL) {
        std::fprintf(stderr, "User guide: none among the resources\n");
        return;
    }
    auto viewer = std::make_shared<UserGuideController>();
    // The viewer gets its document from previewItemAt, so the source is set before an item is
    // chosen below.
    viewer->setDataSource(this);
    // A file that is there but cannot be previewed ends here, so no empty viewer is pushed.
    if (!ui::DocumentPreviewController::canPreview(*userGuideFileURL)) {
        std::fprintf(stderr, "User guide: %s is not a readable PDF\n",
                     userGuideFileURL->toString().toUtf8().constData());
        return;
    }
    viewer->setCurrentPreviewItemIndex(0);
    viewer->setTitle("User Guide");
    if (auto* nav = navigationController()) nav->show(std::move(viewer));
}

// A version of "2.1" makes the line end in "v2.1"; if the entry is missing or not a string, only
// the name is shown.
std::string SettingsController::versionLine(const foundation::Dictionary& info) {
    std::string line = "Vantorelle ";
    if (auto it = info.find("CFBundleShortVersionString"); it != info.end() && it->second.ifString())
        line += "v" + *it->second.ifString();
    return line;
}

// All or nothing: a name "Camera" with version "2.1" gives "Camera v2.1", but if either is missing
// or not a string the result is empty and that line of the mail stays blank.
std::string SettingsController::appVersionInfo(const foundation::Dictionary& info) {
    const auto name = info.find("CFBundleDisplayName");
    const auto version = info.find("CFBundleShortVersionString");
    if (name == info.end() || version == info.end() || !name->second.ifString() ||
        !version->second.ifString())
        return "";
    return *name->second.ifString() + " v" + *version->second.ifString();
}

std::string SettingsController::supportMailBody(const std::string& appLine, const std::string& deviceLine,
                                                const std::string& systemLine) {
    // The leading line breaks leave the user room to write above the rule; the details for support
    // follow below it.
    return "\n\n\n\n\n----------\n" + appLine + "\n" + deviceLine + "\n" + systemLine;
}

void SettingsController::composeSupportMail() {
    if (!ui::MailComposer::canSendMail(urlOpener())) {
        std::fprintf(stderr, "Contact: no mail program to hand the message to\n");
        return;
    }
    const foundation::Dictionary& info = foundation::Bundle::main().infoDictionary();
    const auto address = info.find("SupportAddress");
    // A missing address does not stop the mail; the recipient is then an empty string.
    const std::string to =
        address != info.end() && address->second.ifString() ? *address->second.ifString() : "";
    // Held in a member so that the composer outlives this call; it stays until
    // mailComposeDidFinish drops it or another press replaces it.
    mailComposer_ = std::make_unique<ui::MailComposer>();
    mailComposer_->setMailComposeDelegate(this);
    mailComposer_->setToRecipients({to});
    mailComposer_->setMessageBody(
        supportMailBody(appVersionInfo(info), UIDevice::modelName(UIDevice::currentModel()),
                        ui::SystemInfo::systemName() + " " + ui::SystemInfo::systemVersion()),
        false);
    mailComposer_->present(urlOpener());
}

void SettingsController::mailComposeDidFinish(ui::MailComposer&, ui::MailComposeResult) {
    // Whatever became of the mail, the composer goes.
    mailComposer_.reset();
}

void SettingsController::openAppStorePage() {
    const foundation::Dictionary& info = foundation::Bundle::main().infoDictionary();
    const auto page = info.find("StorePageURL");
    const QUrl url = page != info.end() && page->second.ifString()
                         ? QUrl(QString::fromStdString(*page->second.ifString()), QUrl::StrictMode)
                         : QUrl();
    // A missing entry gives an empty URL, which is not valid. A text such as "store/app" does
    // parse, but has no scheme and so counts as relative; both are turned away here.
    if (!url.isValid() || url.isRelative()) {
        std::fprintf(stderr, "Rate: the store page address does not parse\n");
        return;
    }
    ui::UrlOpener& opener = urlOpener();
    // Asked first, so that a system with no program for the address gets a message on stderr and
    // no attempt to open it.
    if (!opener.canOpen(url)) {
        std::fprintf(stderr, "Rate: nothing here opens %s\n", url.toString().toUtf8().constData());
        return;
    }
    opener.open(url);
}
