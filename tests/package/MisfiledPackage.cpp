// A package whose category names a property its class does not publish:
// what orvane-palette must report (exit status 1).
#include "rtl/Package.h"
#include "rtl/Registry.h"

namespace {

// Publishes only "Enabled", while Register below files both "Enabled" and "Colour" under the
// Visual category, so the category names a property this class lacks.
class TMisfiledComponent : public TComponent {
public:
    static constexpr const char* ClassName() { return "TMisfiledComponent"; }
    explicit TMisfiledComponent(TComponent* AOwner) : TComponent(AOwner) {}
    static const TPublishedProperties& PublishedProperties() {
        static const TPublishedProperties Table = {BoolProperty<TMisfiledComponent>(
            "Enabled", "true", &TMisfiledComponent::GetEnabled, &TMisfiledComponent::SetEnabled)};
        return Table;
    }
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }

private:
    bool FEnabled = true;
};

void Register() {
    // The class goes on the palette page before it is filed under a category.
    RegisterComponents("OrvanePackage", {ClassOf<TMisfiledComponent>()});
    // "Colour" has no row in PublishedProperties, and this is the mismatch PaletteTest expects
    // orvane-palette to report with exit status 1.
    RegisterPropertiesInCategory(CategoryClassOf<TVisualCategory>(), ClassOf<TMisfiledComponent>(),
                                 {"Enabled", "Colour"});
}

// One unit, whose Register is the only function that registers anything in this package.
constexpr TPackageUnit Contains[] = {{"Misfiled", &Register}};
constexpr TPackageInfo Info = {"Misfiled", pfPackageModule, nullptr, 0, Contains, 1,
                               0,          nullptr,         nullptr, 0};

} // namespace

// extern "C" keeps the name unmangled, so the function can be looked up by exactly this name.
extern "C" const TPackageInfo* OrvanePackageInfo() {
    return &Info;
}
