// Class references and the design-time registry.
//
// A class reference stands for a component class without an instance: its
// name, a factory that creates one with an owner, and its table of published
// properties. A palette creates components through it, and an inspector
// reads their properties through the table.
//
// A package's units announce their classes from their Register functions:
// RegisterComponents puts classes on a palette page, and
// RegisterPropertiesInCategory files properties of a class under a property
// category, so that an inspector arranged by category can group them. The
// registry keeps every entry in the order it was made, tagged with the
// package whose Register made it (empty for calls made outside a package
// load), so that unloading a package removes exactly its own entries before
// its code goes away.
//
// Classes are identified by name: a class reference is a constant object of
// the module that built it, and the same class may be referenced from a
// program and from a package.
#pragma once

#include "Component.h"
#include "PublishedProperty.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

struct TComponentClassRef {
    const char* ClassName;
    TComponent* (*Create)(TComponent* AOwner);
    const TPublishedProperties& (*PublishedProperties)();
};
using TComponentClass = const TComponentClassRef*;

// The reference of a component class T: T has a static constexpr
// ClassName(), a constructor from the owner and a PublishedProperties().
// Constant-initialised: taking it does no work at load time.
template <class T> TComponentClass ClassOf() {
    static constexpr TComponentClassRef Ref{
        T::ClassName(), [](TComponent* AOwner) -> TComponent* { return new T(AOwner); },
        &T::PublishedProperties};
    return &Ref;
}

// A property category: the heading under which an inspector arranged by
// category shows properties. Derived classes override both texts.
class TPropertyCategory : public TObject {
public:
    virtual std::string Name() const = 0;
    virtual std::string Description() const = 0;
};

struct TPropertyCategoryClassRef {
    const char* ClassName;
    TPropertyCategory* (*Create)();
};
using TPropertyCategoryClass = const TPropertyCategoryClassRef*;

template <class T> TPropertyCategoryClass CategoryClassOf() {
    static constexpr TPropertyCategoryClassRef Ref{T::ClassName(),
                                                   []() -> TPropertyCategory* { return new T; }};
    return &Ref;
}

// The runtime's own category of properties that change how a control looks.
class TVisualCategory : public TPropertyCategory {
public:
    static constexpr const char* ClassName() { return "TVisualCategory"; }
    std::string Name() const override;
    std::string Description() const override;
};

// Registration, as a unit's Register function calls it. Null classes are
// ignored.
void RegisterComponents(const std::string& Page, std::initializer_list<TComponentClass> Classes);
void RegisterComponents(const std::string& Page, const std::vector<TComponentClass>& Classes);
void RegisterPropertiesInCategory(TPropertyCategoryClass Category, TComponentClass ComponentClass,
                                  std::initializer_list<std::string> PropertyNames);
void RegisterPropertiesInCategory(TPropertyCategoryClass Category, TComponentClass ComponentClass,
                                  const std::vector<std::string>& PropertyNames);

// What the registry holds, read back as copies. A class reference read back
// stays usable as long as the package that registered it stays loaded.
struct TRegisteredComponent {
    std::string Page;
    TComponentClass ComponentClass;
    std::string Package;
};

struct TRegisteredCategory {
    TPropertyCategoryClass CategoryClass;
    // Name() and Description() of the category, asked once at registration.
    std::string Name;
    std::string Description;
    TComponentClass ComponentClass;
    std::vector<std::string> PropertyNames;
    std::string Package;
};

// Pages in the order their first class was registered.
std::vector<std::string> RegisteredPages();
// Classes in registration order, of one page or (empty page) of all.
std::vector<TRegisteredComponent> RegisteredComponents(const std::string& Page = "");
std::vector<TRegisteredCategory> RegisteredCategories();
// The class registered under this name, or null.
TComponentClass FindRegisteredClass(const std::string& ClassName);
// The names of the categories that file this property of the class, in
// registration order; empty when it is in none.
std::vector<std::string> CategoriesOfProperty(const std::string& ClassName,
                                              const std::string& PropertyName);

// The package tag that registrations get from now on; LoadPackage sets it
// around the units' Register calls. Returns the previous tag.
std::string SetRegisteringPackage(const std::string& Package);
// Removes every entry made under this tag (empty: those made outside any
// package).
void UnregisterPackage(const std::string& Package);
