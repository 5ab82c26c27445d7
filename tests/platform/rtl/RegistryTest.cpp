// The design-time registry without any package: what a program registers
// itself, read back in order, and removed by its tag.
#include "rtl/Registry.h"

#include <gtest/gtest.h>

namespace {

class TDialComponent : public TComponent {
public:
    static constexpr const char* ClassName() { return "TDialComponent"; }
    explicit TDialComponent(TComponent* AOwner) : TComponent(AOwner) {}
    static const TPublishedProperties& PublishedProperties() {
        static const TPublishedProperties Table = {{"Color", "TColor", "clRed", nullptr, nullptr},
                                                   {"Digits", "int", "10", nullptr, nullptr}};
        return Table;
    }
};

class TKnobComponent : public TDialComponent {
public:
    static constexpr const char* ClassName() { return "TKnobComponent"; }
    using TDialComponent::TDialComponent;
};

class TDialCategory : public TPropertyCategory {
public:
    static constexpr const char* ClassName() { return "TDialCategory"; }
    std::string Name() const override { return "Dial"; }
    std::string Description() const override { return "Dial properties"; }
};

class RegistryTest : public testing::Test {
protected:
    void TearDown() override { UnregisterPackage(""); }
};

TEST_F(RegistryTest, KeepsPagesClassesAndCategoriesInRegistrationOrder) {
    // The nullptr in the list is skipped. The page keeps the remaining two classes in the order
    // given, knob first.
    RegisterComponents("Dials", {ClassOf<TKnobComponent>(), nullptr, ClassOf<TDialComponent>()});
    // The same class on a second page gives a separate entry, so RegisteredComponents() with no
    // page argument returns 3 entries over both pages.
    RegisterComponents("Other", {ClassOf<TDialComponent>()});
    RegisterPropertiesInCategory(CategoryClassOf<TDialCategory>(), ClassOf<TDialComponent>(),
                                 {"Digits", "Color"});
    // Color now sits in two categories, and CategoriesOfProperty lists them in the order they were
    // registered: Dial, then Visual.
    RegisterPropertiesInCategory(CategoryClassOf<TVisualCategory>(), ClassOf<TDialComponent>(),
                                 {"Color"});

    EXPECT_EQ(RegisteredPages(), (std::vector<std::string>{"Dials", "Other"}));
    const auto Dials = RegisteredComponents("Dials");
    ASSERT_EQ(Dials.size(), 2u);
    EXPECT_STREQ(Dials[0].ComponentClass->ClassName, "TKnobComponent");
    EXPECT_STREQ(Dials[1].ComponentClass->ClassName, "TDialComponent");
    EXPECT_EQ(RegisteredComponents().size(), 3u);

    const auto Categories = RegisteredCategories();
    ASSERT_EQ(Categories.size(), 2u);
    EXPECT_EQ(Categories[0].Name, "Dial");
    EXPECT_EQ(Categories[0].Description, "Dial properties");
    EXPECT_EQ(Categories[0].PropertyNames, (std::vector<std::string>{"Digits", "Color"}));
    EXPECT_EQ(Categories[1].Name, "Visual");
    EXPECT_EQ(CategoriesOfProperty("TDialComponent", "Color"),
              (std::vector<std::string>{"Dial", "Visual"}));
    // Lookup goes by the exact class name. TKnobComponent inherits its properties from
    // TDialComponent but has no category registration of its own, so it gets an empty result.
    EXPECT_TRUE(CategoriesOfProperty("TKnobComponent", "Color").empty());

    // The class found by name creates an instance of the derived type through Create. The instance
    // is added to the owner passed in, so the owner's count goes from 0 to 1.
    TComponentClass Knob = FindRegisteredClass("TKnobComponent");
    ASSERT_NE(Knob, nullptr);
    TComponent Owner(nullptr);
    TComponent* Instance = Knob->Create(&Owner);
    EXPECT_NE(dynamic_cast<TKnobComponent*>(Instance), nullptr);
    EXPECT_EQ(Owner.GetComponentCount(), 1);
}

TEST_F(RegistryTest, RemovesOnlyTheEntriesOfOneTag) {
    RegisterComponents("Dials", {ClassOf<TDialComponent>()});
    const std::string Previous = SetRegisteringPackage("dials.so#1");
    EXPECT_EQ(Previous, "");
    RegisterComponents("Dials", {ClassOf<TKnobComponent>()});
    RegisterPropertiesInCategory(CategoryClassOf<TDialCategory>(), ClassOf<TKnobComponent>(),
                                 {"Digits"});
    SetRegisteringPackage(Previous);
    EXPECT_EQ(RegisteredComponents()[1].Package, "dials.so#1");

    // Both entries under the tag are removed, and the untagged dial stays. The Dial category had
    // no other registration, so it disappears entirely, and "TKnobComponent" no longer resolves to
    // a class.
    UnregisterPackage("dials.so#1");
    ASSERT_EQ(RegisteredComponents().size(), 1u);
    EXPECT_STREQ(RegisteredComponents()[0].ComponentClass->ClassName, "TDialComponent");
    EXPECT_TRUE(RegisteredCategories().empty());
    EXPECT_EQ(FindRegisteredClass("TKnobComponent"), nullptr);
}

} // namespace
