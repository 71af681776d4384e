// The element's properties: which of the tool's options it shows, with
// their names, help, ranges, choices and defaults, and how each reads and
// sets the settings of a stream. The element makes its GObject properties
// from this list alone.
#pragma once

#include "HeldStream.h"

#include <cstddef>
#include <string>
#include <vector>

namespace autocorrect::gst {

enum class PropertyKind {
    Number, // a double within [low, high]
    Whole, // an unsigned integer within [low, high]
    Choice, // one of choices (a GEnum)
    Text, // a string of a grammar of its own, checked when set
};

struct PropertyChoice {
    std::string name; // the enum's nick, as gst-launch takes it
    std::string help;
};

struct ElementProperty {
    std::string name; // "white-balance"
    PropertyKind kind;
    std::string help; // what gst-inspect-1.0 shows, the values and the default added by the element
    double low = 0.0;
    double high = 0.0;
    std::vector<PropertyChoice> choices;
    // A change asks for measuring the frames again (else only deciding
    // them again: the frames held keep their measurements).
    bool measures = true;
};

const std::vector<ElementProperty>& ElementProperties();

// Values as numbers (Number, Whole), choice indices (Choice) or texts
// (Text). SetText throws UsageError for a bad text.
double NumberOf(const HeldSettings& settings, std::size_t property);
void SetNumber(HeldSettings& settings, std::size_t property, double value);
std::size_t ChoiceOf(const HeldSettings& settings, std::size_t property);
void SetChoice(HeldSettings& settings, std::size_t property, std::size_t choice);
std::string TextOf(const HeldSettings& settings, std::size_t property);
void SetText(HeldSettings& settings, std::size_t property, const std::string& text);

// Whether a stream corrected with a must measure its frames again to be
// corrected with b (any property that measures differs).
bool MeasuresDiffer(const HeldSettings& a, const HeldSettings& b);

} // namespace autocorrect::gst
