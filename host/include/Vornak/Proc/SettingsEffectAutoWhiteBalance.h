// Settings of the host's automatic white-balance effect (stand-in). The
// processing library reads only the adaptation method.
#pragma once

#include <cstdint>

namespace Vornak::Proc {

struct SettingsEffectAutoWhiteBalance {
    // Chromatic adaptation method; the values are stored in saved projects.
    // Unscoped, so that both ScalingMethod::Bradford and the shorter
    // SettingsEffectAutoWhiteBalance::Bradford name a method.
    enum ScalingMethod : std::int32_t {
        Cat02 = 0,
        VonKries = 1,
        Bradford = 2,
        Sharp = 3,
        Cmccat2000 = 4,
    };

    ScalingMethod method = Cat02;
};

} // namespace Vornak::Proc
