#include "Pipeline.h"

#include <cmath>
#include <deque>
#include <map>
#include <thread>

namespace autocorrect {

namespace {

bool IsLimitedVideo(const Frame& frame)
{
    return frame.model == ColorModel::YCbCr && !frame.fullRange;
}

// Share of each plane's samples outside 16..235 (luma) or 16..240 (chroma).
std::vector<double> OutsideLegal(const Frame& frame)
{
    std::vector<double> shares;
    for (std::size_t p = 0; p < frame.planes.size(); ++p) {
        const int high = p == 0 ? 235 : 240;
        std::size_t outside = 0;
        for (const std::uint8_t v : frame.planes[p].samples)
            outside += v < 16 || v > high;
        shares.push_back(frame.planes[p].samples.empty() ? 0.0
                                                         : double(outside) / double(frame.planes[p].samples.size()));
    }
    return shares;
}

std::vector<Vornak::Proc::Histogram> Signature(const Frame& frame)
{
    std::vector<Vornak::Proc::Histogram> histograms;
    for (const Plane& plane : frame.planes) {
        unsigned int count = 0;
        histograms.push_back(PlaneHistogram(plane, count));
    }
    return histograms;
}

// What smoothing averages for one frame.
struct Measurement {
    std::map<std::string, SampleRange> levels;
    std::optional<double> gain;
    std::optional<GreyEstimate> grey;
    std::uint64_t scene = 0;
};

Measurement Measure(const Decisions& d)
{
    Measurement m;
    for (const PlaneLevels& l : d.levels)
        if (l.uncapped.first < l.uncapped.second)
            m.levels[l.plane] = l.uncapped;
    if (!d.saturationReason.empty())
        m.gain = d.ownGain;
    if (d.ownGrey && d.ownGrey->pixels > 0)
        m.grey = d.ownGrey;
    return m;
}

// The weighted mean of the measurements of the same scene as the middle one.
// The two ends of the window weigh a half, so that a flicker that alternates
// from frame to frame averages out exactly.
FrameOverrides Smooth(const std::vector<std::pair<const Measurement*, double>>& window, const Measurement& middle)
{
    FrameOverrides overrides;
    std::map<std::string, std::array<double, 3>> sums; // first, second, count
    double gainSum = 0.0;
    double gains = 0.0;
    std::array<double, 3> greySum{};
    double strengthSum = 0.0;
    double greys = 0.0;
    for (const auto& [m, weight] : window) {
        if (m->scene != middle.scene)
            continue;
        for (const auto& [plane, range] : m->levels) {
            auto& sum = sums[plane];
            sum[0] += weight * range.first;
            sum[1] += weight * range.second;
            sum[2] += weight;
        }
        if (m->gain) {
            gainSum += weight * *m->gain;
            gains += weight;
        }
        if (m->grey) {
            for (int c = 0; c < 3; ++c)
                greySum[c] += weight * m->grey->mean[c];
            strengthSum += weight * m->grey->strength;
            greys += weight;
        }
    }
    for (const auto& [plane, sum] : sums)
        if (middle.levels.count(plane))
            overrides.levels.emplace_back(plane, SampleRange{static_cast<unsigned int>(std::lround(sum[0] / sum[2])),
                                                             static_cast<unsigned int>(std::lround(sum[1] / sum[2]))});
    if (gains > 0.0 && middle.gain)
        overrides.gain = gainSum / gains;
    if (greys > 0.0 && middle.grey) {
        GreyEstimate grey = *middle.grey;
        for (int c = 0; c < 3; ++c)
            grey.mean[c] = greySum[c] / greys;
        grey.strength = strengthSum / greys;
        overrides.grey = grey;
    }
    return overrides;
}

void WriteFrame(FrameWriter& writer, const Frame& frame, const Decisions& decisions, const std::vector<double>& before,
                const PipelineOptions& options, PipelineResult& result, const std::optional<std::uint64_t>& total,
                const std::function<void(const FrameReport&)>& onFrame, FrameReport report = {})
{
    report.index = result.frames;
    report.total = total;
    report.decisions = &decisions;
    if (IsLimitedVideo(frame)) {
        static const char* const kNames[] = {"Y", "Cb", "Cr"};
        const std::vector<double> after = OutsideLegal(frame);
        for (std::size_t p = 0; p < after.size() && p < 3; ++p) {
            report.legal.push_back({kNames[p], p < before.size() ? before[p] : 0.0, after[p]});
            if (after[p] > 0.0)
                result.illegalOutput = true;
        }
    }
    if (options.md5) {
        Md5 digest;
        writer.WriteFrame(frame, &digest);
        report.md5 = digest.HexDigest();
    } else {
        writer.WriteFrame(frame);
    }
    ++result.frames;
    if (onFrame)
        onFrame(report);
}

// Smoothing: each frame is measured when read, and corrected with the
// measurements of its neighbours once the frames up to `smooth` ahead are
// measured. Memory holds smooth + 1 frames and 2 * smooth + 1 measurements.
PipelineResult RunSmoothed(FrameReader& reader, FrameWriter& writer, Sink& output, const PipelineOptions& options,
                           const std::function<void(const FrameReport&)>& onFrame, PipelineResult result,
                           const std::optional<std::uint64_t>& total)
{
    struct Pending {
        Frame frame;
        std::vector<double> before;
        Measurement measurement;
        FrameReport report;
    };
    std::deque<Pending> ahead;             // read, not yet written
    std::deque<Measurement> behind;        // written, still inside the window
    std::vector<Vornak::Proc::Histogram> previous;
    std::uint64_t scene = 0;
    bool more = true;
    while (more || !ahead.empty()) {
        while (more && ahead.size() <= options.smooth) {
            Pending next;
            more = reader.ReadFrame(next.frame);
            if (!more)
                break;
            next.before = IsLimitedVideo(next.frame) ? OutsideLegal(next.frame) : std::vector<double>{};
            const std::vector<Vornak::Proc::Histogram> signature = Signature(next.frame);
            if (!previous.empty()) {
                next.report.histogramChange = HistogramChange(previous, signature);
                if (next.report.histogramChange > options.sceneThreshold) {
                    ++scene;
                    next.report.sceneCut = true;
                }
            }
            previous = signature;
            Frame copy = next.frame;
            next.measurement = Measure(CorrectFrame(copy, options.corrections));
            next.measurement.scene = scene;
            ahead.push_back(std::move(next));
        }
        if (ahead.empty())
            break;
        if (!writer.AcceptsMoreFrames()) {
            result.truncatedToOneFrame = true;
            break;
        }
        Pending& current = ahead.front();
        // Offsets -behind.size() .. ahead.size() - 1 from the current frame.
        std::vector<std::pair<const Measurement*, double>> window;
        const auto weight = [&](std::size_t distance) { return distance == options.smooth ? 0.5 : 1.0; };
        for (std::size_t i = 0; i < behind.size(); ++i)
            window.emplace_back(&behind[i], weight(behind.size() - i));
        for (std::size_t i = 0; i < ahead.size(); ++i)
            window.emplace_back(&ahead[i].measurement, weight(i));
        const FrameOverrides overrides = Smooth(window, current.measurement);
        const bool capture = options.onCapture && options.captureFrame == result.frames;
        const Frame before = capture ? current.frame : Frame{};
        const Decisions decisions = CorrectFrame(current.frame, options.corrections, &overrides);
        if (capture)
            options.onCapture(before, current.frame, decisions);
        WriteFrame(writer, current.frame, decisions, current.before, options, result, total, onFrame, current.report);
        behind.push_back(std::move(current.measurement));
        if (behind.size() > options.smooth)
            behind.pop_front();
        ahead.pop_front();
    }
    writer.Finish();
    output.Flush();
    return result;
}

} // namespace

double HistogramChange(const std::vector<Vornak::Proc::Histogram>& a, const std::vector<Vornak::Proc::Histogram>& b)
{
    double change = 0.0;
    double weights = 0.0;
    for (std::size_t p = 0; p < a.size() && p < b.size(); ++p) {
        double totalA = 0.0;
        double totalB = 0.0;
        for (std::size_t v = 0; v < 256; ++v) {
            totalA += a[p][v];
            totalB += b[p][v];
        }
        if (totalA == 0.0 || totalB == 0.0)
            continue;
        double distance = 0.0;
        for (std::size_t v = 0; v < 256; ++v)
            distance += std::fabs(a[p][v] / totalA - b[p][v] / totalB);
        const double weight = a.size() == 3 ? (p == 0 ? 0.25 : 0.375) : 1.0 / double(a.size());
        change += weight * distance / 2.0;
        weights += weight;
    }
    return weights > 0.0 ? change / weights : 0.0;
}

PipelineResult RunPipeline(Reader& input, Sink& output, const PipelineOptions& options,
                           const std::function<void(const FrameReport&)>& onFrame)
{
    std::unique_ptr<FrameReader> reader = OpenReader(input, options.limits);
    PipelineResult result;
    result.input = reader->Info();
    const FileFormat format = options.outputFormat.value_or(reader->Info().format);
    std::unique_ptr<FrameWriter> writer = OpenWriter(format, output, reader->Info());
    const std::optional<std::uint64_t> total = reader->FrameCountHint();
    if (options.smooth > 0)
        return RunSmoothed(*reader, *writer, output, options, onFrame, std::move(result), total);
    const std::size_t batch = std::max(1u, options.threads);

    std::vector<Frame> frames(batch);
    std::vector<std::vector<double>> before(batch);
    std::vector<Decisions> decisions(batch);
    for (bool more = true; more;) {
        // Read a batch, correct it in parallel, write it in order.
        std::size_t count = 0;
        while (count < batch && (more = reader->ReadFrame(frames[count])))
            ++count;
        if (count == 0)
            break;
        for (std::size_t i = 0; i < count; ++i)
            before[i] = IsLimitedVideo(frames[i]) ? OutsideLegal(frames[i]) : std::vector<double>{};
        // The captured frame's input, kept before it is corrected in place.
        std::optional<std::size_t> captured;
        Frame capturedInput;
        if (options.onCapture && options.captureFrame && *options.captureFrame >= result.frames &&
            *options.captureFrame < result.frames + count) {
            captured = static_cast<std::size_t>(*options.captureFrame - result.frames);
            capturedInput = frames[*captured];
        }
        if (count == 1) {
            decisions[0] = CorrectFrame(frames[0], options.corrections);
        } else {
            std::vector<std::exception_ptr> failures(count);
            std::vector<std::thread> workers;
            for (std::size_t i = 0; i < count; ++i)
                workers.emplace_back([&, i] {
                    try {
                        decisions[i] = CorrectFrame(frames[i], options.corrections);
                    } catch (...) {
                        failures[i] = std::current_exception();
                    }
                });
            for (std::thread& worker : workers)
                worker.join();
            for (const std::exception_ptr& failure : failures)
                if (failure)
                    std::rethrow_exception(failure);
        }
        if (captured)
            options.onCapture(capturedInput, frames[*captured], decisions[*captured]);
        for (std::size_t i = 0; i < count; ++i) {
            if (!writer->AcceptsMoreFrames()) {
                result.truncatedToOneFrame = true;
                more = false;
                break;
            }
            WriteFrame(*writer, frames[i], decisions[i], before[i], options, result, total, onFrame);
        }
    }
    writer->Finish();
    output.Flush();
    return result;
}

} // namespace autocorrect
