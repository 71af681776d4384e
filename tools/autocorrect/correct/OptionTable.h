// The corrections' options, declared once: each one's name, kind, values,
// range, help, the front ends that show it and what a change of it asks
// for. The command line, the in-memory options of the Python module and
// Dask, the frei0r parameters, their help and their documents are made from
// this table (or checked against it by a test), and every front end reads a
// value through the one parser here, with the same words for a bad one.
// The defaults are CorrectionSettings' (and CorrectionOptions') own,
// shown as the options' texts.
//
// Adding an option: a field with its default in CorrectionOptions (or
// CorrectionSettings), an entry in OptionTable.cpp, and the code that uses
// it.
#pragma once

#include "correct/Decisions.h"
#include "correct/Options.h"
#include "correct/SceneCuts.h"

#include <string>
#include <vector>

namespace autocorrect {

// What the options set: the corrections of one frame, and how a stream's
// frames are smoothed.
struct CorrectionSettings {
    CorrectionOptions corrections;
    // Frames within this many before and after whose measurements are
    // averaged, never across a scene cut; 0: each frame on its own.
    unsigned int smooth = 0;
    // The scene change (0..1, SceneChange::Value) above which a new scene
    // starts.
    double sceneThreshold = kDefaultSceneThreshold;
};

enum class OptionKind {
    Number, // a decimal number within [low, high] (or 0, with zeroToo)
    Whole, // a whole number within [low, high]
    Choice, // one of choices, in any case
    Text, // a grammar of its own (Options.h)
};

// What a changed option asks for.
enum class OptionStage {
    Measure, // measuring again: what a frame measures depends on it
    Decide, // deciding again from the same measurements
    Stream, // which frames a frame's decisions are smoothed over
};

// The front ends that show an option (OptionSpec::frontEnds).
enum FrontEnd : unsigned int {
    kCommandLine = 1u << 0,
    kInMemory = 1u << 1, // the Python module's keywords, and Dask's
    kFrei0r = 1u << 2, // through Frei0rParams
    kGStreamer = 1u << 3,
    kGimp = 1u << 4,
    kKdenlive = 1u << 5, // an effect over the frei0r filter's parameters
};

struct OptionChoice {
    const char* name;
    int value; // the enumerator (OptionTable.cpp says which enumeration)
    const char* help; // what the choice does, or empty
};

// A value read, for OptionSpec::set: the number (Number, Whole), the
// choice's value (Choice) or the text (Text, which set reads itself).
struct OptionValue {
    double number = 0.0;
    int choice = 0;
    std::string text;
};

struct OptionSpec {
    const char* name; // the long option, "white-balance"
    OptionKind kind;
    // How --help shows a Text's value ("off|auto|GAIN"); the others' come
    // from their kind, range and choices (OptionValues).
    const char* values;
    const char* help;
    unsigned int frontEnds;
    OptionStage stage;
    // Number and Whole: the range, 0 too below it with zeroToo.
    double low = 0.0;
    double high = 0.0;
    bool zeroToo = false;
    std::vector<OptionChoice> choices; // Choice
    // Sets the value read (a Text throws UsageError for a bad one).
    void (*set)(CorrectionSettings&, const OptionValue&) = nullptr;
    // The value as its text reads it back.
    std::string (*get)(const CorrectionSettings&) = nullptr;
};

// Every option, in the order --help and the documents list them.
const std::vector<OptionSpec>& OptionTable();
// The option of that long name ('-' or '_' between words), or null.
const OptionSpec* FindOption(const std::string& name);

// How --help shows the value: "NUMBER 0..1", "N 0..1000", "0|NUMBER
// 1..100", "luma|all", or a Text's own values.
std::string OptionValues(const OptionSpec& option);
// What the option does, as --help says it (a Choice's choices each with
// what it does).
std::string OptionHelp(const OptionSpec& option);
// A Choice's choices with what each does ("gains: ...; cat02, von-kries,
// ...: ..."), off left out unless withOff.
std::string ChoicesHelp(const OptionSpec& option, bool withOff);
// The names as a sentence lists them: "a, b or c" (last: "or").
std::string Listed(const std::vector<std::string>& names, const char* last);
// Whether text is name in any case (a Choice is read so).
bool SameLetters(const std::string& text, const std::string& name);
// The words after "expected" in the message of a bad value ("a number from
// 0 to 1", "off, auto or a gain from 0 to 4").
std::string Expected(const OptionSpec& option);
// Reads text as option's value into settings. Throws UsageError
// ("--strength=2: expected a number from 0 to 1").
void SetOption(const OptionSpec& option, CorrectionSettings& settings, const std::string& text);
// By name; an unknown name throws UsageError ("--strenght: unknown option").
void SetOption(CorrectionSettings& settings, const std::string& name, const std::string& text);
// The value of option in settings, as its text (what SetOption reads back).
std::string OptionText(const OptionSpec& option, const CorrectionSettings& settings);
// The default, as its text ("1", "gains", "content").
std::string DefaultText(const OptionSpec& option);
// The checks of a whole set of options (--grey with --white-balance=off).
// Throws UsageError.
void CheckSettings(const CorrectionSettings& settings);

// The frei0r filter's parameters, in the order the filter describes them
// (hosts such as ffmpeg give them by position).
enum class Frei0rForm {
    Number, // a double: the option's value over scale (frei0r's 0..1)
    Switch, // a bool: the option off, or on (its default, or the Choice's value)
    Choice, // a string: the option's choice, "off" aside (the Switch's)
    Text, // a string: the option's value
};

struct Frei0rParam {
    const char* name; // as hosts show it ("white balance method")
    const char* option; // the OptionSpec it sets
    Frei0rForm form;
    // What the host shows, before the range and the default that
    // Frei0rExplanation adds; null: the option's help.
    const char* explanation = nullptr;
    double scale = 1.0; // Number: the option's value is the parameter's times scale
};

const std::vector<Frei0rParam>& Frei0rParams();
// What a host shows of a parameter: its explanation, range and default.
std::string Frei0rExplanation(const Frei0rParam& param);

} // namespace autocorrect
