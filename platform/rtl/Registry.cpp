/*
 * Keeps one process-wide list of palette entries and one of property-category filings behind a
 * single mutex, each entry stamped with the package tag current when it was added. Registration
 * calls append entries, and the query functions copy matching entries out under the lock.
 * SetRegisteringPackage and UnregisterPackage together let a package loader tag a batch of
 * registrations and later drop exactly that batch.
 */
#include "Registry.h"

#include <algorithm>
#include <mutex>

namespace {

// The registry lives in the runtime library, once per process, so that
// every package and the program share it. Function-local: nothing runs at
// load time.
struct TRegistryState {
    std::mutex Mutex;
    // Appended in call order and never deduplicated, so a class registered twice shows up twice in
    // RegisteredComponents.
    std::vector<TRegisteredComponent> Components;
    std::vector<TRegisteredCategory> Categories;
    // Copied into every new entry; only SetRegisteringPackage changes it.
    std::string RegisteringPackage;
};

// Every function here reaches the state only through this call, so it is built on first use.
TRegistryState& State() {
    static TRegistryState Registry;
    return Registry;
}

} // namespace

std::string TVisualCategory::Name() const {
    return "Visual";
}

std::string TVisualCategory::Description() const {
    return "Visual";
}

// Copies the list into a vector and defers to the vector overload, so both forms behave alike.
void RegisterComponents(const std::string& Page, std::initializer_list<TComponentClass> Classes) {
    RegisterComponents(Page, std::vector<TComponentClass>(Classes));
}

void RegisterComponents(const std::string& Page, const std::vector<TComponentClass>& Classes) {
    TRegistryState& Registry = State();
    std::lock_guard Lock(Registry.Mutex);
    // The lock is held for the whole loop, so one call's classes land next to each other even
    // while other threads register.
    for (TComponentClass Class : Classes)
        if (Class)
            Registry.Components.push_back({Page, Class, Registry.RegisteringPackage});
}

void RegisterPropertiesInCategory(TPropertyCategoryClass Category, TComponentClass ComponentClass,
                                  std::initializer_list<std::string> PropertyNames) {
    RegisterPropertiesInCategory(Category, ComponentClass, std::vector<std::string>(PropertyNames));
}

void RegisterPropertiesInCategory(TPropertyCategoryClass Category, TComponentClass ComponentClass,
                                  const std::vector<std::string>& PropertyNames) {
    // Nothing is recorded for a null category or class, which also keeps ComponentClass non-null
    // for CategoriesOfProperty, where it is dereferenced.
    if (!Category || !ComponentClass)
        return;
    // The texts are asked outside the lock: a category's code is the
    // package's, and may do what it likes.
    std::unique_ptr<TPropertyCategory> Instance(Category->Create());
    // Package starts empty and is filled in under the lock below, where the current tag is read.
    TRegisteredCategory Entry{Category,       Instance->Name(), Instance->Description(),
                              ComponentClass, PropertyNames,    ""};
    // The instance is destroyed before the lock is taken, so its destructor also runs outside it.
    Instance.reset();
    TRegistryState& Registry = State();
    std::lock_guard Lock(Registry.Mutex);
    Entry.Package = Registry.RegisteringPackage;
    Registry.Categories.push_back(std::move(Entry));
}

// A linear search over the pages found so far: for classes registered on "Standard", "Extra",
// "Standard" the result is "Standard", "Extra".
std::vector<std::string> RegisteredPages() {
    TRegistryState& Registry = State();
    std::lock_guard Lock(Registry.Mutex);
    std::vector<std::string> Pages;
    for (const TRegisteredComponent& Entry : Registry.Components)
        if (std::find(Pages.begin(), Pages.end(), Entry.Page) == Pages.end())
            Pages.push_back(Entry.Page);
    return Pages;
}

std::vector<TRegisteredComponent> RegisteredComponents(const std::string& Page) {
    TRegistryState& Registry = State();
    std::lock_guard Lock(Registry.Mutex);
    std::vector<TRegisteredComponent> Found;
    // An empty Page matches every entry, so the default argument returns all classes.
    for (const TRegisteredComponent& Entry : Registry.Components)
        if (Page.empty() || Entry.Page == Page)
            Found.push_back(Entry);
    return Found;
}

// Returns a full copy, so callers can walk it while other threads register or unload.
std::vector<TRegisteredCategory> RegisteredCategories() {
    TRegistryState& Registry = State();
    std::lock_guard Lock(Registry.Mutex);
    return Registry.Categories;
}

TComponentClass FindRegisteredClass(const std::string& ClassName) {
    TRegistryState& Registry = State();
    std::lock_guard Lock(Registry.Mutex);
    // The first entry with a matching name wins; names compare exactly, case included. Entries
    // never hold a null class, since RegisterComponents skips them.
    for (const TRegisteredComponent& Entry : Registry.Components)
        if (ClassName == Entry.ComponentClass->ClassName)
            return Entry.ComponentClass;
    return nullptr;
}

std::vector<std::string> CategoriesOfProperty(const std::string& ClassName,
                                              const std::string& PropertyName) {
    TRegistryState& Registry = State();
    std::lock_guard Lock(Registry.Mutex);
    std::vector<std::string> Names;
    // A category name filed more than once for the same property of the class is listed once, at
    // its first position.
    for (const TRegisteredCategory& Entry : Registry.Categories)
        if (ClassName == Entry.ComponentClass->ClassName &&
            std::find(Entry.PropertyNames.begin(), Entry.PropertyNames.end(), PropertyName) !=
                Entry.PropertyNames.end() &&
            std::find(Names.begin(), Names.end(), Entry.Name) == Names.end())
            Names.push_back(Entry.Name);
    return Names;
}

std::string SetRegisteringPackage(const std::string& Package) {
    TRegistryState& Registry = State();
    std::lock_guard Lock(Registry.Mutex);
    // Moving out and then assigning hands back the old tag, so a loader can set its own tag around
    // Register calls and restore the previous one afterwards, which also holds when loads nest.
    std::string Previous = std::move(Registry.RegisteringPackage);
    Registry.RegisteringPackage = Package;
    return Previous;
}

void UnregisterPackage(const std::string& Package) {
    TRegistryState& Registry = State();
    std::lock_guard Lock(Registry.Mutex);
    // erase_if keeps the surviving entries in their original order, so page order and registration
    // order of the rest stay as they were.
    std::erase_if(Registry.Components,
                  [&](const TRegisteredComponent& Entry) { return Entry.Package == Package; });
    std::erase_if(Registry.Categories,
                  [&](const TRegisteredCategory& Entry) { return Entry.Package == Package; });
}
