// The decisions of a frame as a JSON line (--stats) or as text (--demo).
#pragma once

#include "Corrections.h"

#include <cstdint>
#include <string>

namespace autocorrect {

std::string DecisionsJson(std::uint64_t frameIndex, const Decisions& decisions);
std::string DecisionsText(const Decisions& decisions);
const char* MethodName(Method method);

} // namespace autocorrect
