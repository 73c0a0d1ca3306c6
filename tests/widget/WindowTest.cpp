/*
 * Loads the built extension, shows its host window and sends mouse clicks, while both host actions
 * record into one list in the order they fire. The sequence matters: placeholder first, then
 * exposure and an event pass, then geometry and clicks.
 */
#include "platform/widgetkit/ExtensionLoader.h"
#include "platform/widgetkit/WidgetHostWindow.h"

#include "WidgetTestSupport.h"

#include <QTest>

using namespace widgettest;
using namespace widgetkit;

TEST_F(WidgetTest, WindowShowsTheWidgetAndTheControlAndAClickIsATap) {
    auto loaded = loadExtension(EXTENSION_DIR, {18, 0, 0});
    ASSERT_TRUE(std::holds_alternative<LoadedExtension>(loaded)) << std::get<std::string>(loaded);
    const auto& extension = std::get<LoadedExtension>(loaded);
    // Declared before the host, whose actions hold a reference to it.
    std::vector<std::string> events;
    WidgetHost::Actions actions;
    actions.openUrl = [&](const std::string& url) {
        events.push_back(url);
        return true;
    };
    actions.openApp = [&] {
        events.push_back("app");
        return true;
    };
    WidgetHost host(extension.bundle, extension.resources, actions);
    WidgetHostWindow window(host);
    EXPECT_TRUE(host.showsPlaceholder());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents(); // the timeline replaces the placeholder
    EXPECT_FALSE(host.showsPlaceholder());
    EXPECT_EQ(window.widgetRect().size(), QSizeF(338, 158));
    EXPECT_EQ(window.controlRect(0).size(), QSizeF(64, 64));

    // x 250 is right of the middle (169) of the 338-wide widget, where the second mode, selfie, is
    // shown.
    const QPointF selfie = window.widgetRect().topLeft() + QPointF(250, 60);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, selfie.toPoint());
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, window.controlRect(0).center().toPoint());
    // A click outside both the widget and the round button does nothing.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, window.controlRect(0).topLeft().toPoint());
    // Three clicks must give exactly two events; comparing the whole list also catches an extra or
    // reordered one.
    EXPECT_EQ(events, (std::vector<std::string>{"vantorelle://mode.selfie", "app"}));

    window.grab().save(QDir(artifactsDir()).filePath("window.png"));
}
