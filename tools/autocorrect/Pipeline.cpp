#include "Pipeline.h"

#include "Correction.h"
#include "Levels.h"
#include "Smoothing.h"
#include "WorkerPool.h"

#include <deque>
#include <exception>

namespace autocorrect {

namespace {

bool IsLimitedVideo(const PictureKind& kind)
{
    return kind.model == ColorModel::YCbCr && !kind.coding.fullRange;
}

// Share of each plane's samples outside the legal range of limited video.
std::vector<double> OutsideLegal(const Frame& frame)
{
    std::vector<double> shares;
    for (std::size_t p = 0; p < frame.planes.size() && p < 3; ++p) {
        const SampleRange legal = p == 0 ? LumaLegal(false) : ChromaLegal(false);
        const std::vector<std::uint8_t>& samples = frame.planes[p].samples;
        const std::size_t outside
            = kernels::CountOutside(samples.data(), samples.size(), legal.first, legal.second - 1);
        shares.push_back(samples.empty() ? 0.0 : double(outside) / double(samples.size()));
    }
    return shares;
}

// What the measuring task gives.
struct Measured {
    Decisions decisions;
    SceneSignature signature;
};

// What the applying task gives.
struct Applied {
    std::vector<LegalShare> legal;
    Frame before; // the input, for the captured frame only
};

// A frame between reading and writing.
struct Entry {
    Frame frame;
    std::future<Measured> measuring;
    std::future<Applied> applying;
    Decisions decisions; // as applied
    FrameReport report;
};

// A frame's measurement while it may still be inside a window.
struct WindowSlot {
    Measurement measurement;
    PictureKind kind;
    std::uint64_t scene = 0;
};

bool Ready(const std::future<Measured>& f)
{
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}
bool Ready(const std::future<Applied>& f)
{
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

class Scheduler {
public:
    Scheduler(FrameReader& reader, FrameWriter* writer, const PipelineOptions& options,
        const std::function<void(const FrameReport&)>& onFrame)
        : reader_(reader)
        , writer_(writer)
        , options_(options)
        , onFrame_(onFrame)
        , total_(reader.FrameCountHint())
        , weights_(SmoothingWeights(options.smooth))
        , cuts_(options.sceneThreshold)
        // Deciding frame k needs frames up to k + smooth + 1 measured (the
        // cut at k + smooth is known once the frame after it is), and each
        // worker needs a frame of its own.
        , capacity_(options.smooth + 2 + std::max(1u, options.threads))
        // A slice reads the frames its first frames' windows and cuts need
        // (a cut at k looks at k - 2 .. k + 1), and those its last frames'
        // windows and cuts need after it.
        , start_(options.firstFrame > options.smooth + 2 ? options.firstFrame - options.smooth - 2 : 0)
        , end_(options.frameCount ? options.firstFrame + *options.frameCount : kNoEnd)
        , readEnd_(options.frameCount ? end_ + options.smooth + 1 : kNoEnd)
        , pool_(options.threads)
    {
        read_ = measured_ = scened_ = decided_ = written_ = windowStart_ = start_;
    }

    PipelineResult Run()
    {
        for (;;) {
            bool progress = Read();
            progress |= CollectMeasurements();
            progress |= FindScenes();
            progress |= DecideFrames();
            progress |= WriteFrames();
            if (stopped_ || (ended_ && written_ == std::min(read_, end_)) || written_ == end_)
                break;
            if (!progress)
                Wait();
        }
        return result_;
    }

    // The error that ended the input early, if any (after the frames before
    // it were written).
    std::exception_ptr ReadError() const { return stopped_ ? nullptr : readError_; }

private:
    Entry& At(std::uint64_t index) { return pending_[static_cast<std::size_t>(index - written_)]; }
    WindowSlot& Slot(std::uint64_t index) { return window_[static_cast<std::size_t>(index - windowStart_)]; }

    bool Read()
    {
        bool progress = false;
        while (!ended_ && read_ - written_ < capacity_) {
            Entry entry;
            try {
                // Frames before the slice's context are read and dropped.
                while (skipped_ < start_) {
                    if (!reader_.ReadFrame(entry.frame)) {
                        ended_ = true;
                        return progress;
                    }
                    ++skipped_;
                }
                if (read_ == readEnd_ || !reader_.ReadFrame(entry.frame)) {
                    ended_ = true;
                    break;
                }
            } catch (const FormatError&) {
                // Every good frame before this one is still written.
                readError_ = std::current_exception();
                ended_ = true;
                break;
            }
            Frame* frame = &pending_.emplace_back(std::move(entry)).frame;
            const CorrectionOptions* corrections = &options_.corrections;
            pending_.back().measuring = pool_.Submit([frame, corrections] {
                return Measured {Measure(*frame, *corrections), SignatureOf(*frame)};
            });
            ++read_;
            progress = true;
        }
        return progress;
    }

    bool CollectMeasurements()
    {
        bool progress = false;
        while (measured_ < read_ && Ready(At(measured_).measuring)) {
            Measured measured = At(measured_).measuring.get();
            cuts_.Add(std::move(measured.signature));
            At(measured_).decisions = std::move(measured.decisions);
            window_.push_back({At(measured_).decisions.measured, At(measured_).decisions.kind, 0});
            ++measured_;
            progress = true;
        }
        return progress;
    }

    bool FindScenes()
    {
        bool progress = false;
        const bool allMeasured = ended_ && measured_ == read_;
        while (scened_ < measured_ && cuts_.Known(static_cast<std::size_t>(scened_ - start_), allMeasured)) {
            const auto k = static_cast<std::size_t>(scened_ - start_);
            // The first frame of a slice's context cannot tell: it counts as
            // the start of a scene, which no written frame's window reaches.
            const bool cut = cuts_.IsCut(k, allMeasured);
            scene_ += cut ? 1 : 0;
            Slot(scened_).scene = scene_;
            Entry& entry = At(scened_);
            entry.report.sceneCut = cut;
            entry.report.change = cuts_.ChangeAt(k);
            ++scened_;
            cuts_.Forget(k + 1);
            progress = true;
        }
        return progress;
    }

    bool DecideFrames()
    {
        bool progress = false;
        const std::uint64_t radius = options_.smooth;
        while (decided_ < scened_ && decided_ < end_ && (decided_ + radius < scened_ || (ended_ && scened_ == read_))) {
            Entry& entry = At(decided_);
            if (decided_ < options_.firstFrame) {
                // Context before the slice: measured, never written.
                entry.applying = Done();
                ++decided_;
                progress = true;
                continue;
            }
            if (radius > 0) {
                const WindowSlot& middle = Slot(decided_);
                std::vector<std::pair<const Measurement*, double>> window;
                const std::uint64_t first = decided_ >= start_ + radius ? decided_ - radius : start_;
                for (std::uint64_t j = first; j <= decided_ + radius && j < scened_; ++j)
                    if (Slot(j).scene == middle.scene)
                        window.emplace_back(
                            &Slot(j).measurement, weights_[static_cast<std::size_t>(j + radius - decided_)]);
                const Measurement smoothed = SmoothMeasurement(window, middle.measurement);
                entry.decisions = Decide(middle.kind, middle.measurement, smoothed, options_.corrections, true);
            }
            const bool capture = options_.onCapture && options_.captureFrame == decided_;
            const bool shares = options_.legalShares;
            Frame* frame = &entry.frame;
            const Decisions* decisions = &entry.decisions;
            if (!options_.write) {
                entry.applying = Done();
                ++decided_;
                progress = true;
                continue;
            }
            entry.applying = pool_.Submit([frame, decisions, capture, shares] {
                Applied applied;
                if (capture)
                    applied.before = *frame;
                const bool limited = shares && IsLimitedVideo(decisions->kind);
                const std::vector<double> before = limited ? OutsideLegal(*frame) : std::vector<double> {};
                Apply(*frame, *decisions);
                if (limited) {
                    static const char* const kNames[] = {"Y", "Cb", "Cr"};
                    const std::vector<double> after = OutsideLegal(*frame);
                    for (std::size_t p = 0; p < after.size(); ++p)
                        applied.legal.push_back({kNames[p], before[p], after[p]});
                }
                return applied;
            });
            ++decided_;
            // Measurements before the window of the next frame to decide.
            while (windowStart_ + radius < decided_ && !window_.empty()) {
                window_.pop_front();
                ++windowStart_;
            }
            progress = true;
        }
        return progress;
    }

    bool WriteFrames()
    {
        bool progress = false;
        while (written_ < decided_ && Ready(At(written_).applying)) {
            Entry& entry = At(written_);
            Applied applied = entry.applying.get();
            if (written_ < options_.firstFrame) {
                pending_.pop_front();
                ++written_;
                progress = true;
                continue;
            }
            if (writer_ && !writer_->AcceptsMoreFrames()) {
                result_.truncatedToOneFrame = true;
                stopped_ = true;
                return true;
            }
            FrameReport& report = entry.report;
            report.index = written_;
            report.total = total_;
            report.decisions = &entry.decisions;
            report.legal = std::move(applied.legal);
            for (const LegalShare& share : report.legal)
                result_.illegalOutput |= share.after > 0.0;
            if (writer_ && options_.md5) {
                Md5 digest;
                writer_->WriteFrame(entry.frame, &digest);
                report.md5 = digest.HexDigest();
            } else if (writer_) {
                writer_->WriteFrame(entry.frame);
            }
            if (options_.onCapture && options_.captureFrame == written_ && options_.write)
                options_.onCapture(applied.before, entry.frame, entry.decisions);
            if (onFrame_)
                onFrame_(report);
            ++result_.frames;
            pending_.pop_front();
            ++written_;
            progress = true;
        }
        return progress;
    }

    // Blocks on the oldest task that holds the pipeline up.
    void Wait()
    {
        if (written_ < decided_)
            At(written_).applying.wait();
        else if (measured_ < read_)
            At(measured_).measuring.wait();
    }

    static std::future<Applied> Done()
    {
        std::promise<Applied> done;
        done.set_value({});
        return done.get_future();
    }

    static constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};

    FrameReader& reader_;
    FrameWriter* writer_;
    const PipelineOptions& options_;
    const std::function<void(const FrameReport&)>& onFrame_;
    const std::optional<std::uint64_t> total_;
    const std::vector<double> weights_;
    SceneCutFinder cuts_;
    const std::uint64_t capacity_;
    const std::uint64_t start_;   // the first frame read for its measurement
    const std::uint64_t end_;     // one past the last frame written
    const std::uint64_t readEnd_; // one past the last frame read
    std::uint64_t skipped_ = 0;   // frames before start_ read and dropped

    // Frames written_ .. read_ - 1, in order; measured_, scened_ and decided_
    // count how far each step has come.
    std::deque<Entry> pending_;
    std::deque<WindowSlot> window_; // frames windowStart_ .. measured_ - 1
    std::uint64_t windowStart_ = 0;
    std::uint64_t read_ = 0;
    std::uint64_t measured_ = 0;
    std::uint64_t scened_ = 0;
    std::uint64_t decided_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t scene_ = 0;
    bool ended_ = false;
    bool stopped_ = false;
    std::exception_ptr readError_;
    PipelineResult result_;
    // Last: destroyed first, so that no task outlives the frames it works on.
    WorkerPool pool_;
};

} // namespace

PipelineResult RunPipeline(
    Reader& input, Sink& output, const PipelineOptions& options, const std::function<void(const FrameReport&)>& onFrame)
{
    std::unique_ptr<FrameReader> reader = OpenReader(input, options.limits);
    const FileFormat format = options.outputFormat.value_or(reader->Info().format);
    std::unique_ptr<FrameWriter> writer = options.write ? OpenWriter(format, output, reader->Info()) : nullptr;
    Scheduler scheduler(*reader, writer.get(), options, onFrame);
    const PipelineResult result = scheduler.Run();
    // The good frames reach the output also when the input ended badly.
    output.Flush();
    if (const std::exception_ptr error = scheduler.ReadError())
        std::rethrow_exception(error);
    return result;
}

} // namespace autocorrect
