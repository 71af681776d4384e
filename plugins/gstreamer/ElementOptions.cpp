/*
 * Picks the options flagged for GStreamer out of the shared table, words their choices for a
 * stream, and compares settings by the text OptionText gives for each option.
 */
#include "ElementOptions.h"

#include <cstring>

namespace autocorrect::gst {

const std::vector<const OptionSpec*>& ElementOptions()
{
    // Built once, on the first call. The loop binds by reference so that the pointers lead to the
    // table's own entries, not to a passing copy.
    static const std::vector<const OptionSpec*> options = [] {
        std::vector<const OptionSpec*> shown;
        for (const OptionSpec& option : OptionTable())
            if (option.frontEnds & kGStreamer)
                shown.push_back(&option);
        return shown;
    }();
    return options;
}

std::string ChoiceHelp(const OptionSpec& option, const OptionChoice& choice)
{
    if (std::strcmp(choice.name, "auto") == 0) {
        if (std::strcmp(option.name, "range") == 0)
            return "the caps' colorimetry: full for 0-255, else limited";
        if (std::strcmp(option.name, "matrix") == 0)
            return "the caps' colorimetry where it says bt601 or bt709, else 709 from 720 lines, else 601";
    }
    return choice.help;
}

std::size_t ChoiceIndex(const OptionSpec& option, const CorrectionSettings& settings)
{
    const std::string text = OptionText(option, settings);
    for (std::size_t i = 0; i < option.choices.size(); ++i)
        if (SameLetters(text, option.choices[i].name))
            return i;
    // A text that matches no choice gives the first one, so callers cannot tell the two apart.
    return 0;
}

bool MeasuresDiffer(const CorrectionSettings& a, const CorrectionSettings& b)
{
    // Goes through the whole table, not only the options shown; a difference in Decide options
    // alone gives false.
    for (const OptionSpec& option : OptionTable())
        if (option.stage != OptionStage::Decide && OptionText(option, a) != OptionText(option, b))
            return true;
    return false;
}

} // namespace autocorrect::gst
