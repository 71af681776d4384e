#include "Fixtures.h"

#include "scene/DemoScene.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace autocorrect::frei0r::test {

const Frame& Damaged()
{
    static const Frame frame = DamageDemoScene(RenderDemoScene(kWidth, kHeight));
    return frame;
}

const Frame& OtherShot()
{
    static const Frame frame = OtherShotOf(Damaged());
    return frame;
}

Frame Flicker(const Frame& frame, double gain, int lift)
{
    Frame out = frame;
    for (Plane& plane : out.planes)
        for (std::uint8_t& v : plane.samples)
            v = ClampToByte(static_cast<std::int32_t>(std::lround(v * gain)) + lift);
    return out;
}

std::vector<std::uint8_t> Rgba(const Frame& frame, const std::vector<std::uint8_t>& alpha)
{
    const std::size_t pixels = std::size_t {frame.width} * frame.height;
    std::vector<std::uint8_t> out(4 * pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        for (std::size_t c = 0; c < 3; ++c)
            out[4 * i + c] = frame.planes[c].samples[i];
        out[4 * i + 3] = alpha.empty() ? 255 : alpha[i];
    }
    return out;
}

namespace {

template <typename F> void Resolve(void* library, const char* name, F& function)
{
    void* symbol = dlsym(library, name);
    if (!symbol)
        throw std::runtime_error(std::string("the plugin has no ") + name);
    function = reinterpret_cast<F>(symbol);
}

} // namespace

const Plugin& Plugin::Get()
{
    static const Plugin plugin = [] {
        void* library = dlopen(PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            throw std::runtime_error(std::string("cannot load ") + PLUGIN_FILE + ": " + dlerror());
        Plugin p;
        Resolve(library, "f0r_init", p.init);
        Resolve(library, "f0r_get_plugin_info", p.getPluginInfo);
        Resolve(library, "f0r_get_param_info", p.getParamInfo);
        Resolve(library, "f0r_construct", p.construct);
        Resolve(library, "f0r_destruct", p.destruct);
        Resolve(library, "f0r_set_param_value", p.setParam);
        Resolve(library, "f0r_get_param_value", p.getParam);
        Resolve(library, "f0r_update", p.update);
        if (p.init() != 1)
            throw std::runtime_error("f0r_init failed");
        return p;
    }();
    return plugin;
}

Instance::Instance(unsigned int width, unsigned int height)
    : handle_(Plugin::Get().construct(width, height))
    , width_(width)
    , height_(height)
{
    if (!handle_)
        throw std::runtime_error("f0r_construct failed");
}

Instance::~Instance()
{
    Plugin::Get().destruct(handle_);
}

void Instance::SetDouble(int index, double value)
{
    Plugin::Get().setParam(handle_, &value, index);
}

void Instance::SetString(int index, const std::string& value)
{
    char* text = const_cast<char*>(value.c_str());
    Plugin::Get().setParam(handle_, &text, index);
}

double Instance::GetDouble(int index) const
{
    double value = -1.0;
    Plugin::Get().getParam(handle_, &value, index);
    return value;
}

std::string Instance::GetString(int index) const
{
    char* text = nullptr;
    Plugin::Get().getParam(handle_, &text, index);
    return text ? std::string(text) : std::string("(null)");
}

std::vector<std::uint8_t> Instance::Update(double time, const std::vector<std::uint8_t>& rgba)
{
    if (rgba.size() != std::size_t {width_} * height_ * 4)
        throw std::invalid_argument("frame of another size");
    // The input's words, aligned as a host's buffer is.
    std::vector<std::uint32_t> in(rgba.size() / 4);
    std::memcpy(in.data(), rgba.data(), rgba.size());
    std::vector<std::uint32_t> out(in.size(), 0xDEADBEEFu);
    Plugin::Get().update(handle_, time, in.data(), out.data());
    std::vector<std::uint8_t> bytes(rgba.size());
    std::memcpy(bytes.data(), out.data(), bytes.size());
    return bytes;
}

} // namespace autocorrect::frei0r::test
