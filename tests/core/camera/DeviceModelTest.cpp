/*
 * Checks the lookup from a hardware identifier to a device model and from the model to its display
 * name. Identifiers that the table lacks lead to a model of their own, unrecognized. Further tests
 * pin the size of the table, the trimming of zero bytes, and the choice between an overriding
 * identifier and the machine's own.
 */
#include "core/DeviceModel.h"

#include "platform/sensors/HardwareIdentifier.h"

#include <gtest/gtest.h>

using Model = UIDevice::Model;

struct ModelCase {
    const char* identifier;
    Model model;
    const char* name;
};

class DeviceModelTable : public ::testing::TestWithParam<ModelCase> {};

TEST_P(DeviceModelTable, IdentifierGivesModelAndName) {
    const auto& c = GetParam();
    EXPECT_EQ(UIDevice::modelForIdentifier(c.identifier), c.model) << c.identifier;
    // The name comes from the model, not from the identifier, so several identifiers can share
    // one: iPad8,1 and iPad8,4 both end at "iPad Pro 11.0 inch".
    EXPECT_EQ(UIDevice::modelName(UIDevice::modelForIdentifier(c.identifier)), c.name);
}

// Matching is exact and depends on case: "iphone15,2" with a small p is unrecognized, though
// "iPhone15,2" is in the table.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, DeviceModelTable,
    ::testing::Values(ModelCase{"iPhone12,8", Model::iPhoneSE2, "iPhone SE 2d generation"},
                      ModelCase{"iPhone14,6", Model::iPhoneSE3, "iPhone SE 3d generation"},
                      ModelCase{"iPhone17,3", Model::iPhone16, "iPhone 16"},
                      ModelCase{"iPhone17,1", Model::iPhone16Pro, "iPhone 16 Pro"},
                      ModelCase{"iPhone5,3", Model::iPhone5C, "iPhone 5C"},
                      ModelCase{"i386", Model::simulator, "simulator/sandbox"},
                      ModelCase{"x86_64", Model::simulator, "simulator/sandbox"},
                      ModelCase{"arm64", Model::unrecognized, "unrecognized"},
                      ModelCase{"aarch64", Model::unrecognized, "unrecognized"},
                      ModelCase{"", Model::unrecognized, "unrecognized"},
                      ModelCase{"iPad8,1", Model::iPadPro11_1, "iPad Pro 11.0 inch"},
                      ModelCase{"iPad8,4", Model::iPadPro11_1, "iPad Pro 11.0 inch"},
                      ModelCase{"iPad8,5", Model::iPadPro12_3, "iPad Pro 12.9 inch 3"},
                      ModelCase{"iPad13,18", Model::iPad10, "iPad 10"},
                      ModelCase{"iPhone15,2", Model::iPhone14Pro, "iPhone 14 Pro"},
                      ModelCase{"iphone15,2", Model::unrecognized, "unrecognized"}));

TEST(DeviceModel, TableHoldsEveryIdentifierOnceAndEveryModelButUnrecognized) {
    EXPECT_EQ(UIDevice::identifierCount(), 153u);
    // A model inserted before unrecognized moves this value, so the number has to be raised
    // together with the enumeration.
    EXPECT_EQ(static_cast<int>(Model::unrecognized), 88);
}

TEST(DeviceModel, ZeroPaddingFromTheFixedFieldIsTrimmed) {
    // The explicit length is needed because a view built from the bare literal would end at its
    // first zero byte. Two zeros, ten characters and three zeros make 15, and the literal's own
    // terminator is the 16th.
    EXPECT_EQ(UIDevice::modelForIdentifier(std::string_view("\0\0iPhone12,8\0\0\0", 16)), Model::iPhoneSE2);
}

TEST(DeviceModel, CurrentModelFollowsTheProfileIdentifierElseTheMachine) {
    // The identifier has to be looked up on each call. A model remembered from this first lookup
    // would still be returned after the override changes.
    sensors::setHardwareIdentifierOverride("iPhone15,2");
    EXPECT_EQ(UIDevice::currentModel(), Model::iPhone14Pro);
    sensors::setHardwareIdentifierOverride("");
    // Without a profile the machine's own identifier is looked up.
    EXPECT_EQ(UIDevice::currentModel(), UIDevice::modelForIdentifier(sensors::machineIdentifier()));
}
