/*
 * Turns a hardware identifier such as "iPhone15,2" into a Model value, and a Model value into its
 * display name. The first step is an exact lookup in one table that is built once and then only
 * read; the second is a switch with no link to that table. The running device's identifier goes
 * through the same lookup as one handed in by a caller. A new device therefore needs an
 * enumerator, a table row for each of its identifiers and a name case. No call has to come before
 * another, and an identifier without a row ends as the text "unrecognized".
 */
#include "core/DeviceModel.h"

#include "platform/sensors/HardwareIdentifier.h"

#include <string>
#include <unordered_map>

namespace {

using M = UIDevice::Model;

// The table sits behind a function so that it is built on the first lookup or count, not during
// program start, where another file's static initialiser could reach it too early.
const std::unordered_map<std::string_view, M>& identifierTable() {
    // The keys are views into string literals, which live as long as the program, so the map owns
    // no text. A key built from a temporary string would dangle here. Several identifiers may
    // share one model, but each key must be unique: the map keeps just one of two rows with the
    // same key and reports nothing. C++ makes the first initialisation of a local static
    // thread-safe, and the const map is not changed afterwards.
    static const std::unordered_map<std::string_view, M> table{
        {"i386", M::simulator},
        {"x86_64", M::simulator},
        {"iPod1,1", M::iPod1},
        {"iPod2,1", M::iPod2},
        {"iPod3,1", M::iPod3},
        {"iPod4,1", M::iPod4},
        {"iPod5,1", M::iPod5},
        {"iPod7,1", M::iPod6},
        {"iPod9,1", M::iPod7},
        {"iPad1,1", M::iPad1},
        {"iPad1,2", M::iPad1},
        {"iPad2,1", M::iPad2},
        {"iPad2,2", M::iPad2},
        {"iPad2,3", M::iPad2},
        {"iPad2,4", M::iPad2},
        {"iPad3,1", M::iPad3},
        {"iPad3,2", M::iPad3},
        {"iPad3,3", M::iPad3},
        {"iPad3,4", M::iPad4},
        {"iPad3,5", M::iPad4},
        {"iPad3,6", M::iPad4},
        {"iPad6,11", M::iPad5},
        {"iPad6,12", M::iPad5},
        {"iPad7,5", M::iPad6},
        {"iPad7,6", M::iPad6},
        {"iPad7,11", M::iPad7},
        {"iPad7,12", M::iPad7},
        {"iPad11,6", M::iPad8},
        {"iPad11,7", M::iPad8},
        {"iPad12,1", M::iPad9},
        {"iPad12,2", M::iPad9},
        {"iPad13,18", M::iPad10},
        {"iPad13,19", M::iPad10},
        {"iPad2,5", M::iPadMini1},
        {"iPad2,6", M::iPadMini1},
        {"iPad2,7", M::iPadMini1},
        {"iPad4,4", M::iPadMini2},
        {"iPad4,5", M::iPadMini2},
        {"iPad4,6", M::iPadMini2},
        {"iPad4,7", M::iPadMini3},
        {"iPad4,8", M::iPadMini3},
        {"iPad4,9", M::iPadMini3},
        {"iPad5,1", M::iPadMini4},
        {"iPad5,2", M::iPadMini4},
        {"iPad11,1", M::iPadMini5},
        {"iPad11,2", M::iPadMini5},
        {"iPad14,1", M::iPadMini6},
        {"iPad14,2", M::iPadMini6},
        {"iPad4,1", M::iPadAir_1},
        {"iPad4,2", M::iPadAir_1},
        {"iPad4,3", M::iPadAir_1},
        {"iPad5,3", M::iPadAir_2},
        {"iPad5,4", M::iPadAir_2},
        {"iPad11,3", M::iPadAir_3},
        {"iPad11,4", M::iPadAir_3},
        {"iPad13,1", M::iPadAir_4},
        {"iPad13,2", M::iPadAir_4},
        {"iPad13,16", M::iPadAir_5},
        {"iPad13,17", M::iPadAir_5},
        {"iPad14,8", M::iPadAir_6},
        {"iPad14,9", M::iPadAir_6},
        {"iPad14,10", M::iPadAir_7},
        {"iPad14,11", M::iPadAir_7},
        {"iPad6,3", M::iPadPro9},
        {"iPad6,4", M::iPadPro9},
        {"iPad7,3", M::iPadPro10},
        {"iPad7,4", M::iPadPro10},
        {"iPad8,1", M::iPadPro11_1},
        {"iPad8,2", M::iPadPro11_1},
        {"iPad8,3", M::iPadPro11_1},
        {"iPad8,4", M::iPadPro11_1},
        {"iPad8,9", M::iPadPro11_2},
        {"iPad8,10", M::iPadPro11_2},
        {"iPad13,4", M::iPadPro11_3},
        {"iPad13,5", M::iPadPro11_3},
        {"iPad13,6", M::iPadPro11_3},
        {"iPad13,7", M::iPadPro11_3},
        {"iPad14,3", M::iPadPro11_4},
        {"iPad14,4", M::iPadPro11_4},
        {"iPad16,3", M::iPadPro11_5},
        {"iPad16,4", M::iPadPro11_5},
        {"iPad6,7", M::iPadPro12_1},
        {"iPad6,8", M::iPadPro12_1},
        {"iPad7,1", M::iPadPro12_2},
        {"iPad7,2", M::iPadPro12_2},
        {"iPad8,5", M::iPadPro12_3},
        {"iPad8,6", M::iPadPro12_3},
        {"iPad8,7", M::iPadPro12_3},
        {"iPad8,8", M::iPadPro12_3},
        {"iPad8,11", M::iPadPro12_4},
        {"iPad8,12", M::iPadPro12_4},
        {"iPad13,8", M::iPadPro12_5},
        {"iPad13,9", M::iPadPro12_5},
        {"iPad13,10", M::iPadPro12_5},
        {"iPad13,11", M::iPadPro12_5},
        {"iPad14,5", M::iPadPro12_6},
        {"iPad14,6", M::iPadPro12_6},
        {"iPad16,5", M::iPadPro12_7},
        {"iPad16,6", M::iPadPro12_7},
        {"iPhone3,1", M::iPhone4},
        {"iPhone3,2", M::iPhone4},
        {"iPhone3,3", M::iPhone4},
        {"iPhone4,1", M::iPhone4S},
        {"iPhone5,1", M::iPhone5},
        {"iPhone5,2", M::iPhone5},
        {"iPhone6,1", M::iPhone5S},
        {"iPhone6,2", M::iPhone5S},
        {"iPhone5,3", M::iPhone5C},
        {"iPhone5,4", M::iPhone5C},
        {"iPhone7,2", M::iPhone6},
        {"iPhone7,1", M::iPhone6plus},
        {"iPhone8,1", M::iPhone6S},
        {"iPhone8,2", M::iPhone6Splus},
        {"iPhone8,4", M::iPhoneSE},
        {"iPhone12,8", M::iPhoneSE2},
        {"iPhone9,1", M::iPhone7},
        {"iPhone9,3", M::iPhone7},
        {"iPhone9,2", M::iPhone7plus},
        {"iPhone9,4", M::iPhone7plus},
        {"iPhone10,1", M::iPhone8},
        {"iPhone10,4", M::iPhone8},
        {"iPhone10,2", M::iPhone8plus},
        {"iPhone10,5", M::iPhone8plus},
        {"iPhone10,3", M::iPhoneX},
        {"iPhone10,6", M::iPhoneX},
        {"iPhone11,2", M::iPhoneXS},
        {"iPhone11,4", M::iPhoneXSMax},
        {"iPhone11,6", M::iPhoneXSMax},
        {"iPhone11,8", M::iPhoneXR},
        {"iPhone12,1", M::iPhone11},
        {"iPhone12,3", M::iPhone11Pro},
        {"iPhone12,5", M::iPhone11ProMax},
        {"iPhone13,1", M::iPhone12Mini},
        {"iPhone13,2", M::iPhone12},
        {"iPhone13,3", M::iPhone12Pro},
        {"iPhone13,4", M::iPhone12ProMax},
        {"iPhone14,2", M::iPhone13Pro},
        {"iPhone14,3", M::iPhone13ProMax},
        {"iPhone14,4", M::iPhone13Mini},
        {"iPhone14,5", M::iPhone13},
        {"iPhone14,6", M::iPhoneSE3},
        {"iPhone14,7", M::iPhone14},
        {"iPhone14,8", M::iPhone14Plus},
        {"iPhone15,2", M::iPhone14Pro},
        {"iPhone15,3", M::iPhone14ProMax},
        {"iPhone15,4", M::iPhone15},
        {"iPhone15,5", M::iPhone15Plus},
        {"iPhone16,1", M::iPhone15Pro},
        {"iPhone16,2", M::iPhone15ProMax},
        {"iPhone17,3", M::iPhone16},
        {"iPhone17,4", M::iPhone16Plus},
        {"iPhone17,1", M::iPhone16Pro},
        {"iPhone17,2", M::iPhone16ProMax},
    };
    // Returning a reference is sound because the static map outlives each caller, and it spares a
    // copy of the whole table on every lookup.
    return table;
}

} // namespace

// Trims zero characters from both ends, then looks for an exact, case-sensitive match.
// "iPhone15,2" followed by zero padding becomes "iPhone15,2" and gives iPhone14Pro, while
// "iPhone15" alone gives unrecognized, since no prefix or family match is tried. The parameter is
// a view passed by value, so trimming moves its ends and leaves the caller's buffer as it was.
UIDevice::Model UIDevice::modelForIdentifier(std::string_view identifier) {
    // The identifier may come padded with zero characters, as uname's
    // fixed-size field holds it.
    while (!identifier.empty() && identifier.front() == '\0')
        identifier.remove_prefix(1);
    // The empty test has to come first, because back() on an empty view is undefined. An
    // identifier made up only of zeros is already empty after the loop above and skips this one.
    while (!identifier.empty() && identifier.back() == '\0')
        identifier.remove_suffix(1);
    // Bound by reference, so that find() and end() below work on the same map object; iterators of
    // two different maps must not be compared.
    const auto& table = identifierTable();
    // A zero character in the middle of the identifier survives the trimming and takes part in the
    // comparison, so such text matches no row.
    const auto found = table.find(identifier);
    // The end test guards the dereference. An empty identifier also lands on unrecognized, because
    // the table has no empty key.
    return found == table.end() ? Model::unrecognized : found->second;
}

// Keeps no cached result, so a changed identifier shows at the next call. What comes back is a
// plain enum value, so nothing refers to the identifier's text once the call has ended.
UIDevice::Model UIDevice::currentModel() {
    return modelForIdentifier(sensors::hardwareIdentifier());
}

// Counts identifiers, not models: iPad2 alone adds four, "iPad2,1" to "iPad2,4". A row lost to a
// duplicate key is not counted, which makes the number a usable check that each row written in the
// table was kept.
std::size_t UIDevice::identifierCount() {
    return identifierTable().size();
}

// Maps each enumerator to fixed text and returns a new string that the caller owns. The names are
// spelled out here rather than derived from the enumerators, as the two often differ: iPadAir_1
// reads "iPad Air 1" and iPadPro9 reads "iPad Pro 9.7 inch". Since photo metadata carries this
// text as the camera model, editing a string changes what later photos record.
std::string UIDevice::modelName(Model model) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a model added without a name.
    switch (model) {
    // Reached from two table rows, "i386" and "x86_64", which name a processor architecture
    // instead of a device.
    case UIDevice::Model::simulator:
        return "simulator/sandbox";
    case UIDevice::Model::iPod1:
        return "iPod 1";
    case UIDevice::Model::iPod2:
        return "iPod 2";
    case UIDevice::Model::iPod3:
        return "iPod 3";
    case UIDevice::Model::iPod4:
        return "iPod 4";
    case UIDevice::Model::iPod5:
        return "iPod 5";
    // The number in the name follows the model and not the identifier: this one is found from
    // "iPod7,1", and iPod7 from "iPod9,1".
    case UIDevice::Model::iPod6:
        return "iPod 6";
    case UIDevice::Model::iPod7:
        return "iPod 7";
    case UIDevice::Model::iPad1:
        return "iPad 1";
    case UIDevice::Model::iPad2:
        return "iPad 2";
    case UIDevice::Model::iPad3:
        return "iPad 3";
    case UIDevice::Model::iPad4:
        return "iPad 4";
    case UIDevice::Model::iPad5:
        return "iPad 5";
    case UIDevice::Model::iPad6:
        return "iPad 6";
    case UIDevice::Model::iPad7:
        return "iPad 7";
    case UIDevice::Model::iPad8:
        return "iPad 8";
    case UIDevice::Model::iPad9:
        return "iPad 9";
    case UIDevice::Model::iPad10:
        return "iPad 10";
    // The identifier family does not tell the product line either. "iPad2,5" is an iPad Mini 1
    // while "iPad2,4" is an iPad 2, so the table needs full identifiers.
    case UIDevice::Model::iPadMini1:
        return "iPad Mini 1";
    case UIDevice::Model::iPadMini2:
        return "iPad Mini 2";
    case UIDevice::Model::iPadMini3:
        return "iPad Mini 3";
    case UIDevice::Model::iPadMini4:
        return "iPad Mini 4";
    case UIDevice::Model::iPadMini5:
        return "iPad Mini 5";
    case UIDevice::Model::iPadMini6:
        return "iPad Mini 6";
    case UIDevice::Model::iPadAir_1:
        return "iPad Air 1";
    case UIDevice::Model::iPadAir_2:
        return "iPad Air 2";
    case UIDevice::Model::iPadAir_3:
        return "iPad Air 3";
    case UIDevice::Model::iPadAir_4:
        return "iPad Air 4";
    case UIDevice::Model::iPadAir_5:
        return "iPad Air 5";
    case UIDevice::Model::iPadAir_6:
        return "iPad Air 6";
    case UIDevice::Model::iPadAir_7:
        return "iPad Air 7";
    case UIDevice::Model::iPadPro9:
        return "iPad Pro 9.7 inch";
    case UIDevice::Model::iPadPro10:
        return "iPad Pro 10.5 inch";
    // The first model of this size carries no number and the second one gets "2", so the suffix
    // starts one step later than a reader of iPadPro11_1 might expect. The 12.9 inch names follow
    // the same pattern.
    case UIDevice::Model::iPadPro11_1:
        return "iPad Pro 11.0 inch";
    case UIDevice::Model::iPadPro11_2:
        return "iPad Pro 11.0 inch 2";
    case UIDevice::Model::iPadPro11_3:
        return "iPad Pro 11.0 inch 3";
    case UIDevice::Model::iPadPro11_4:
        return "iPad Pro 11.0 inch 4";
    case UIDevice::Model::iPadPro11_5:
        return "iPad Pro 11.0 inch 5";
    case UIDevice::Model::iPadPro12_1:
        return "iPad Pro 12.9 inch";
    case UIDevice::Model::iPadPro12_2:
        return "iPad Pro 12.9 inch 2";
    case UIDevice::Model::iPadPro12_3:
        return "iPad Pro 12.9 inch 3";
    case UIDevice::Model::iPadPro12_4:
        return "iPad Pro 12.9 inch 4";
    case UIDevice::Model::iPadPro12_5:
        return "iPad Pro 12.9 inch 5";
    case UIDevice::Model::iPadPro12_6:
        return "iPad Pro 12.9 inch 6";
    case UIDevice::Model::iPadPro12_7:
        return "iPad Pro 12.9 inch 7";
    case UIDevice::Model::iPhone4:
        return "iPhone 4";
    case UIDevice::Model::iPhone4S:
        return "iPhone 4S";
    case UIDevice::Model::iPhone5:
        return "iPhone 5";
    case UIDevice::Model::iPhone5S:
        return "iPhone 5S";
    case UIDevice::Model::iPhone5C:
        return "iPhone 5C";
    // The identifiers run against the names here: "iPhone7,2" is the iPhone 6 and "iPhone7,1" the
    // iPhone 6 Plus. Sorting rows by number must not swap their models.
    case UIDevice::Model::iPhone6:
        return "iPhone 6";
    case UIDevice::Model::iPhone6plus:
        return "iPhone 6 Plus";
    case UIDevice::Model::iPhone6S:
        return "iPhone 6S";
    case UIDevice::Model::iPhone6Splus:
        return "iPhone 6S Plus";
    case UIDevice::Model::iPhoneSE:
        return "iPhone SE";
    case UIDevice::Model::iPhoneSE2:
        return "iPhone SE 2d generation";
    case UIDevice::Model::iPhone7:
        return "iPhone 7";
    case UIDevice::Model::iPhone7plus:
        return "iPhone 7 Plus";
    case UIDevice::Model::iPhone8:
        return "iPhone 8";
    case UIDevice::Model::iPhone8plus:
        return "iPhone 8 Plus";
    case UIDevice::Model::iPhoneX:
        return "iPhone X";
    case UIDevice::Model::iPhoneXS:
        return "iPhone XS";
    case UIDevice::Model::iPhoneXSMax:
        return "iPhone XS Max";
    case UIDevice::Model::iPhoneXR:
        return "iPhone XR";
    case UIDevice::Model::iPhone11:
        return "iPhone 11";
    case UIDevice::Model::iPhone11Pro:
        return "iPhone 11 Pro";
    case UIDevice::Model::iPhone11ProMax:
        return "iPhone 11 Pro Max";
    case UIDevice::Model::iPhone12Mini:
        return "iPhone 12 Mini";
    case UIDevice::Model::iPhone12:
        return "iPhone 12";
    case UIDevice::Model::iPhone12Pro:
        return "iPhone 12 Pro";
    case UIDevice::Model::iPhone12ProMax:
        return "iPhone 12 Pro Max";
    case UIDevice::Model::iPhone13Pro:
        return "iPhone 13 Pro";
    case UIDevice::Model::iPhone13ProMax:
        return "iPhone 13 Pro Max";
    case UIDevice::Model::iPhone13Mini:
        return "iPhone 13 Mini";
    case UIDevice::Model::iPhone13:
        return "iPhone 13";
    case UIDevice::Model::iPhoneSE3:
        return "iPhone SE 3d generation";
    // Found from "iPhone14,7", whereas "iPhone14,5" is an iPhone 13 and "iPhone15,2" an iPhone 14
    // Pro, so one model year can span two identifier families.
    case UIDevice::Model::iPhone14:
        return "iPhone 14";
    case UIDevice::Model::iPhone14Plus:
        return "iPhone 14 Plus";
    case UIDevice::Model::iPhone14Pro:
        return "iPhone 14 Pro";
    case UIDevice::Model::iPhone14ProMax:
        return "iPhone 14 Pro Max";
    case UIDevice::Model::iPhone15:
        return "iPhone 15";
    case UIDevice::Model::iPhone15Plus:
        return "iPhone 15 Plus";
    case UIDevice::Model::iPhone15Pro:
        return "iPhone 15 Pro";
    case UIDevice::Model::iPhone15ProMax:
        return "iPhone 15 Pro Max";
    case UIDevice::Model::iPhone16:
        return "iPhone 16";
    case UIDevice::Model::iPhone16Plus:
        return "iPhone 16 Plus";
    case UIDevice::Model::iPhone16Pro:
        return "iPhone 16 Pro";
    case UIDevice::Model::iPhone16ProMax:
        return "iPhone 16 Pro Max";
    // Has its own case so that the switch covers the whole enum; a failed lookup passes through
    // here to become text.
    case UIDevice::Model::unrecognized:
        return "unrecognized";
    }
    // Reached only by a value that matches no enumerator, for example 89 cast to Model. Without
    // this line such a value would run off the end of a non-void function, which is undefined.
    return "unrecognized";
}
