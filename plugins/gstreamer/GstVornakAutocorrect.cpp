// vornakautocorrect: the tool's automatic white balance, levels and
// saturation as a GStreamer video filter, on the video's own samples
// (Y'CbCr corrected as Y'CbCr, in the caps' range and matrix). Each frame
// goes through the tool's Measure / Decide / Apply as the tool's pipeline
// takes it (HeldStream): with smoothing over N frames, frames are held until
// the N frames after them have arrived, and the element reports that
// latency. Frames are held as the tool's planes, the upstream buffer let go
// at once (only its timestamps, flags and metadata are kept), so that a
// source with a small pool of buffers is never starved.
//
// A flush, a new segment or stream, and the end of the stream each end the
// stream as far as the corrections go: the frames held are corrected as at
// the end of a file and pushed (or, on a flush, dropped), and the next frame
// starts afresh, as if the tool were run on the stream from there.
#include "ElementOptions.h"
#include "HeldStream.h"
#include "VideoPlanes.h"

#include "correct/Options.h"

#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef VORNAK_VERSION
#define VORNAK_VERSION "0"
#endif

GST_DEBUG_CATEGORY_STATIC(vornak_autocorrect_debug);
#define GST_CAT_DEFAULT vornak_autocorrect_debug

namespace {

namespace ac = autocorrect;
using ac::CorrectionSettings;
using ac::OptionSpec;
using ac::gst::ElementOptions;
using ac::gst::HeldStream;

// A frame held: its buffer's timestamps, flags and metadata without the
// samples, and the serialized events that came after it, to be pushed after
// it.
struct Held {
    GstBuffer* meta = nullptr;
    std::vector<GstEvent*> after;
};

struct State {
    // The properties (under the object's lock), and whether they changed
    // since the streaming thread last took them.
    CorrectionSettings properties;
    bool changed = false;

    // The streaming thread's.
    HeldStream stream {CorrectionSettings {}};
    std::deque<Held> held;
    // Frames written lend their memory to the next ones read: no
    // allocation, and no page zeroed, for every frame.
    std::vector<ac::Frame> spare;
    bool warned = false; // a frame could not be corrected (said once)
};

} // namespace

struct GstVornakAutocorrect {
    GstVideoFilter parent;
    State* state;
};

struct GstVornakAutocorrectClass {
    GstVideoFilterClass parent_class;
};

G_DEFINE_TYPE(GstVornakAutocorrect, gst_vornak_autocorrect, GST_TYPE_VIDEO_FILTER)

namespace {

GstVornakAutocorrect* Self(gpointer object)
{
    return reinterpret_cast<GstVornakAutocorrect*>(object);
}

// Property ids are 1 + the index in ElementOptions.
std::size_t PropertyIndex(guint id)
{
    return id - 1;
}

// The GEnum of a Choice, registered once under the element's name: the
// choices in the table's order, each by its name (the nick gst-launch-1.0
// takes) with what it does.
GType ChoiceType(const OptionSpec& option)
{
    std::string name = "GstVornakAutocorrect";
    bool upper = true;
    for (const char* c = option.name; *c; ++c) {
        if (*c == '-') {
            upper = true;
            continue;
        }
        name += upper && *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A') : *c;
        upper = false;
    }
    if (const GType known = g_type_from_name(name.c_str()))
        return known;
    // GLib keeps the values for as long as the type lives: the process.
    auto* values = new GEnumValue[option.choices.size() + 1];
    for (std::size_t i = 0; i < option.choices.size(); ++i)
        values[i] = {static_cast<gint>(i), g_intern_string(ac::gst::ChoiceHelp(option, option.choices[i]).c_str()),
            g_intern_string(option.choices[i].name)};
    values[option.choices.size()] = {0, nullptr, nullptr};
    return g_enum_register_static(g_intern_string(name.c_str()), values);
}

// What gst-inspect-1.0 shows above the range and the default it gives
// itself: the option's help, a Text's default with it.
std::string Blurb(const OptionSpec& option)
{
    std::string help = option.help;
    if (option.kind == ac::OptionKind::Choice && help.empty())
        help = "One of " + ac::Expected(option);
    if (option.kind == ac::OptionKind::Number && option.zeroToo)
        help += " (0, or " + ac::NumberText(option.low) + " and up)";
    if (option.kind == ac::OptionKind::Text) {
        gchar* text = g_strdup_printf("%s (default %s)", help.c_str(), ac::DefaultText(option).c_str());
        help = text;
        g_free(text);
    }
    return help;
}

GParamSpec* SpecOf(const OptionSpec& option)
{
    const std::string defaults = ac::DefaultText(option);
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    const char* name = g_intern_string(option.name);
    const char* blurb = g_intern_string(Blurb(option).c_str());
    switch (option.kind) {
    case ac::OptionKind::Number:
        return g_param_spec_double(name, name, blurb, option.zeroToo ? 0.0 : option.low, option.high,
            ac::DecimalNumber(defaults).value_or(option.low), flags);
    case ac::OptionKind::Whole:
        return g_param_spec_uint(name, name, blurb, static_cast<guint>(option.low), static_cast<guint>(option.high),
            static_cast<guint>(ac::WholeNumber(defaults).value_or(0)), flags);
    case ac::OptionKind::Choice:
        return g_param_spec_enum(name, name, blurb, ChoiceType(option),
            static_cast<gint>(ac::gst::ChoiceIndex(option, ac::CorrectionSettings {})), flags);
    case ac::OptionKind::Text:
        break;
    }
    return g_param_spec_string(name, name, blurb, defaults.c_str(), flags);
}

// The value as the table's parser reads it.
std::string TextOf(const OptionSpec& option, const GValue* value)
{
    switch (option.kind) {
    case ac::OptionKind::Number:
        return ac::NumberText(g_value_get_double(value));
    case ac::OptionKind::Whole:
        return std::to_string(g_value_get_uint(value));
    case ac::OptionKind::Choice: {
        const auto index = static_cast<std::size_t>(g_value_get_enum(value));
        return index < option.choices.size() ? option.choices[index].name : "";
    }
    case ac::OptionKind::Text:
        break;
    }
    const char* text = g_value_get_string(value);
    return text ? text : "";
}

// The option of a property id, or null (warned as GObject does).
const OptionSpec* OptionOf(GObject* object, guint id, GParamSpec* spec)
{
    const std::size_t index = PropertyIndex(id);
    if (index < ElementOptions().size())
        return ElementOptions()[index];
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return nullptr;
}

CorrectionSettings PropertiesOf(GstVornakAutocorrect* self)
{
    GST_OBJECT_LOCK(self);
    CorrectionSettings settings = self->state->properties;
    GST_OBJECT_UNLOCK(self);
    return settings;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec)
{
    GstVornakAutocorrect* self = Self(object);
    const OptionSpec* found = OptionOf(object, id, spec);
    if (!found)
        return;
    const OptionSpec& option = *found;
    CorrectionSettings settings = PropertiesOf(self);
    const std::string text = TextOf(option, value);
    try {
        ac::SetOption(option, settings, text);
    } catch (const ac::UsageError& e) {
        // The message names the tool's option ("--saturation=5: expected
        // ..."): the reason alone.
        const std::size_t colon = e.message.find(": ");
        const std::string reason = colon == std::string::npos ? e.message : e.message.substr(colon + 2);
        g_warning("vornakautocorrect: %s \"%s\": %s; kept %s", option.name, text.c_str(), reason.c_str(),
            ac::OptionText(option, settings).c_str());
        return;
    }
    bool latency = false;
    GST_OBJECT_LOCK(self);
    latency = settings.smooth != self->state->properties.smooth;
    self->state->properties = settings;
    self->state->changed = true;
    GST_OBJECT_UNLOCK(self);
    if (latency)
        gst_element_post_message(GST_ELEMENT(self), gst_message_new_latency(GST_OBJECT(self)));
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec)
{
    const OptionSpec* found = OptionOf(object, id, spec);
    if (!found)
        return;
    const OptionSpec& option = *found;
    const CorrectionSettings settings = PropertiesOf(Self(object));
    const std::string text = ac::OptionText(option, settings);
    switch (option.kind) {
    case ac::OptionKind::Number:
        g_value_set_double(value, ac::DecimalNumber(text).value_or(0.0));
        break;
    case ac::OptionKind::Whole:
        g_value_set_uint(value, static_cast<guint>(ac::WholeNumber(text).value_or(0)));
        break;
    case ac::OptionKind::Choice:
        g_value_set_enum(value, static_cast<gint>(ac::gst::ChoiceIndex(option, settings)));
        break;
    case ac::OptionKind::Text:
        g_value_set_string(value, text.c_str());
        break;
    }
}

void Finalize(GObject* object)
{
    GstVornakAutocorrect* self = Self(object);
    for (Held& held : self->state->held) {
        gst_buffer_unref(held.meta);
        for (GstEvent* event : held.after)
            gst_event_unref(event);
    }
    delete self->state;
    self->state = nullptr;
    G_OBJECT_CLASS(gst_vornak_autocorrect_parent_class)->finalize(object);
}

// Pushes the frames that can go out, each with the events that followed it.
GstFlowReturn PushReady(GstVornakAutocorrect* self)
{
    GstBaseTransform* trans = GST_BASE_TRANSFORM(self);
    GstVideoFilter* filter = GST_VIDEO_FILTER(self);
    State& state = *self->state;
    GstFlowReturn result = GST_FLOW_OK;
    while (state.stream.Ready()) {
        Held held = state.held.front();
        state.held.pop_front();
        std::optional<ac::Frame> frame;
        ac::Decisions decisions;
        try {
            frame = state.stream.Take(decisions);
        } catch (const std::exception& e) {
            GST_ELEMENT_ERROR(self, STREAM, FAILED, ("a frame could not be corrected"), ("%s", e.what()));
            result = GST_FLOW_ERROR;
        }
        GstBuffer* out = nullptr;
        if (result == GST_FLOW_OK) {
            if (GstBufferPool* pool = gst_base_transform_get_buffer_pool(trans)) {
                if (!gst_buffer_pool_is_active(pool) && !gst_buffer_pool_set_active(pool, TRUE))
                    result = GST_FLOW_ERROR;
                else
                    result = gst_buffer_pool_acquire_buffer(pool, &out, nullptr);
                gst_object_unref(pool);
            } else {
                out = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&filter->out_info), nullptr);
            }
        }
        if (result == GST_FLOW_OK) {
            GST_BASE_TRANSFORM_GET_CLASS(trans)->copy_metadata(trans, held.meta, out);
            GstVideoFrame video;
            if (!gst_video_frame_map(&video, &filter->out_info, out, GST_MAP_WRITE)) {
                GST_ELEMENT_ERROR(self, STREAM, FAILED, ("could not map an output buffer"), (nullptr));
                result = GST_FLOW_ERROR;
            } else {
                ac::gst::WriteFrame(*frame, video);
                gst_video_frame_unmap(&video);
            }
        }
        if (frame && state.spare.size() < 2)
            state.spare.push_back(std::move(*frame));
        gst_buffer_unref(held.meta);
        if (result == GST_FLOW_OK)
            result = gst_pad_push(trans->srcpad, out);
        else if (out)
            gst_buffer_unref(out);
        for (GstEvent* event : held.after) {
            if (result == GST_FLOW_OK)
                gst_pad_push_event(trans->srcpad, event);
            else
                gst_event_unref(event);
        }
        if (result != GST_FLOW_OK)
            break;
    }
    return result;
}

// Forgets the frames held, unpushed (a flush).
void Drop(GstVornakAutocorrect* self)
{
    State& state = *self->state;
    for (Held& held : state.held) {
        gst_buffer_unref(held.meta);
        for (GstEvent* event : held.after)
            gst_event_unref(event);
    }
    state.held.clear();
    state.stream.Reset();
}

// The stream ends here: the frames held are corrected as at the end of a
// file and pushed, and the next frame starts afresh.
GstFlowReturn Drain(GstVornakAutocorrect* self)
{
    State& state = *self->state;
    state.stream.End();
    const GstFlowReturn result = PushReady(self);
    Drop(self);
    return result;
}

// The properties the streaming thread works with: when an option whose
// change asks for measuring again (or for other windows) changed, the
// frames held are drained with the settings they were measured with, and
// the stream starts again; one that asks only for deciding again (the
// strength) is taken by the frames held.
GstFlowReturn TakeProperties(GstVornakAutocorrect* self)
{
    State& state = *self->state;
    GST_OBJECT_LOCK(self);
    const bool changed = state.changed;
    const CorrectionSettings settings = state.properties;
    state.changed = false;
    GST_OBJECT_UNLOCK(self);
    if (!changed)
        return GST_FLOW_OK;
    GstFlowReturn result = GST_FLOW_OK;
    if (ac::gst::MeasuresDiffer(settings, state.stream.Settings())) {
        result = Drain(self);
        state.stream = HeldStream(settings);
    } else {
        state.stream.Redecide(settings);
    }
    return result;
}

GstFlowReturn SubmitInputBuffer(GstBaseTransform* trans, gboolean, GstBuffer* input)
{
    GstVornakAutocorrect* self = Self(trans);
    GstVideoFilter* filter = GST_VIDEO_FILTER(trans);
    State& state = *self->state;
    if (!gst_base_transform_reconfigure(trans) || !filter->negotiated) {
        gst_buffer_unref(input);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    GstFlowReturn result = TakeProperties(self);
    if (result != GST_FLOW_OK) {
        gst_buffer_unref(input);
        return result;
    }

    ac::Frame frame;
    if (!state.spare.empty()) {
        frame = std::move(state.spare.back());
        state.spare.pop_back();
    }
    GstVideoFrame video;
    if (!gst_video_frame_map(&video, &filter->in_info, input, GST_MAP_READ)) {
        gst_buffer_unref(input);
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("could not map an input buffer"), (nullptr));
        return GST_FLOW_ERROR;
    }
    ac::gst::ReadFrame(video, frame);
    gst_video_frame_unmap(&video);
    try {
        state.stream.Add(std::move(frame));
    } catch (const std::exception& e) {
        // The frame as it came, after the frames before it; the next one
        // starts afresh.
        if (!state.warned) {
            GST_ELEMENT_WARNING(self, STREAM, FAILED, ("a frame left uncorrected"), ("%s", e.what()));
            state.warned = true;
        }
        result = Drain(self);
        if (result != GST_FLOW_OK) {
            gst_buffer_unref(input);
            return result;
        }
        return gst_pad_push(trans->srcpad, input);
    }
    Held held;
    held.meta = gst_buffer_new();
    GST_BASE_TRANSFORM_GET_CLASS(trans)->copy_metadata(trans, input, held.meta);
    gst_buffer_unref(input);
    state.held.push_back(held);
    return PushReady(self);
}

// Frames go out from SubmitInputBuffer itself, with the events between them.
GstFlowReturn GenerateOutput(GstBaseTransform*, GstBuffer** output)
{
    *output = nullptr;
    return GST_FLOW_OK;
}

gboolean SinkEvent(GstBaseTransform* trans, GstEvent* event)
{
    GstVornakAutocorrect* self = Self(trans);
    State& state = *self->state;
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_STOP:
        Drop(self);
        break;
    case GST_EVENT_CAPS: {
        // The frames held are written in the caps they came in.
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        GstCaps* current = gst_pad_get_current_caps(trans->sinkpad);
        if (current && !gst_caps_is_equal(caps, current))
            Drain(self);
        if (current)
            gst_caps_unref(current);
        break;
    }
    case GST_EVENT_SEGMENT:
    case GST_EVENT_STREAM_START:
    case GST_EVENT_EOS:
        Drain(self);
        break;
    default:
        // Other serialized events keep their place among the frames.
        if ((gst_event_type_get_flags(GST_EVENT_TYPE(event)) & GST_EVENT_TYPE_SERIALIZED) && !state.held.empty()) {
            state.held.back().after.push_back(event);
            return TRUE;
        }
        break;
    }
    return GST_BASE_TRANSFORM_CLASS(gst_vornak_autocorrect_parent_class)->sink_event(trans, event);
}

gboolean Query(GstBaseTransform* trans, GstPadDirection direction, GstQuery* query)
{
    GstVornakAutocorrect* self = Self(trans);
    if (direction != GST_PAD_SRC || GST_QUERY_TYPE(query) != GST_QUERY_LATENCY)
        return GST_BASE_TRANSFORM_CLASS(gst_vornak_autocorrect_parent_class)->query(trans, direction, query);
    if (!GST_BASE_TRANSFORM_CLASS(gst_vornak_autocorrect_parent_class)->query(trans, direction, query))
        return FALSE;
    gboolean live = FALSE;
    GstClockTime min = 0;
    GstClockTime max = GST_CLOCK_TIME_NONE;
    gst_query_parse_latency(query, &live, &min, &max);
    GST_OBJECT_LOCK(self);
    const unsigned int frames = HeldStream::Delay(self->state->properties.smooth);
    GST_OBJECT_UNLOCK(self);
    const GstVideoInfo& info = GST_VIDEO_FILTER(trans)->in_info;
    // Frames of a stream of unknown rate take no time we could name.
    GstClockTime ours = 0;
    if (frames > 0 && GST_VIDEO_INFO_FPS_N(&info) > 0)
        ours = gst_util_uint64_scale_int(GST_SECOND * frames, GST_VIDEO_INFO_FPS_D(&info), GST_VIDEO_INFO_FPS_N(&info));
    GST_DEBUG_OBJECT(self, "%u frames held: latency %" GST_TIME_FORMAT, frames, GST_TIME_ARGS(ours));
    min += ours;
    if (max != GST_CLOCK_TIME_NONE)
        max += ours;
    gst_query_set_latency(query, live, min, max);
    return TRUE;
}

gboolean Stop(GstBaseTransform* trans)
{
    Drop(Self(trans));
    return TRUE;
}

} // namespace

static void gst_vornak_autocorrect_class_init(GstVornakAutocorrectClass* klass)
{
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->set_property = SetProperty;
    object->get_property = GetProperty;
    object->finalize = Finalize;
    const std::vector<const OptionSpec*>& options = ElementOptions();
    for (std::size_t i = 0; i < options.size(); ++i)
        g_object_class_install_property(object, static_cast<guint>(i + 1), SpecOf(*options[i]));

    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, "Automatic white balance, levels and saturation",
        "Filter/Effect/Video",
        "Corrects the white balance, levels and saturation of each frame as the autocorrect tool does, on the "
        "video's own samples (Y'CbCr in its range and matrix, R'G'B' as pictures); with smooth=N, over the N "
        "frames before and after within a scene, holding N + 1 frames",
        "Vornak Proc maintainers <vornak-proc@example.org>");
    const std::string caps = std::string("video/x-raw, format = (string) ") + ac::gst::SupportedFormats()
        + ", width = (int) [ 1, max ], height = (int) [ 1, max ], framerate = (fraction) [ 0, max ]";
    for (GstPadDirection direction : {GST_PAD_SINK, GST_PAD_SRC}) {
        GstCaps* templateCaps = gst_caps_from_string(caps.c_str());
        gst_element_class_add_pad_template(element,
            gst_pad_template_new(direction == GST_PAD_SINK ? "sink" : "src", direction, GST_PAD_ALWAYS, templateCaps));
        gst_caps_unref(templateCaps);
    }

    GstBaseTransformClass* trans = GST_BASE_TRANSFORM_CLASS(klass);
    trans->passthrough_on_same_caps = FALSE;
    trans->submit_input_buffer = SubmitInputBuffer;
    trans->generate_output = GenerateOutput;
    trans->sink_event = SinkEvent;
    trans->query = Query;
    trans->stop = Stop;
}

static void gst_vornak_autocorrect_init(GstVornakAutocorrect* self)
{
    self->state = new State;
    // Every frame is corrected: none is dropped for being late.
    gst_base_transform_set_qos_enabled(GST_BASE_TRANSFORM(self), FALSE);
}

namespace {

gboolean PluginInit(GstPlugin* plugin)
{
    GST_DEBUG_CATEGORY_INIT(vornak_autocorrect_debug, "vornakautocorrect", 0, "Vornak automatic corrections");
    return gst_element_register(plugin, "vornakautocorrect", GST_RANK_NONE, gst_vornak_autocorrect_get_type());
}

} // namespace

#define PACKAGE "vornak-proc"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vornakautocorrect,
    "Automatic white balance, levels and saturation", PluginInit, VORNAK_VERSION, "Proprietary", "Vornak Proc",
    "https://example.org/vornak-proc")
