// vornak-autocorrect: the tool's automatic white balance, levels and
// saturation as a GIMP 2.10 plug-in (Colors > Auto > Autocorrect...). The
// active drawable (within the selection) is read through GEGL in its own
// precision's gamma-coded form, corrected by the tool's Measure / Decide /
// Apply and written back through the shadow buffer, one undo step; the
// decisions and their reasons are shown, or returned to a script.
#include "Picture.h"

#include "api/InMemory.h"
#include "correct/Correction.h"
#include "correct/OptionTable.h"
#include "correct/Options.h"
#include "io/Icc.h"
#include "report/Stats.h"

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace ac = autocorrect;

// Also the key under which Run stores the last settings, and the help id of both dialogs.
constexpr const char* kProcedure = "plug-in-vornak-autocorrect";
constexpr const char* kBinary = "vornak-autocorrect";

// The settings a run takes (and the last run's, kept by GIMP between runs).
struct Settings {
    // These defaults hold on a first run, when GIMP has nothing stored. The struct goes to GIMP
    // and back as raw bytes, so its members must stay plain numbers, and Run fills it by position,
    // so their order counts.
    gdouble strength = 1.0;
    gint32 whiteBalance = 1;
    gint32 levels = 1;
    gint32 saturation = 1;
};

// What one of the procedure's own arguments does, from the option table:
// the strength as the tool's --strength, a switch as the tool's default for
// its correction, or off.
std::string ArgumentHelp(const std::string& name)
{
    // name has to be in the option table, as the result of the lookup is used without a test. The
    // callers pass fixed names.
    const ac::OptionSpec& option = *ac::FindOption(name);
    if (name == "strength")
        return ac::OptionHelp(option) + ": " + ac::Expected(option) + " (autocorrect --strength)";
    // A switch offers a script just two values, so 1 is explained by the tool's default for that
    // option and 0 by its "off".
    return "1 = automatic (autocorrect --" + name + "=" + ac::DefaultText(option) + ", the default), 0 = off (--" + name
        + "=off)";
}

void Query()
{
    // Static because the definitions below keep pointers into these strings. The indices 0 to 3
    // follow the order of the arguments from strength on.
    static const std::string help[]
        = {ArgumentHelp("strength"), ArgumentHelp("white-balance"), ArgumentHelp("levels"), ArgumentHelp("saturation")};
    // Run reads the arguments by position: run mode, image and drawable at 0 to 2, the settings at
    // 3 to 6. A change here needs the same change there, and in its count of 7. The casts are
    // there because GIMP's C struct has non-const strings.
    static const GimpParamDef arguments[] = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
            const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), RUN-WITH-LAST-VALS (2) }")},
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable")},
        {GIMP_PDB_FLOAT, const_cast<gchar*>("strength"), const_cast<gchar*>(help[0].c_str())},
        {GIMP_PDB_INT32, const_cast<gchar*>("white-balance"), const_cast<gchar*>(help[1].c_str())},
        {GIMP_PDB_INT32, const_cast<gchar*>("levels"), const_cast<gchar*>(help[2].c_str())},
        {GIMP_PDB_INT32, const_cast<gchar*>("saturation"), const_cast<gchar*>(help[3].c_str())},
    };
    // The status that comes before the results is not declared here, which is why Run puts this
    // string in its second value.
    static const GimpParamDef results[] = {
        {GIMP_PDB_STRING, const_cast<gchar*>("decisions"),
            const_cast<gchar*>("What was measured and decided for each correction, and why, one line each")},
    };
    // The image types leave out indexed pictures, so the menu entry is not offered for them.
    // Correct tests for them again, as a script may pass any drawable.
    gimp_install_procedure(kProcedure, "Automatic white balance, levels and saturation",
        "Corrects the white balance, levels and saturation of the drawable (within the selection) as the "
        "autocorrect tool corrects a picture: the neutral grey estimated and balanced, the content's black and "
        "white points stretched, a faded picture's colour raised. The selection's pixels are measured, weighed by "
        "their alpha and how much they are selected. 8- and 16-bit integer precisions, RGB and grey.",
        "Vornak Proc maintainers", "Vornak Proc maintainers", "2027", "_Autocorrect...", "RGB*, GRAY*", GIMP_PLUGIN,
        G_N_ELEMENTS(arguments), G_N_ELEMENTS(results), arguments, results);
    gimp_plugin_menu_register(kProcedure, "<Image>/Colors/Auto");
}

// The babl encoding that a precision is corrected in: its own samples for
// 8-bit gamma-coded pictures, 16-bit gamma-coded words for the others (an
// 8-bit linear picture through 16 bits loses nothing on the way back); none
// for the floating-point and 32-bit precisions, whose values past 0..1
// these corrections would clip.
const char* EncodingOf(GimpPrecision precision, bool grey, bool alpha)
{
    const bool eight = precision == GIMP_PRECISION_U8_GAMMA;
    if (!eight && precision != GIMP_PRECISION_U8_LINEAR && precision != GIMP_PRECISION_U16_GAMMA
        && precision != GIMP_PRECISION_U16_LINEAR)
        return nullptr;
    // Grey and alpha change the number of samples in a pixel, precision their size. Correct
    // derives the bytes per sample from the format chosen here.
    if (grey)
        return eight ? (alpha ? "Y'A u8" : "Y' u8") : (alpha ? "Y'A u16" : "Y' u16");
    return eight ? (alpha ? "R'G'B'A u8" : "R'G'B' u8") : (alpha ? "R'G'B'A u16" : "R'G'B' u16");
}

// Thrown by Correct to end a run with a PDB status: a calling error for a bad argument, an
// execution error for an image that cannot be corrected. It does not derive from std::exception,
// so Run needs a handler of its own for it.
struct Failure {
    GimpPDBStatusType status;
    std::string message;
};

// The ICC profile assigned to the image (none: GIMP's built-in sRGB), for
// the white balance's primaries as the tool takes them from a PNG's iCCP.
std::vector<std::uint8_t> ProfileOf(gint32 image)
{
    std::vector<std::uint8_t> bytes;
    // The caller owns the reference returned, hence the unref below. The bytes got from the
    // profile belong to it and have to be copied before that.
    GimpColorProfile* profile = gimp_image_get_color_profile(image);
    if (!profile)
        return bytes;
    gsize length = 0;
    const guint8* data = gimp_color_profile_get_icc_profile(profile, &length);
    bytes.assign(data, data + length);
    g_object_unref(profile);
    return bytes;
}

// Corrects drawable within the selection; the decisions' text.
std::string Correct(gint32 image, gint32 drawable, const Settings& settings)
{
    // The dialog's slider stays within these bounds, but a script can pass another number.
    if (settings.strength < 0.0 || settings.strength > 1.0)
        throw Failure {GIMP_PDB_CALLING_ERROR, "strength: expected a number from 0 to 1"};
    const std::pair<const char*, gint32> switches[]
        = {{"white-balance", settings.whiteBalance}, {"levels", settings.levels}, {"saturation", settings.saturation}};
    ac::InMemoryOptions options;
    char strength[32];
    std::snprintf(strength, sizeof strength, "%.17g", settings.strength);
    ac::SetOption(options, "strength", strength);
    // A switch at 1 sets nothing and so leaves the option at its default; only 0 is passed on, as
    // "off". Other numbers are refused, not taken as true.
    for (const auto& [name, value] : switches) {
        if (value != 0 && value != 1)
            throw Failure {GIMP_PDB_CALLING_ERROR, std::string(name) + ": expected 1 (automatic) or 0 (off)"};
        if (value == 0)
            ac::SetOption(options, name, "off");
    }
    // hardware_concurrency may return 0 when the number is not known, so at least one thread is
    // asked for.
    options.threads = std::max(1U, std::thread::hardware_concurrency());

    const bool grey = gimp_drawable_is_gray(drawable);
    if (!grey && !gimp_drawable_is_rgb(drawable))
        throw Failure {GIMP_PDB_EXECUTION_ERROR, "an indexed drawable: convert the image to RGB (Image > Mode) first"};
    const bool alpha = gimp_drawable_has_alpha(drawable);
    const char* encoding = EncodingOf(gimp_image_get_precision(image), grey, alpha);
    if (!encoding)
        throw Failure {GIMP_PDB_EXECUTION_ERROR,
            "a floating-point or 32-bit image: convert it to 8- or 16-bit integer (Image > Precision) first"};
    // The rectangle is in the drawable's coordinates: the bounds of the selection on it, or the
    // whole drawable when there is no selection. Nothing in common is not an error: the text is
    // returned and Run reports success.
    gint x = 0, y = 0, width = 0, height = 0;
    if (!gimp_drawable_mask_intersect(drawable, &x, &y, &width, &height) || width <= 0 || height <= 0)
        return "nothing selected on the drawable: nothing done\n";

    // In the drawable's own colour space, so that nothing is converted.
    const Babl* format = babl_format_with_space(encoding, gimp_drawable_get_format(drawable));
    ac::gimp::Pixels pixels;
    pixels.width = static_cast<unsigned int>(width);
    pixels.height = static_cast<unsigned int>(height);
    pixels.colours = grey ? 1 : 3;
    pixels.alpha = alpha;
    // Bytes per sample from the format's pixel size: R'G'B'A u16 has 8 bytes for 4 channels, so 2;
    // Y' u8 has 1 for 1.
    pixels.bytes = static_cast<unsigned int>(babl_format_get_bytes_per_pixel(format)) / pixels.Channels();
    pixels.data.resize(std::size_t {pixels.width} * pixels.height * pixels.Channels() * pixels.bytes);
    const GeglRectangle area = {x, y, width, height};
    GeglBuffer* source = gimp_drawable_get_buffer(drawable);
    gegl_buffer_get(source, &area, 1.0, format, pixels.data.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(source);

    // How much each pixel is selected, where a selection is there.
    std::vector<std::uint8_t> weights;
    // Without a selection weights stays empty, which FrameOf takes as all pixels fully selected.
    if (!gimp_selection_is_empty(image)) {
        gint offsetX = 0, offsetY = 0;
        gimp_drawable_offsets(drawable, &offsetX, &offsetY);
        // The selection mask is as large as the image, while x and y count from the drawable's
        // corner. For a layer at offset 100, x = 10 is column 110 of the mask.
        const GeglRectangle inImage = {x + offsetX, y + offsetY, width, height};
        GeglBuffer* mask = gimp_drawable_get_buffer(gimp_image_get_selection(image));
        weights.resize(std::size_t {pixels.width} * pixels.height * pixels.bytes);
        // The mask is read in the pixels' own sample size, because Split loads weights and pixels
        // with the same type.
        gegl_buffer_get(mask, &inImage, 1.0, babl_format(pixels.bytes == 1 ? "Y u8" : "Y u16"), weights.data(),
            GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        g_object_unref(mask);
    }

    ac::Frame frame = ac::gimp::FrameOf(pixels, weights);
    // The profile is read for the frame's colour model, so the frame has to exist first, and its
    // space must be set before the correction that uses it.
    const ac::ProfileReading profile = ac::ReadProfile(ProfileOf(image), frame.model);
    frame.space = profile.space;
    const ac::Decisions decisions = ac::CorrectInPlace(frame, options);
    ac::gimp::CopyColours(frame, pixels);

    // The whole rectangle goes to the shadow buffer, unselected pixels included. Merging it
    // applies the selection, so partly selected pixels are blended with what was there. The flush
    // has to come before the merge, or GIMP might not see all of the new pixels.
    GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
    gegl_buffer_set(shadow, &area, 0, format, pixels.data.data(), GEGL_AUTO_ROWSTRIDE);
    gegl_buffer_flush(shadow);
    g_object_unref(shadow);
    gimp_image_undo_group_start(image);
    gimp_drawable_merge_shadow(drawable, TRUE);
    gimp_image_undo_group_end(image);
    // Marks the same rectangle as changed; the displays are redrawn when Run flushes them.
    gimp_drawable_update(drawable, x, y, width, height);

    // A problem with the profile does not stop the correction; its warning becomes the first line
    // of the text.
    std::string text = profile.warning.empty() ? "" : profile.warning + "\n";
    return text + ac::DecisionsText(decisions);
}

// The dialog before a run: false if it was cancelled.
bool AskSettings(Settings& settings)
{
    // Has to come before any widget is made. ShowDecisions relies on this call too: Run opens it
    // only in interactive mode, after this dialog.
    gimp_ui_init(kBinary, FALSE);
    GtkWidget* dialog = gimp_dialog_new("Autocorrect", kBinary, nullptr, GtkDialogFlags(0), gimp_standard_help_func,
        kProcedure, "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    gimp_window_set_transient(GTK_WINDOW(dialog));
    GtkWidget* box = gtk_vbox_new(FALSE, 6);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);

    GtkWidget* table = gtk_table_new(1, 3, FALSE);
    gtk_table_set_col_spacings(GTK_TABLE(table), 6);
    gtk_box_pack_start(GTK_BOX(box), table, FALSE, FALSE, 0);
    // Slider from 0 to 1 in steps of 0.01, or 0.1 by page, shown with two decimals.
    GtkObject* strength = gimp_scale_entry_new(GTK_TABLE(table), 0, 0, "_Strength:", 200, 6, settings.strength, 0.0,
        1.0, 0.01, 0.1, 2, TRUE, 0.0, 0.0, ArgumentHelp("strength").c_str(), nullptr);
    // The widgets write straight into settings as they are moved, so it may be changed even when
    // the dialog is cancelled. Run then returns without using or storing it.
    g_signal_connect(strength, "value-changed", G_CALLBACK(gimp_double_adjustment_update), &settings.strength);

    const struct {
        const char* label;
        const char* option;
        gint32* value;
    } toggles[] = {{"_White balance", "white-balance", &settings.whiteBalance}, {"_Levels", "levels", &settings.levels},
        {"S_aturation", "saturation", &settings.saturation}};
    for (const auto& toggle : toggles) {
        GtkWidget* button = gtk_check_button_new_with_mnemonic(toggle.label);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), *toggle.value != 0);
        gimp_help_set_help_data(button, ArgumentHelp(toggle.option).c_str(), nullptr);
        g_signal_connect(button, "toggled", G_CALLBACK(gimp_toggle_button_update), toggle.value);
        gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    }
    gtk_widget_show_all(dialog);
    // The answer is kept before the dialog is destroyed. Closing the window by other means than OK
    // counts as a cancel.
    const bool run = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
    gtk_widget_destroy(dialog);
    return run;
}

// The dialog after a run: what was decided and why.
void ShowDecisions(const std::string& text)
{
    GtkWidget* dialog = gimp_dialog_new("Autocorrect: what was done", kBinary, nullptr, GtkDialogFlags(0),
        gimp_standard_help_func, kProcedure, "_Close", GTK_RESPONSE_CLOSE, nullptr);
    gimp_window_set_transient(GTK_WINDOW(dialog));
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_container_set_border_width(GTK_CONTAINER(scrolled), 12);
    // A fixed starting size, with scroll bars when needed, so that long reasons do not stretch the
    // dialog.
    gtk_widget_set_size_request(scrolled, 640, 200);
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), scrolled, TRUE, TRUE, 0);
    gtk_widget_show_all(dialog);
    gimp_dialog_run(GIMP_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

// GIMP's entry for a call: checks the arguments, finds the settings for the run mode, lets Correct
// do the work and turns its text or its exception into return values.
void Run(const gchar* name, gint count, const GimpParam* arguments, gint* resultCount, GimpParam** results)
{
    // Static, because GIMP reads the returned values after this function has ended.
    static GimpParam values[2];
    static std::string said; // lives until GIMP has read it
    *results = values;
    *resultCount = 1;
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_SUCCESS;
    // Fills both return values. The text is moved into said first, since the pointer handed to
    // GIMP is taken from it.
    const auto answer = [&](GimpPDBStatusType status, std::string text) {
        said = std::move(text);
        values[0].data.d_status = status;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = const_cast<gchar*>(said.c_str());
        *resultCount = 2;
    };
    // The first three arguments are read in all run modes, so fewer than that ends the call before
    // they are touched.
    if (std::strcmp(name, kProcedure) != 0 || count < 3) {
        answer(GIMP_PDB_CALLING_ERROR, "expected run mode, image and drawable");
        return;
    }
    const auto mode = static_cast<GimpRunMode>(arguments[0].data.d_int32);
    const gint32 image = arguments[1].data.d_image;
    const gint32 drawable = arguments[2].data.d_drawable;

    Settings settings;
    // Leaves the defaults in place when nothing has been stored yet. A script's call replaces what
    // was loaded, a run with the last values uses it as it is, and the dialog starts from it.
    gimp_get_data(kProcedure, &settings);
    if (mode == GIMP_RUN_NONINTERACTIVE) {
        if (count != 7) {
            answer(GIMP_PDB_CALLING_ERROR,
                "expected 7 arguments: run mode, image, drawable, strength, "
                "white-balance, levels, saturation");
            return;
        }
        settings = {
            arguments[3].data.d_float, arguments[4].data.d_int32, arguments[5].data.d_int32, arguments[6].data.d_int32};
    } else if (mode == GIMP_RUN_INTERACTIVE && !AskSettings(settings)) {
        // A cancelled dialog returns the status alone, without a decisions string.
        values[0].data.d_status = GIMP_PDB_CANCEL;
        return;
    }

    // GEGL has to be initialised before Correct opens the drawable's buffers.
    gegl_init(nullptr, nullptr);
    // No exception may leave this function, as its caller is GIMP's C code. The last handler takes
    // what the others do not name.
    try {
        const std::string text = Correct(image, drawable, settings);
        answer(GIMP_PDB_SUCCESS, text);
        if (mode != GIMP_RUN_NONINTERACTIVE) {
            gimp_displays_flush();
            // Stored only after a correction that succeeded, so a refused run does not replace the
            // last good settings. Script calls do not change them either.
            gimp_set_data(kProcedure, &settings, sizeof settings);
        }
        if (mode == GIMP_RUN_INTERACTIVE)
            ShowDecisions(text);
        else if (mode == GIMP_RUN_WITH_LAST_VALS)
            gimp_message(text.c_str());
    } catch (const Failure& failure) {
        answer(failure.status, failure.message);
    } catch (const ac::UsageError& e) {
        answer(GIMP_PDB_CALLING_ERROR, e.message);
    } catch (const ac::FormatError& e) {
        answer(GIMP_PDB_EXECUTION_ERROR, e.message);
    } catch (const std::exception& e) {
        answer(GIMP_PDB_EXECUTION_ERROR, e.what());
    } catch (...) {
        answer(GIMP_PDB_EXECUTION_ERROR, "the corrections failed");
    }
    // A script finds the failure in the return values; a person at the screen has to be shown it.
    // The handlers have filled said by now.
    if (values[0].data.d_status != GIMP_PDB_SUCCESS && mode != GIMP_RUN_NONINTERACTIVE)
        gimp_message(said.c_str());
}

} // namespace

// The two null entries are the init and quit hooks, which this plug-in does without. GIMP calls
// Query to learn of the procedure and Run to carry it out.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

// libgimp's macro for the program's main function, which hands PLUG_IN_INFO to GIMP; the struct
// must have that name and be defined above it.
MAIN()
