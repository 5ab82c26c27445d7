/*
 * Applies stored name/value pairs to an object through its property table, and converts the common
 * value kinds to and from stored text. Names are all checked before any setter runs, and setters
 * then run in table order.
 */
#include "PublishedProperty.h"

#include <cstddef>

bool ApplyStoredProperties(TObject* Instance, const TPublishedProperties& Table,
                           const std::vector<std::pair<std::string, std::string>>& Stored) {
    // An unknown name returns false before any setter runs, leaving the instance unchanged.
    for (const auto& [Name, Value] : Stored) {
        bool Known = false;
        for (const auto& Row : Table)
            Known = Known || Row.Name == Name;
        if (!Known)
            return false;
    }
    bool AllTaken = true;
    // The outer loop follows the table, giving its order; a refused value does not stop later
    // rows, and a name stored twice is applied twice.
    for (const auto& Row : Table)
        for (const auto& [Name, Value] : Stored)
            if (Name == Row.Name && (!Row.SetText || !Row.SetText(Instance, Value)))
                AllTaken = false;
    return AllTaken;
}

bool PropertyText::ToBool(const std::string& Text, bool& Value) {
    if (Text != "true" && Text != "false")
        return false;
    Value = Text == "true";
    return true;
}

bool PropertyText::ToInt(const std::string& Text, int& Value) {
    try {
        std::size_t Used = 0;
        // std::stoi throws on text with no number or one out of int's range; "12x" parses 2
        // characters of 3 and so fails.
        Value = std::stoi(Text, &Used);
        return Used == Text.size();
    } catch (...) {
        return false;
    }
}
