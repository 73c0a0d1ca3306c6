#pragma once
// The language screen: the eleven interface languages by name (in the
// language the app runs in now), the current one in red. A choice replaces
// the app's preferred-language list ("AppleLanguages" in the standard user
// defaults) with that one code, synchronises and pops; it takes effect at
// the next start. Main queue only.

#include "platform/ui/TableViewController.h"

#include <string>
#include <vector>

class SettingsLanguageController : public ui::TableViewController {
public:
    static constexpr double rowHeight = 60;

    SettingsLanguageController();

    const std::vector<std::string> languageCodes;
    const std::vector<std::string> languages;
    int currentLanguageIndex = 0;
    const std::string tableCellId = "SettingsLanguageCell";

    /// The row of the first code occurring inside `preferred` (0 when none).
    static int languageIndexFor(const std::vector<std::string>& codes, const std::string& preferred);

    void popView();
    void selectLanguage(int row);

    int numberOfRows(ui::TableView&, int) override { return static_cast<int>(languages.size()); }
    ui::TableViewCell* cellForRow(ui::TableView& table, ui::IndexPath indexPath) override;
    double heightForRow(ui::TableView&, ui::IndexPath) override { return rowHeight; }
    void didSelectRow(ui::TableView&, ui::IndexPath indexPath) override { selectLanguage(indexPath.row); }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

private:
    void findCurrentLanguage();
};
