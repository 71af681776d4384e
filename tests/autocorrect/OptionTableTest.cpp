// The option table and its front ends: one grammar of values with one
// message for a bad one, whatever front end reads it, and the defaults and
// ranges that each front end shows.
#include "Harness.h"

#include "api/InMemory.h"
#include "correct/OptionTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace autocorrect {
namespace {

using testing::Autocorrect;
using testing::CommandResult;
using testing::Quote;

// The message of a bad value as the in-memory options give it; empty when
// the value is taken.
std::string InMemoryMessage(const std::string& name, const std::string& value)
{
    try {
        InMemoryOptions options;
        SetOption(options, name, value);
    } catch (const UsageError& e) {
        return e.message;
    }
    return "";
}

// The message of a bad value as the command line gives it; empty when the
// value is taken (the input, a file that does not exist, is then what
// fails).
std::string CommandLineMessage(const std::string& name, const std::string& value)
{
    const CommandResult run = Autocorrect(Quote("--" + name + "=" + value) + " /nonexistent/in.png");
    if (run.status != 2)
        return "";
    const std::string prefix = "autocorrect: ";
    const std::string suffix = " (see --help)\n";
    EXPECT_EQ(run.errors.rfind(prefix, 0), 0u) << run.errors;
    EXPECT_GE(run.errors.size(), prefix.size() + suffix.size()) << run.errors;
    EXPECT_EQ(run.errors.substr(run.errors.size() - suffix.size()), suffix) << run.errors;
    return run.errors.substr(prefix.size(), run.errors.size() - prefix.size() - suffix.size());
}

TEST(OptionTable, ValuesAreReadAsWrittenByHandWithOneMessageEverywhere)
{
    struct Case {
        const char* label;
        const char* name;
        const char* value;
        const char* message; // empty: taken
    };
    const Case cases[] = {
        {"a decimal", "strength", "0.5", ""},
        {"a sign and an exponent", "strength", "+5e-1", ""},
        {"no digit before the point", "strength", ".5", ""},
        {"the top of the range", "strength", "1", ""},
        {"a space before", "strength", " 0.5", "--strength= 0.5: expected a number from 0 to 1"},
        {"a space after", "strength", "0.5 ", "--strength=0.5 : expected a number from 0 to 1"},
        {"hexadecimal", "strength", "0x0.8p0", "--strength=0x0.8p0: expected a number from 0 to 1"},
        {"infinity", "strength", "inf", "--strength=inf: expected a number from 0 to 1"},
        {"not a number", "strength", "nan", "--strength=nan: expected a number from 0 to 1"},
        {"beyond a double", "strength", "1e999", "--strength=1e999: expected a number from 0 to 1"},
        {"a word", "strength", "abc", "--strength=abc: expected a number from 0 to 1"},
        {"above the range", "strength", "1.01", "--strength=1.01: expected a number from 0 to 1"},
        {"no cap", "max-gain", "0", ""},
        {"a cap", "max-gain", "2.5", ""},
        {"a cap below 1", "max-gain", "0.5", "--max-gain=0.5: expected 0 or a number from 1 to 100"},
        {"a cap above 100", "max-gain", "101", "--max-gain=101: expected 0 or a number from 1 to 100"},
        {"a method in capitals", "white-balance", "Bradford", ""},
        {"an unknown method", "white-balance", "daylight",
            "--white-balance=daylight: expected off, gains, cat02, von-kries, bradford, sharp or cmccat2000"},
        {"an unknown range", "range", "tv", "--range=tv: expected auto, limited or full"},
        {"an unknown matrix", "matrix", "2020", "--matrix=2020: expected auto, 601 or 709"},
        {"quantiles", "levels", "quantiles:1,0.5", ""},
        {"hexadecimal quantiles", "levels", "quantiles:0x1,1",
            "--levels=quantiles:0x1,1: expected content, off, range or quantiles[:LOW,HIGH] with percentages from 0 "
            "that sum to less than 100"},
        {"a gain", "saturation", "1.2", ""},
        {"a gain with a space", "saturation", " 1.2", "--saturation= 1.2: expected off, auto or a gain from 0 to 4"},
        {"a gain above 4", "saturation", "5", "--saturation=5: expected off, auto or a gain from 0 to 4"},
        {"a grey", "grey", "140,128,110", ""},
        {"a grey with a channel at 0", "grey", "0,128,128",
            "--grey=0,128,128: expected auto, R,G,B (1 to 255 each) or @X,Y"},
        {"a grey with a sign", "grey", "+140,128,110",
            "--grey=+140,128,110: expected auto, R,G,B (1 to 255 each) or @X,Y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(InMemoryMessage(c.name, c.value), c.message);
        EXPECT_EQ(CommandLineMessage(c.name, c.value), c.message);
    }
}

// The command line's other numbers follow the same grammar and words.
TEST(OptionTable, TheCommandLinesOtherValuesSpeakAlike)
{
    struct Case {
        const char* arguments;
        const char* message;
    };
    const Case cases[] = {
        {"--jobs=0 -o out a.png", "--jobs=0: expected a whole number from 1 to 256"},
        {"--threads=-1 a.png", "--threads=-1: expected a whole number from 1 to 256"},
        {"--smooth=1001 a.y4m", "--smooth=1001: expected a whole number from 0 to 1000"},
        {"--scene-threshold=2 a.y4m", "--scene-threshold=2: expected a number from 0 to 1"},
        {"--format=gif a.png b", "--format=gif: expected png, jpeg, jpg or y4m"},
        {"--preview-layout=up a.png", "--preview-layout=up: expected split or side"},
        {"--bogus a.png", "--bogus: unknown option"},
        {"a.png --strength", "--strength: needs a value"},
        {"--strength 1 --strength 0.5 a.png", "--strength: given more than once"},
        {"-version", "-version: not an option; did you mean --version?"},
        {"-strength=0.5 a.png", "-strength=0.5: not an option; did you mean --strength=0.5?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CommandResult run = Autocorrect(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.errors, "autocorrect: " + std::string(c.message) + " (see --help)\n");
    }
}

TEST(OptionTable, DefaultsReadBackAsTheSettingsWithoutOptions)
{
    // What the documents promise.
    const std::map<std::string, std::string> promised = {{"strength", "1"}, {"white-balance", "gains"},
        {"grey", "auto"}, {"levels", "content"}, {"levels-planes", "luma"}, {"range", "auto"}, {"matrix", "auto"},
        {"saturation", "auto"}, {"max-gain", "0"}, {"smooth", "0"}, {"scene-threshold", "0.15"}};
    ASSERT_EQ(OptionTable().size(), promised.size());
    for (const OptionSpec& option : OptionTable()) {
        SCOPED_TRACE(option.name);
        ASSERT_EQ(promised.count(option.name), 1u);
        EXPECT_EQ(DefaultText(option), promised.at(option.name));
        // Each value's text reads back as that value.
        CorrectionSettings settings;
        SetOption(option, settings, DefaultText(option));
        for (const OptionSpec& other : OptionTable())
            EXPECT_EQ(OptionText(other, settings), DefaultText(other)) << other.name;
    }
}

// --help shows every correction option of the table with its values and its
// default.
TEST(OptionTable, TheHelpShowsEachOptionWithItsValuesAndDefault)
{
    const CommandResult help = Autocorrect("--help");
    ASSERT_EQ(help.status, 0);
    for (const OptionSpec& option : OptionTable()) {
        SCOPED_TRACE(option.name);
        const std::string head = "\n  --" + std::string(option.name) + " " + OptionValues(option);
        const std::size_t at = help.output.find(head);
        ASSERT_NE(at, std::string::npos) << help.output;
        const std::size_t end = help.output.find("\n  -", at + 1);
        const std::string described = help.output.substr(at, end - at);
        EXPECT_NE(described.find("(default: " + DefaultText(option) + ")"), std::string::npos) << described;
        EXPECT_EQ(described.find("FLOAT"), std::string::npos) << described;
    }
}

// The rows of the Markdown tables of a document: each row's cells, trimmed,
// for rows whose first cell starts with start.
std::vector<std::vector<std::string>> Rows(const std::string& document, const std::string& start)
{
    std::ifstream in(std::string(DOCS_DIR) + "/" + document);
    EXPECT_TRUE(in.good()) << document;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("| ", 0) != 0)
            continue;
        std::vector<std::string> cells;
        std::string cell;
        for (std::size_t i = 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
                cell += "\\|";
                ++i;
            } else if (line[i] == '|') {
                const std::size_t first = cell.find_first_not_of(' ');
                cells.push_back(
                    first == std::string::npos ? "" : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
                cell.clear();
            } else {
                cell += line[i];
            }
        }
        if (!cells.empty() && cells[0].rfind(start, 0) == 0)
            rows.push_back(cells);
    }
    return rows;
}

// What a Markdown cell holds for a value: in backticks, its | escaped.
std::string Code(const std::string& text)
{
    std::string escaped;
    for (const char c : text)
        escaped += c == '|' ? std::string("\\|") : std::string(1, c);
    return "`" + escaped + "`";
}

// A default as the documents show it: a number as it is, a name in
// backticks.
std::string ShownDefault(const OptionSpec& option)
{
    const bool number = option.kind == OptionKind::Number || option.kind == OptionKind::Whole;
    return number ? DefaultText(option) : Code(DefaultText(option));
}

// docs/autocorrect.md has a row for every correction option of the command
// line: its values and its default as the table gives them.
TEST(OptionTable, TheToolsDocumentListsEachOptionAsTheTableDoes)
{
    std::map<std::string, std::vector<std::string>> documented;
    for (const auto& row : Rows("autocorrect.md", "`--"))
        documented[row[0].substr(3, row[0].find_first_of(" `", 3) - 3)] = row;
    for (const OptionSpec& option : OptionTable()) {
        if (!(option.frontEnds & kCommandLine))
            continue;
        SCOPED_TRACE(option.name);
        ASSERT_EQ(documented.count(option.name), 1u);
        const std::vector<std::string>& row = documented.at(option.name);
        ASSERT_GE(row.size(), 3u);
        EXPECT_EQ(row[0], Code("--" + std::string(option.name) + " " + OptionValues(option)));
        EXPECT_EQ(row[1], ShownDefault(option));
    }
}

// docs/frei0r.md lists the filter's parameters in order, each with its
// type and its default in the parameter's units.
TEST(OptionTable, TheFilterDocumentListsEachParameterAsTheTableDoes)
{
    const auto rows = Rows("frei0r.md", "");
    std::vector<std::vector<std::string>> params;
    for (const auto& row : rows)
        if (row.size() >= 5 && !row[0].empty() && row[0].find_first_not_of("0123456789") == std::string::npos)
            params.push_back(row);
    ASSERT_EQ(params.size(), Frei0rParams().size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Frei0rParam& param = Frei0rParams()[i];
        const OptionSpec& option = *FindOption(param.option);
        SCOPED_TRACE(param.name);
        EXPECT_EQ(params[i][0], std::to_string(i));
        EXPECT_EQ(params[i][1], Code(param.name));
        const std::string defaults = DefaultText(option);
        switch (param.form) {
        case Frei0rForm::Number:
            EXPECT_EQ(params[i][2], "double 0.." + NumberText(std::min(1.0, option.high / param.scale)));
            EXPECT_EQ(params[i][3], NumberText(*DecimalNumber(defaults) / param.scale));
            break;
        case Frei0rForm::Switch:
            EXPECT_EQ(params[i][2], "bool");
            EXPECT_EQ(params[i][3], defaults == "off" ? "off" : "on");
            break;
        case Frei0rForm::Choice:
        case Frei0rForm::Text:
            EXPECT_EQ(params[i][2], "string");
            EXPECT_EQ(params[i][3], Code(defaults));
            break;
        }
    }
}

// docs/python.md lists the module's keywords in the table's order, each
// with its default and its values.
TEST(OptionTable, ThePythonDocumentListsEachKeywordAsTheTableDoes)
{
    std::vector<std::string> expected;
    for (const OptionSpec& option : OptionTable())
        if (option.frontEnds & kInMemory) {
            std::string keyword = option.name;
            std::replace(keyword.begin(), keyword.end(), '-', '_');
            expected.push_back(Code(keyword) + " " + ShownDefault(option) + " " + Code(OptionValues(option)));
        }
    std::vector<std::string> documented;
    for (const auto& row : Rows("python.md", "`"))
        if (row.size() >= 3 && row[0] != "`threads`")
            documented.push_back(row[0] + " " + row[1] + " " + row[2]);
    EXPECT_EQ(documented, expected);
}

} // namespace
} // namespace autocorrect
