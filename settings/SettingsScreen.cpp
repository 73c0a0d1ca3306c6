/*
 * Assembles the settings screen and hands the camera screen a factory for it, so each call of the
 * factory builds a new controller.
 */
#include "settings/SettingsScreen.h"

#include "core/SettingsData.h"
#include "platform/foundation/Bundle.h"
#include "screen/ViewController.h"
#include "settings/SettingsController.h"

#include <filesystem>

std::shared_ptr<SettingsController> makeSettingsScreen() {
    auto controller = std::make_shared<SettingsController>(ui::TableViewStyle::grouped);
    // Set before the view loads, because the cells take their starting values from the store at
    // that point.
    controller->settings = sharedSettings();
    if (const auto guide = foundation::Bundle::main().pathForResource("UserGuide", "pdf")) {
        std::error_code ec;
        // The error_code overload reports failure as false instead of throwing, so an unreadable
        // path just leaves the guide URL unset.
        if (std::filesystem::is_regular_file(*guide, ec))
            controller->userGuideFileURL = QUrl::fromLocalFile(QString::fromStdString(guide->string()));
    }
    return controller;
}

void registerSettingsScreen() {
    ViewController::setSettingsFactory([] { return makeSettingsScreen(); });
}
