// kdenlive-effect FILE: writes Kdenlive's description of the frei0r filter
// (the effect XML that Kdenlive reads from /usr/share/kdenlive/effects), made
// from the option table: each of the filter's parameters, in the filter's
// order, with its name, widget, range in the option's own units, default and
// explanation as the filter gives them.
//
// Kdenlive's format: a parameter's name is the MLT property, the frei0r
// parameter's name; its default is the frei0r value, its min and max what
// the widget shows, the frei0r value times its factor. "animated" numbers
// can be keyframed, "constant" ones cannot.
#include "correct/OptionTable.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

namespace ac = autocorrect;

// What melt -query says of the filter (its f0r_get_plugin_info).
constexpr const char* kEffectName = "Autocorrect";
constexpr const char* kDescription
    = "Automatic white balance, levels and saturation, frame by frame or smoothed within a scene";
constexpr const char* kAuthor = "Vornak Proc maintainers";

std::string Escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string Title(std::string name)
{
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z')
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

// The words a Text option's values name as they are ("off", "auto" of
// "off|auto|GAIN"), not its placeholders.
std::vector<std::string> Words(const ac::OptionSpec& option)
{
    std::vector<std::string> words;
    std::stringstream values(option.values ? option.values : "");
    std::string word;
    while (std::getline(values, word, '|'))
        if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            words.push_back(word);
    return words;
}

std::string Joined(const std::vector<std::string>& words, const char* between)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : between) + word;
    return text;
}

void Describe(std::ostream& out, const ac::Frei0rParam& param)
{
    const ac::OptionSpec& option = *ac::FindOption(param.option);
    const std::string defaults = ac::DefaultText(option);
    out << "    <parameter";
    switch (param.form) {
    case ac::Frei0rForm::Number: {
        // A change of a decision alone keeps the filter's smoothing: such a
        // number can be keyframed.
        const double low = std::max(0.0, option.low / param.scale);
        const double high = std::min(1.0, option.high / param.scale);
        out << " type=\"" << (option.stage == ac::OptionStage::Decide ? "animated" : "constant") << "\" name=\""
            << Escaped(param.name) << "\" default=\"" << ac::NumberText(*ac::DecimalNumber(defaults) / param.scale)
            << "\" min=\"" << ac::NumberText(low * param.scale) << "\" max=\"" << ac::NumberText(high * param.scale)
            << "\" factor=\"" << ac::NumberText(param.scale) << "\" decimals=\""
            << (option.kind == ac::OptionKind::Whole ? 0 : 2) << "\">\n";
        break;
    }
    case ac::Frei0rForm::Switch:
        out << " type=\"bool\" name=\"" << Escaped(param.name) << "\" default=\"" << (defaults == "off" ? 0 : 1)
            << "\">\n";
        break;
    case ac::Frei0rForm::Choice:
    case ac::Frei0rForm::Text: {
        std::vector<std::string> names;
        if (param.form == ac::Frei0rForm::Choice) {
            for (const ac::OptionChoice& choice : option.choices)
                if (std::string(choice.name) != "off") // the switch's
                    names.push_back(choice.name);
        } else {
            names = Words(option);
        }
        out << " type=\"list\" name=\"" << Escaped(param.name) << "\" default=\"" << Escaped(defaults)
            << "\" paramlist=\"" << Escaped(Joined(names, ";")) << "\">\n";
        out << "        <paramlistdisplay>" << Escaped(Joined(names, ",")) << "</paramlistdisplay>\n";
        break;
    }
    }
    out << "        <name>" << Escaped(Title(param.name)) << "</name>\n";
    out << "        <comment>" << Escaped(ac::Frei0rExplanation(param)) << "</comment>\n";
    out << "    </parameter>\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kdenlive-effect FILE\n");
        return 2;
    }
    std::ostringstream out;
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n"
        << "<!-- Made from the option table by kdenlive-effect. -->\n"
        << "<effect LC_NUMERIC=\"C\" tag=\"frei0r.vornak_autocorrect\" id=\"frei0r.vornak_autocorrect\">\n"
        << "    <name>" << kEffectName << "</name>\n"
        << "    <description>" << Escaped(kDescription) << "</description>\n"
        << "    <author>" << Escaped(kAuthor) << "</author>\n";
    for (const ac::Frei0rParam& param : ac::Frei0rParams())
        if (ac::FindOption(param.option)->frontEnds & ac::kKdenlive)
            Describe(out, param);
    out << "</effect>\n";
    std::ofstream file(argv[1], std::ios::binary);
    file << out.str();
    if (!file.flush()) {
        std::fprintf(stderr, "kdenlive-effect: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
