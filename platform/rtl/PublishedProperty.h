// TPublishedProperty: one row of a class's table of published properties.
// Stored form descriptions and the component palette read and write a
// component through these rows, in declaration order, since some setters
// depend on the values applied before them.
#pragma once

#include <functional>
#include <string>
#include <vector>

class TObject;

struct TPublishedProperty {
    std::string Name;
    std::string Type;
    // The default as stored text; empty for events, which have none.
    std::string Default;
    std::function<std::string(TObject*)> GetText;
    // Returns false when the text is not a valid value of the property.
    std::function<bool(TObject*, const std::string&)> SetText;
};

using TPublishedProperties = std::vector<TPublishedProperty>;

// Applies stored name/value pairs in the table's order, whatever the order of
// the pairs. Returns false if a name is unknown or a value refused.
bool ApplyStoredProperties(TObject* Instance, const TPublishedProperties& Table,
                           const std::vector<std::pair<std::string, std::string>>& Stored);

// The stored text of the common kinds of value, the same for every class.
namespace PropertyText {
inline std::string FromBool(bool Value) {
    return Value ? "true" : "false";
}
// Only "true" and "false" are booleans.
bool ToBool(const std::string& Text, bool& Value);
// A whole decimal int as std::stoi reads it (leading blanks allowed),
// nothing after it.
bool ToInt(const std::string& Text, int& Value);
} // namespace PropertyText

// Rows for bool and int properties of class T, from its getter and setter
// (member functions of T or of a base).
template <class T, class Getter, class Setter>
TPublishedProperty BoolProperty(std::string Name, std::string Default, Getter Get, Setter Set) {
    return {
        std::move(Name), "bool", std::move(Default),
        [Get](TObject* O) { return PropertyText::FromBool(std::invoke(Get, static_cast<T*>(O))); },
        [Set](TObject* O, const std::string& Text) {
            bool Value;
            if (!PropertyText::ToBool(Text, Value))
                return false;
            std::invoke(Set, static_cast<T*>(O), Value);
            return true;
        }};
}

template <class T, class Getter, class Setter>
TPublishedProperty IntProperty(std::string Name, std::string Default, Getter Get, Setter Set) {
    return {std::move(Name), "int", std::move(Default),
            [Get](TObject* O) { return std::to_string(std::invoke(Get, static_cast<T*>(O))); },
            [Set](TObject* O, const std::string& Text) {
                int Value;
                if (!PropertyText::ToInt(Text, Value))
                    return false;
                std::invoke(Set, static_cast<T*>(O), Value);
                return true;
            }};
}
