/*
 * Lists the interface languages and stores the chosen one. Loading the view turns the stored
 * preference into a row index, and the cells colour themselves by comparing their row with that
 * index. A tap moves the index, redraws the table, writes the preference and leaves the screen.
 * Codes and names are parallel lists, so a row number means the same language in both.
 */
#include "settings/SettingsLanguageController.h"

#include "controls/QtColor.h"
#include "core/Constants.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SystemColors.h"
#include "platform/ui/TableViewCell.h"

using foundation::localized;

namespace {

// The order is the row order and must match the keys in languageNames(). It also decides which
// code wins in languageIndexFor().
const std::vector<std::string> kCodes = {"en", "it", "es", "nl", "de", "pt", "fr", "ru", "zh", "ja", "ko"};

std::vector<std::string> languageNames() {
    std::vector<std::string> names;
    for (const char* key :
         {"English_STR", "Italian_STR", "Spanish_STR", "Dutch_STR", "German_STR", "Portuguese_STR",
          "French_STR", "Russian_STR", "Chinese_STR", "Japanese_STR", "Korean_STR"})
        names.push_back(localized(key));
    return names;
}

} // namespace

SettingsLanguageController::SettingsLanguageController()
    : ui::TableViewController(ui::TableViewStyle::plain), languageCodes(kCodes), languages(languageNames()) {
    setPrefersStatusBarHidden(true);
}

int SettingsLanguageController::languageIndexFor(const std::vector<std::string>& codes,
                                                 const std::string& preferred) {
    // The search is case-sensitive and accepts a code anywhere in the string, so region and script
    // suffixes do no harm: "pt-BR" gives 5 and "zh-Hans" gives 8. An earlier code wins over a
    // later one.
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (preferred.find(codes[i]) != std::string::npos) return static_cast<int>(i);
    return 0;
}

void SettingsLanguageController::viewDidLoad() {
    navigationItem().title = localized("LanguageTitle_STR");
    navigationItem().leftItems = {ui::BarButtonItem::done([this] { popView(); })};
    tableView()->registerCell(tableCellId,
                              [](const std::string& id) { return ui::make<ui::TableViewCell>(id); });
    tableView()->setAllowsMultipleSelection(false);
    // Sets the index before viewDidAppear() reloads the table, so that reload colours the right
    // row.
    findCurrentLanguage();
}

void SettingsLanguageController::viewWillAppear(bool) {
    // The title and the done button sit in the navigation bar, so it has to be showing whenever
    // this screen appears.
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, false);
}

void SettingsLanguageController::viewDidAppear(bool) {
    tableView()->reloadData();
}

void SettingsLanguageController::popView() {
    if (auto* nav = navigationController()) nav->popViewController(true);
}

// Only the first entry of the stored list counts. A missing value, one that is not a list, an
// empty list or a first entry that is not a string leaves the index at 0, the English row.
void SettingsLanguageController::findCurrentLanguage() {
    const auto stored = foundation::UserDefaults::standard().object("AppleLanguages");
    if (!stored) return;
    const foundation::Array* list = stored->ifArray();
    if (!list || list->empty()) return;
    const std::string* first = list->front().ifString();
    if (!first) return;
    currentLanguageIndex = languageIndexFor(languageCodes, *first);
}

ui::TableViewCell* SettingsLanguageController::cellForRow(ui::TableView& table, ui::IndexPath p) {
    ui::TableViewCell* cell = table.dequeueReusableCell(tableCellId, p);
    if (!cell || p.row < 0 || p.row >= static_cast<int>(languages.size())) return cell;
    cell->textLabel()->setText(languages[static_cast<std::size_t>(p.row)]);
    // Both colours are set explicitly because a reused cell may still carry the red of the row it
    // showed before.
    cell->textLabel()->setTextColor(p.row == currentLanguageIndex ? qColor(Constants::Color::accentRed)
                                                                  : ui::SystemColors::white());
    return cell;
}

void SettingsLanguageController::selectLanguage(int row) {
    // A row outside the list changes nothing and keeps the screen open.
    if (row < 0 || row >= static_cast<int>(languageCodes.size())) return;
    currentLanguageIndex = row;
    tableView()->reloadData();
    auto& defaults = foundation::UserDefaults::standard();
    // Stores a list of one code, the form findCurrentLanguage() reads back: row 4 stores {"de"},
    // which gives index 4 on the next load.
    defaults.set("AppleLanguages", foundation::Array{languageCodes[static_cast<std::size_t>(row)]});
    defaults.synchronize();
    popView();
}
