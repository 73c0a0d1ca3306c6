#pragma once
// The device models the app knows by name, found from the hardware
// identifier through a fixed table. The photo metadata writes the display
// name as the camera model; the lens switcher and the support mail use it too.

#include <string>
#include <string_view>

struct UIDevice {
    enum class Model {
        simulator = 0,
        iPod1 = 1,
        iPod2 = 2,
        iPod3 = 3,
        iPod4 = 4,
        iPod5 = 5,
        iPod6 = 6,
        iPod7 = 7,
        iPad1 = 8,
        iPad2 = 9,
        iPad3 = 10,
        iPad4 = 11,
        iPad5 = 12,
        iPad6 = 13,
        iPad7 = 14,
        iPad8 = 15,
        iPad9 = 16,
        iPad10 = 17,
        iPadMini1 = 18,
        iPadMini2 = 19,
        iPadMini3 = 20,
        iPadMini4 = 21,
        iPadMini5 = 22,
        iPadMini6 = 23,
        iPadAir_1 = 24,
        iPadAir_2 = 25,
        iPadAir_3 = 26,
        iPadAir_4 = 27,
        iPadAir_5 = 28,
        iPadAir_6 = 29,
        iPadAir_7 = 30,
        iPadPro9 = 31,
        iPadPro10 = 32,
        iPadPro11_1 = 33,
        iPadPro11_2 = 34,
        iPadPro11_3 = 35,
        iPadPro11_4 = 36,
        iPadPro11_5 = 37,
        iPadPro12_1 = 38,
        iPadPro12_2 = 39,
        iPadPro12_3 = 40,
        iPadPro12_4 = 41,
        iPadPro12_5 = 42,
        iPadPro12_6 = 43,
        iPadPro12_7 = 44,
        iPhone4 = 45,
        iPhone4S = 46,
        iPhone5 = 47,
        iPhone5S = 48,
        iPhone5C = 49,
        iPhone6 = 50,
        iPhone6plus = 51,
        iPhone6S = 52,
        iPhone6Splus = 53,
        iPhoneSE = 54,
        iPhoneSE2 = 55,
        iPhone7 = 56,
        iPhone7plus = 57,
        iPhone8 = 58,
        iPhone8plus = 59,
        iPhoneX = 60,
        iPhoneXS = 61,
        iPhoneXSMax = 62,
        iPhoneXR = 63,
        iPhone11 = 64,
        iPhone11Pro = 65,
        iPhone11ProMax = 66,
        iPhone12Mini = 67,
        iPhone12 = 68,
        iPhone12Pro = 69,
        iPhone12ProMax = 70,
        iPhone13Pro = 71,
        iPhone13ProMax = 72,
        iPhone13Mini = 73,
        iPhone13 = 74,
        iPhoneSE3 = 75,
        iPhone14 = 76,
        iPhone14Plus = 77,
        iPhone14Pro = 78,
        iPhone14ProMax = 79,
        iPhone15 = 80,
        iPhone15Plus = 81,
        iPhone15Pro = 82,
        iPhone15ProMax = 83,
        iPhone16 = 84,
        iPhone16Plus = 85,
        iPhone16Pro = 86,
        iPhone16ProMax = 87,
        unrecognized = 88
    };

    /// The running device's model, looked up anew at each call from the
    /// hardware identifier (the device profile's, else the machine's own).
    static Model currentModel();
    /// The model of a hardware identifier; unrecognized when the table does
    /// not hold it (also for an empty identifier).
    static Model modelForIdentifier(std::string_view identifier);
    /// The display name ("iPhone 14 Pro", "simulator/sandbox", "unrecognized").
    static std::string modelName(Model model);
    /// Number of rows of the identifier table.
    static std::size_t identifierCount();
};
