#include "Demo.h"

#include "CommandLine.h"
#include "correct/Correction.h"
#include "report/Pictures.h"
#include "report/Stats.h"
#include "scene/DemoScene.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace autocorrect {

int RunDemo(const std::string& directory, const CorrectionOptions& options)
{
    if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "autocorrect: %s: %s\n", directory.c_str(), std::strerror(errno));
        return kExitBadInput;
    }
    const Frame scene = RenderDemoScene(960, 540);
    const Frame before = DamageDemoScene(scene);
    Frame after = before;
    const Decisions decisions = Measure(before, options);
    Apply(after, decisions);
    try {
        WritePicture(directory + "/original.png", scene);
        WritePicture(directory + "/before.png", before);
        WritePicture(directory + "/after.png", after);
        WritePicture(directory + "/preview.png", Preview(before, after, decisions.kind.coding));
        WritePicture(directory + "/report.png",
            ReportPicture(before, after, decisions, "the demo scene, damaged (before.png), frame 0"));
    } catch (const FormatError& e) {
        std::fprintf(stderr, "autocorrect: %s\n", e.message.c_str());
        return kExitBadInput;
    }
    std::printf("demo scene: 960x540, faded, colour-cast and dull\n%s", DecisionsText(decisions).c_str());
    std::printf("mean absolute difference from the undamaged scene: before %.2f, after %.2f\n",
        MeanAbsoluteDifference(before, scene), MeanAbsoluteDifference(after, scene));
    std::printf("wrote before.png (damaged), after.png (corrected), original.png, preview.png and report.png to %s\n",
        directory.c_str());
    return 0;
}

} // namespace autocorrect
