// The crop, flash and timer icon tables that the dialogs, the top toolbar
// and the capture row share, and that every named icon is in the bundle.

#include "controls/options/CropType.h"
#include "controls/options/FlashType.h"
#include "controls/options/TimerType.h"
#include "controls/WhiteBalanceDialog.h"
#include "platform/ui/Image.h"

#include <gtest/gtest.h>

namespace {

// Checks each row twice: the option must give the listed name, and the bundle must hold an image
// of that name. An empty name means that the option has no icon, so the lookup is skipped for it.
// The raw value is printed on failure because it identifies the row.
template <class E> void expectIcons(const std::vector<std::pair<E, std::string>>& table) {
    for (const auto& [option, name] : table) {
        EXPECT_EQ(iconName(option), name) << rawValue(option);
        if (!name.empty()) {
            EXPECT_FALSE(ui::Image::named(name).isNull()) << name;
        }
    }
}

// The option type is spelled out in each call because a template argument cannot be deduced from a
// nested braced list.
TEST(OptionIconsTest, EachOptionNamesItsIcon) {
    expectIcons<CropType>({{CropType::unknown, ""},
                           {CropType::crop_4x3, "crop-4x3"},
                           {CropType::crop_16x9, "crop-16x9"},
                           {CropType::crop_3x2, "crop-3x2"},
                           {CropType::crop_1x1, "crop-1x1"}});
    expectIcons<FlashType>({{FlashType::unknown, ""},
                            {FlashType::flashAuto, "flash-auto"},
                            {FlashType::flashOn, "flash-on"},
                            {FlashType::flashOff, "flash-off"},
                            {FlashType::torchOff, "torch-off"},
                            {FlashType::torchOn, "torch-on"}});
    // Unlike the crop and flash tables, this one has no row with an empty name: off has its own
    // picture, so each row is looked up in the bundle.
    expectIcons<TimerType>({{TimerType::off, "timer-off"},
                            {TimerType::sec1, "timer-sec1"},
                            {TimerType::sec3, "timer-sec3"},
                            {TimerType::sec5, "timer-sec5"},
                            {TimerType::sec10, "timer-sec10"},
                            {TimerType::sec30, "timer-sec30"}});
}

// A temperature of -1 marks a type without a fixed value. The grey card has -1 but still names an
// icon, so the two columns have to be checked separately.
TEST(OptionIconsTest, WhiteBalancePresetsSendTheirTemperatures) {
    const std::tuple<WhiteBalanceType, int, const char*> table[] = {
        {WhiteBalanceType::unknown, -1, ""},
        {WhiteBalanceType::grayCard, -1, "white-balance-greycard"},
        {WhiteBalanceType::shade, 7000, "white-balance-shade"},
        {WhiteBalanceType::cloudy, 6000, "white-balance-cloudy"},
        {WhiteBalanceType::daylight, 5200, "white-balance-daylight"},
        {WhiteBalanceType::fluorescent, 4000, "white-balance-fluorescent"},
        {WhiteBalanceType::tungsten, 3200, "white-balance-tungsten"},
    };
    // The icon names are only compared here; the images behind them are not loaded.
    for (const auto& [type, kelvin, icon] : table) {
        EXPECT_EQ(WhiteBalanceDialog::temperature(type), kelvin);
        EXPECT_EQ(WhiteBalanceDialog::iconName(type), icon);
    }
}

} // namespace
