// autocorrect --demo DIR: the built-in scene, damaged, corrected, and
// pictures of it.
#pragma once

#include "correct/Decisions.h"

#include <string>

namespace autocorrect {

// Writes DIR/original.png, before.png, after.png, preview.png and report.png
// and prints the decisions. Returns the exit status.
int RunDemo(const std::string& directory, const CorrectionOptions& options);

} // namespace autocorrect
