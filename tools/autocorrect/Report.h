// The decisions of a frame as a JSON line (--stats) or as text (--demo).
#pragma once

#include "Corrections.h"

#include <cstdint>
#include <string>

namespace autocorrect {

struct FrameReport;
std::string DecisionsJson(std::uint64_t frameIndex, const Decisions& decisions);
// The decisions and what the pipeline adds: legal-range shares, scene cuts.
std::string FrameJson(const FrameReport& report);
std::string DecisionsText(const Decisions& decisions);
const char* MethodName(Method method);
// A JSON number (null when not finite), with every digit of the double.
std::string Number(double value);

} // namespace autocorrect
