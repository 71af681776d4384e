#include "run/Pipeline.h"

#include "correct/Correction.h"
#include "correct/Levels.h"
#include "correct/Smoothing.h"
#include "run/Threads.h"
#include "run/WorkerPool.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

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

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return a > ~std::uint64_t {0} - b ? ~std::uint64_t {0} : a + b;
}

// The frames between reading and writing with a window of radius: deciding
// frame k needs frames up to k + radius + 1 measured (the cut at k + radius
// is known once the frame after it is), and each worker needs a frame of
// its own, and so do reading and writing.
std::uint64_t FramesInFlight(std::uint64_t radius, unsigned int threads)
{
    return radius + 4 + 2 * std::uint64_t {std::max(1u, threads)};
}

// The bytes of a frame's samples, from its layout (8 bits a sample; deeper
// ones also held as 16-bit words).
std::uint64_t FrameBytes(const Frame& frame)
{
    std::uint64_t samples = 0;
    for (const std::vector<Plane>* planes : {&frame.planes, &frame.extra})
        for (const Plane& plane : *planes)
            samples += std::uint64_t {plane.width} * plane.height;
    return samples * (frame.depth > 8 ? 3 : 1);
}

std::string Megabytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

// Lets a frame's samples go (its layout kept, for reading them again).
void LetGo(Frame& frame)
{
    for (std::vector<Plane>* planes : {&frame.planes, &frame.extra})
        for (Plane& plane : *planes)
            std::vector<std::uint8_t>().swap(plane.samples);
}

// A frame between reading and writing. The tasks fill in what they give and
// then raise their flag (release), which the scheduler reads (acquire).
struct Entry {
    Frame frame;
    FrameReader::Loader load; // the frame's samples, read on the pool first
    Decisions decisions; // measured, then as applied
    SceneSignature signature;
    std::vector<LegalShare> legal;
    std::vector<double> legalBefore;
    Frame before; // the input, for the captured frame only
    std::atomic<bool> measured {false};
    std::atomic<bool> applied {false};
    std::exception_ptr failure; // of a task
    std::optional<std::string> md5; // the output's digest, where the pool made it
    bool context = false; // before or after a slice: measured only
    bool held = false; // its samples in memory (PipelineResult::heldFrames)
    FrameReport report;
};

// A frame's measurement while it may still be inside a window.
struct WindowSlot {
    Measurement measurement;
    PictureKind kind;
    std::uint64_t scene = 0;
};

// Reading, measuring, finding cuts, deciding, applying and writing, each in
// order where it must be: one thread reads frames, the pool measures and
// applies them, one thread writes them, and this one (the caller's) keeps the
// order, finds the cuts and hands out the work, never waiting on a frame
// while another is ready.
class Scheduler {
public:
    Scheduler(FrameReader& reader, FrameWriter* writer, Sink& output, const PipelineOptions& options,
        const std::function<void(const FrameReport&)>& onFrame)
        : reader_(reader)
        , writer_(writer)
        , output_(output)
        , options_(options)
        , onFrame_(onFrame)
        , total_(reader.FrameCountHint())
        , radius_(options.smooth)
        , weights_(SmoothingWeights(options.smooth))
        , cuts_(options.sceneThreshold)
        , scenes_(options.smooth > 0 || options.sceneReports)
        // A stream's window may not fit the memory budget: that is decided
        // on its first frame (its size, and whether it can be read again);
        // until then no more frames are read than without a window.
        , fitWindow_(options.memoryBudget && options.smooth > 0 && reader.Info().format == FileFormat::Y4m)
        , windowUndecided_(fitWindow_)
        , capacity_(FramesInFlight(fitWindow_ ? 0 : options.smooth, options.threads))
        // A slice reads the frames its first frames' windows and cuts need
        // (a cut at k looks at k - 2 .. k + 1), and those its last frames'
        // windows and cuts need after it.
        , start_(options.firstFrame > options.smooth + 2 ? options.firstFrame - options.smooth - 2 : 0)
        , end_(options.frameCount ? SaturatingAdd(options.firstFrame, *options.frameCount) : kNoEnd)
        , readEnd_(options.frameCount ? SaturatingAdd(end_, std::uint64_t {options.smooth} + 1) : kNoEnd)
        , pool_(options.threads, WorkerPool::kStartLater)
    {
        read_ = measured_ = scened_ = decided_ = handed_ = windowStart_ = start_;
    }

    ~Scheduler() { Stop(); }

    PipelineResult Run()
    {
        // The reader first: the first frame is found while the workers'
        // threads are made (about a millisecond for 15 of them).
        // The two threads that must exist before the workers, which do
        // with fewer when a process limit grants no more; without these two
        // the run ends with an error.
        readerThread_ = StartThread([this] { ReadLoop(); });
        if (writer_ || onFrame_ || options_.onCapture)
            writerThread_ = StartThread([this] { WriteLoop(); });
        pool_.Start();
        for (;;) {
            std::uint64_t seen;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                seen = events_;
                if (writeError_ || stopped_)
                    break;
            }
            bool progress = TakeArrivals();
            progress |= CollectMeasurements();
            progress |= FindScenes();
            progress |= DecideFrames();
            progress |= HandOver();
            if ((ended_ && handed_ == std::min(read_, end_)) || handed_ == end_)
                break;
            if (!progress) {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return events_ != seen; });
            }
        }
        Finish();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (writeError_)
                std::rethrow_exception(writeError_);
            if (taskError_)
                std::rethrow_exception(taskError_);
        }
        result_.heldFrames = heldPeak_.load();
        return result_;
    }

    // The error that ended the input early, if any (after the frames before
    // it were written).
    std::exception_ptr ReadError() const { return stopped_ ? nullptr : readError_; }

    // The number of frames in the input, when its end was read.
    std::optional<std::uint64_t> InputEnd() const { return inputEnd_; }

private:
    Entry& At(std::uint64_t index) { return *pending_[static_cast<std::size_t>(index - handed_)]; }
    WindowSlot& Slot(std::uint64_t index) { return window_[static_cast<std::size_t>(index - windowStart_)]; }

    void Signal()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++events_;
        }
        wake_.notify_one();
    }

    // The reading thread: frames in order, at most capacity_ of them between
    // reading and writing.
    void ReadLoop()
    {
        try {
            // With a pool, the reader can leave each frame's samples to the
            // task that measures it: this thread, which every frame passes,
            // then only finds where they lie, and the pool copies them in.
            // So does a stream whose frames may have to be let go and read
            // again for a window.
            const bool later = options_.threads > 1 || fitWindow_;
            FrameReader::Loader load;
            for (std::uint64_t skipped = 0; skipped < start_; ++skipped) {
                Frame dropped; // before the slice's context, never loaded
                if (!reader_.ReadFrameLater(dropped, load)) {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    inputEnd_ = skipped;
                    break;
                }
            }
            for (std::uint64_t index = start_; index < readEnd_; ++index) {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    room_.wait(lock, [&] { return stopping_ || inFlight_ < capacity_; });
                    if (stopping_)
                        break;
                }
                // A frame written before lends its memory: no allocation and
                // no zeroed pages for every frame.
                Frame frame;
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    if (!recycled_.empty()) {
                        frame = std::move(recycled_.back());
                        recycled_.pop_back();
                    }
                }
                load = nullptr;
                if (!(later ? reader_.ReadFrameLater(frame, load) : reader_.ReadFrame(frame))) {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    if (!inputEnd_)
                        inputEnd_ = index;
                    break;
                }
                const std::lock_guard<std::mutex> lock(mutex_);
                arrived_.emplace_back(std::move(frame), std::move(load));
                ++inFlight_;
                ++events_;
                wake_.notify_one();
            }
        } catch (const FormatError&) {
            // Every good frame before this one is still written.
            const std::lock_guard<std::mutex> lock(mutex_);
            readError_ = std::current_exception();
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex_);
            readError_ = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        readerDone_ = true;
        ++events_;
        wake_.notify_one();
    }

    // The writing thread: frames in order, with what each consumer wants
    // of them.
    void WriteLoop()
    {
        for (;;) {
            std::unique_ptr<Entry> entry;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                writable_.wait(lock, [&] { return !toWrite_.empty() || noMoreWrites_; });
                if (toWrite_.empty())
                    return;
                entry = std::move(toWrite_.front());
                toWrite_.pop_front();
            }
            try {
                Write(*entry);
                // A frame goes on to the output as soon as it is written,
                // unless the next one is already waiting behind it: a live
                // stream's reader gets each frame when it is complete (not
                // when a megabyte has gathered), a run that keeps the writer
                // busy still writes in large pieces.
                bool waiting;
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    waiting = !toWrite_.empty();
                }
                if (!waiting && !entry->context)
                    output_.Flush();
            } catch (...) {
                const std::lock_guard<std::mutex> lock(mutex_);
                writeError_ = std::current_exception();
                ++events_;
                wake_.notify_one();
                room_.notify_one();
                return;
            }
            if (entry->held)
                Held(-1);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                // As many as can be in flight: the reader then never
                // allocates (and zeroes) a frame after the first ones.
                // Frames read again keep no memory between.
                if (recycled_.size() < capacity_ && !readAgain_)
                    recycled_.push_back(std::move(entry->frame));
                --inFlight_;
                ++finished_;
                ++events_;
                if (truncated_)
                    stopped_ = true;
            }
            room_.notify_one();
            wake_.notify_one();
            if (truncated_)
                return;
        }
    }

    void Write(Entry& entry)
    {
        if (entry.context)
            return;
        if (writer_ && !writer_->AcceptsMoreFrames()) {
            truncated_ = true;
            return;
        }
        FrameReport& report = entry.report;
        report.total = total_;
        report.decisions = &entry.decisions;
        report.legal = std::move(entry.legal);
        for (const LegalShare& share : report.legal)
            result_.illegalOutput |= share.after > 0.0;
        if (writer_) {
            Md5 digest;
            Md5* wanted = options_.md5 && !entry.md5 ? &digest : nullptr;
            if (LeavesAlone(entry.decisions))
                writer_->WriteUnchanged(entry.frame, wanted);
            else
                writer_->WriteFrame(entry.frame, wanted);
            if (wanted)
                report.md5 = digest.HexDigest();
            else if (entry.md5)
                report.md5 = *entry.md5;
        }
        if (options_.onCapture && options_.captureFrame == report.index && writer_)
            options_.onCapture(entry.before, entry.frame, entry.decisions);
        if (onFrame_)
            onFrame_(report);
        ++result_.frames;
    }

    // Joins the threads: the writer after the frames handed to it, the
    // reader at once (it stops before its next frame).
    void Finish()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            noMoreWrites_ = true;
        }
        writable_.notify_one();
        if (writerThread_.joinable())
            writerThread_.join();
        Stop();
        result_.truncatedToOneFrame = truncated_;
    }

    void Stop()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            noMoreWrites_ = true;
            toWrite_.clear();
        }
        room_.notify_all();
        writable_.notify_all();
        if (writerThread_.joinable())
            writerThread_.join();
        if (readerThread_.joinable())
            readerThread_.join();
    }

    void Held(int change)
    {
        const std::uint64_t now = held_.fetch_add(static_cast<std::uint64_t>(change)) + change;
        for (std::uint64_t peak = heldPeak_.load(); now > peak && !heldPeak_.compare_exchange_weak(peak, now);) { }
    }

    // On the first frame of a stream with a window and a memory budget: the
    // window as it is where its frames fit; else the frames let go and read
    // again where the stream can (load), else a window that fits, said.
    void FitWindow(const Frame& first, bool load)
    {
        windowUndecided_ = false;
        // A frame held takes more than its samples: its record of decisions
        // and scene signature (17 kB measured), and the allocator's share
        // (a held 640x360 frame raised the data size by 1.45 times its
        // samples).
        const std::uint64_t bytes = FrameBytes(first) * 3 / 2 + (std::uint64_t {16} << 10);
        const std::optional<std::uint64_t> room = options_.memoryBudget();
        const std::uint64_t budget = room.value_or(~std::uint64_t {0});
        const std::uint64_t wanted = FramesInFlight(radius_, options_.threads);
        if (room && wanted > budget / bytes) {
            if (load) {
                readAgain_ = true;
            } else {
                const std::uint64_t fit = budget / bytes;
                const std::uint64_t others = FramesInFlight(0, options_.threads);
                radius_ = fit > others ? std::min(radius_, fit - others) : 0;
                weights_ = SmoothingWeights(static_cast<unsigned int>(radius_));
                if (options_.onWarning)
                    options_.onWarning("--smooth=" + std::to_string(options_.smooth) + " holds "
                        + std::to_string(wanted) + " frames of " + Megabytes(bytes) + " (" + Megabytes(wanted * bytes)
                        + "), more than the memory there is room for (" + Megabytes(budget) + "): smoothed over "
                        + std::to_string(radius_)
                        + " frames before and after instead (8-bit frames from a file are read again for the whole "
                          "window)");
            }
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            capacity_ = FramesInFlight(radius_, options_.threads);
        }
        room_.notify_one();
    }

    bool TakeArrivals()
    {
        std::deque<std::pair<Frame, FrameReader::Loader>> frames;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            frames.swap(arrived_);
            ended_ = readerDone_ && arrived_.empty();
        }
        for (auto& [frame, load] : frames) {
            if (windowUndecided_)
                FitWindow(frame, static_cast<bool>(load));
            auto entry = std::make_unique<Entry>();
            entry->frame = std::move(frame);
            entry->load = std::move(load);
            entry->context = read_ < options_.firstFrame || read_ >= end_;
            entry->report.index = read_;
            Entry* e = entry.get();
            if (!e->load) {
                e->held = true;
                Held(+1);
            }
            pending_.push_back(std::move(entry));
            const CorrectionOptions* corrections = &options_.corrections;
            const bool readAgain = readAgain_ && e->load;
            pool_.Submit([this, e, corrections, readAgain] {
                try {
                    if (e->load) {
                        e->load(e->frame);
                        e->held = true;
                        Held(+1);
                        if (!readAgain)
                            e->load = nullptr;
                    }
                    e->decisions = Measure(e->frame, *corrections);
                    if (scenes_)
                        e->signature = SignatureOf(e->frame);
                    if (readAgain) {
                        // Read again when it is applied.
                        LetGo(e->frame);
                        e->held = false;
                        Held(-1);
                    }
                } catch (...) {
                    e->failure = std::current_exception();
                }
                e->measured.store(true, std::memory_order_release);
                Signal();
            });
            ++read_;
        }
        return !frames.empty();
    }

    void Fail(const Entry& entry)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!taskError_)
            taskError_ = entry.failure;
        stopped_ = true;
        ++events_;
    }

    bool CollectMeasurements()
    {
        bool progress = false;
        while (measured_ < read_ && At(measured_).measured.load(std::memory_order_acquire)) {
            Entry& entry = At(measured_);
            if (entry.failure) {
                Fail(entry);
                return true;
            }
            if (scenes_)
                cuts_.Add(std::move(entry.signature));
            window_.push_back({entry.decisions.measured, entry.decisions.kind, 0});
            ++measured_;
            progress = true;
        }
        return progress;
    }

    bool FindScenes()
    {
        bool progress = false;
        if (!scenes_) {
            // Nobody asks: every frame is a scene of its own.
            for (; scened_ < measured_; ++scened_, progress = true)
                Slot(scened_).scene = ++scene_;
            return progress;
        }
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

    // A frame's application done (or failed): its last step, then it is
    // handed to the writing thread.
    template <typename Finish> void Complete(Entry& entry, const Finish& finish)
    {
        try {
            if (!entry.failure)
                finish();
        } catch (...) {
            entry.failure = std::current_exception();
        }
        entry.applied.store(true, std::memory_order_release);
        Signal();
    }

    bool DecideFrames()
    {
        bool progress = false;
        const std::uint64_t radius = radius_;
        // Frames read again are read when they are decided: only as many at
        // once as without a window.
        const std::uint64_t loading = readAgain_ ? FramesInFlight(0, options_.threads) : kNoEnd;
        while (decided_ < scened_ && decided_ < end_ && (decided_ + radius < scened_ || (ended_ && scened_ == read_))
            && decided_ - start_ - finished_.load() < loading) {
            Entry& entry = At(decided_);
            if (entry.context || !options_.write) {
                // Context of a slice, or only the decisions wanted.
                entry.applied.store(true, std::memory_order_release);
            } else {
                // The window of the frame's scene, decided on the pool.
                std::optional<std::pair<Measurement, PictureKind>> smoothed;
                if (radius > 0) {
                    const WindowSlot& middle = Slot(decided_);
                    std::vector<std::pair<const Measurement*, double>> window;
                    const std::uint64_t first = decided_ >= start_ + radius ? decided_ - radius : start_;
                    for (std::uint64_t j = first; j <= decided_ + radius && j < scened_; ++j)
                        if (Slot(j).scene == middle.scene)
                            window.emplace_back(
                                &Slot(j).measurement, weights_[static_cast<std::size_t>(j + radius - decided_)]);
                    smoothed.emplace(SmoothMeasurement(window, middle.measurement), middle.kind);
                }
                const bool capture = options_.onCapture && options_.captureFrame == decided_;
                const bool shares = options_.legalShares;
                const CorrectionOptions* corrections = &options_.corrections;
                Entry* e = &entry;
                // A large still is applied in bands, one a worker; frames of
                // a stream one a worker each.
                const std::uint64_t pixels = std::uint64_t {entry.frame.width} * entry.frame.height;
                const unsigned int bands = total_ == std::optional<std::uint64_t>(1) && pixels >= (1u << 20)
                    ? std::max(1u, std::min(options_.threads, ApplyUnits(entry.frame)))
                    : 1;
                auto prepare = [this, e, smoothed = std::move(smoothed), capture, shares, corrections] {
                    if (e->load) {
                        e->load(e->frame);
                        e->load = nullptr;
                        e->held = true;
                        Held(+1);
                    }
                    if (smoothed)
                        e->decisions
                            = Decide(smoothed->second, e->decisions.measured, smoothed->first, *corrections, true);
                    if (capture)
                        e->before = e->frame;
                    if (shares && IsLimitedVideo(e->decisions.kind))
                        e->legalBefore = OutsideLegal(e->frame);
                };
                // The digest on the pool where the writer can make it apart
                // from writing (the same digest).
                const FrameWriter* digester = options_.md5 ? writer_ : nullptr;
                auto finish = [e, shares, digester] {
                    FinishApply(e->frame, e->decisions);
                    if (Md5 digest; digester && digester->DigestOf(e->frame, digest))
                        e->md5 = digest.HexDigest();
                    if (shares && IsLimitedVideo(e->decisions.kind)) {
                        static const char* const kNames[] = {"Y", "Cb", "Cr"};
                        const std::vector<double> after = OutsideLegal(e->frame);
                        for (std::size_t p = 0; p < after.size(); ++p)
                            e->legal.push_back({kNames[p], e->legalBefore[p], after[p]});
                    }
                };
                // Before the measurements queued: applying a frame lets it be
                // written and its place taken by the next one read.
                constexpr bool kUrgent = true;
                if (bands == 1) {
                    pool_.Submit(
                        [this, e, prepare = std::move(prepare), finish] {
                            try {
                                prepare();
                                ApplyPart(e->frame, e->decisions, 0, ApplyUnits(e->frame));
                            } catch (...) {
                                e->failure = std::current_exception();
                            }
                            Complete(*e, finish);
                        },
                        kUrgent);
                } else {
                    prepare();
                    const unsigned int units = ApplyUnits(e->frame);
                    auto remaining = std::make_shared<std::atomic<unsigned int>>(bands);
                    for (unsigned int band = 0; band < bands; ++band) {
                        const unsigned int first = static_cast<unsigned int>(std::uint64_t {units} * band / bands);
                        const unsigned int last = static_cast<unsigned int>(std::uint64_t {units} * (band + 1) / bands);
                        pool_.Submit(
                            [this, e, first, last, remaining, finish] {
                                try {
                                    ApplyPart(e->frame, e->decisions, first, last);
                                } catch (...) {
                                    const std::lock_guard<std::mutex> lock(mutex_);
                                    e->failure = std::current_exception();
                                }
                                if (remaining->fetch_sub(1, std::memory_order_acq_rel) == 1)
                                    Complete(*e, finish); // the last band
                            },
                            kUrgent);
                    }
                }
            }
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

    // Frames applied, in order, to the writing thread.
    bool HandOver()
    {
        bool progress = false;
        while (handed_ < decided_ && At(handed_).applied.load(std::memory_order_acquire)) {
            std::unique_ptr<Entry> entry = std::move(pending_.front());
            pending_.pop_front();
            ++handed_;
            progress = true;
            if (entry->failure) {
                Fail(*entry);
                return true;
            }
            const std::lock_guard<std::mutex> lock(mutex_);
            if (writerThread_.joinable()) {
                toWrite_.push_back(std::move(entry));
                writable_.notify_one();
            } else {
                if (entry->held)
                    Held(-1);
                --inFlight_;
                ++finished_;
                room_.notify_one();
            }
        }
        return progress;
    }

    static constexpr std::uint64_t kNoEnd = ~std::uint64_t {0};

    FrameReader& reader_;
    FrameWriter* writer_;
    Sink& output_;
    const PipelineOptions& options_;
    const std::function<void(const FrameReport&)>& onFrame_;
    const std::optional<std::uint64_t> total_;
    std::uint64_t radius_; // the window's, once it is fitted
    std::vector<double> weights_;
    SceneCutFinder cuts_;
    // Scene changes are found only for smoothing or for the reports: the
    // signatures and their comparisons are a few per cent of a frame's work.
    const bool scenes_;
    const bool fitWindow_; // the window may not fit the memory budget
    bool windowUndecided_;
    // Frames let go once measured and read again to be applied (set before
    // the first frame is measured).
    std::atomic<bool> readAgain_ {false};
    std::atomic<std::uint64_t> held_ {0};
    std::atomic<std::uint64_t> heldPeak_ {0};
    std::atomic<std::uint64_t> finished_ {0}; // frames written (or dropped unwritten)
    std::uint64_t capacity_; // under mutex_
    const std::uint64_t start_; // the first frame read for its measurement
    const std::uint64_t end_; // one past the last frame written
    const std::uint64_t readEnd_; // one past the last frame read

    // This thread's: frames handed_ .. read_ - 1, in order; measured_,
    // scened_ and decided_ count how far each step has come.
    std::deque<std::unique_ptr<Entry>> pending_;
    std::deque<WindowSlot> window_; // frames windowStart_ .. measured_ - 1
    std::uint64_t windowStart_ = 0;
    std::uint64_t read_ = 0;
    std::uint64_t measured_ = 0;
    std::uint64_t scened_ = 0;
    std::uint64_t decided_ = 0;
    std::uint64_t handed_ = 0;
    std::uint64_t scene_ = 0;
    bool ended_ = false;
    PipelineResult result_; // the writer's until it is joined

    // Shared, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_; // this thread: something happened
    std::condition_variable room_; // the reader: a frame was written
    std::condition_variable writable_; // the writer: a frame to write
    std::uint64_t events_ = 0;
    std::deque<std::pair<Frame, FrameReader::Loader>> arrived_;
    std::uint64_t inFlight_ = 0; // read and not yet written
    bool readerDone_ = false;
    bool stopping_ = false;
    bool stopped_ = false;
    bool noMoreWrites_ = false;
    bool truncated_ = false;
    std::exception_ptr readError_;
    std::optional<std::uint64_t> inputEnd_; // the reader's until it is joined
    std::exception_ptr writeError_;
    std::exception_ptr taskError_;
    std::deque<std::unique_ptr<Entry>> toWrite_;
    std::vector<Frame> recycled_; // written frames whose memory the reader takes

    std::thread readerThread_;
    std::thread writerThread_;
    // Last: destroyed first, so that no task outlives the frames it works on.
    WorkerPool pool_;
};

} // namespace

PipelineResult RunPipeline(
    Reader& input, Sink& output, const PipelineOptions& options, const std::function<void(const FrameReport&)>& onFrame)
{
    std::unique_ptr<FrameReader> reader = OpenReader(input, options.limits);
    const StreamInfo& info = reader->Info();
    if (options.onWarning && !info.interlacing.empty())
        options.onWarning(
            "interlaced (" + info.interlacing + "): each frame is corrected as one picture, its fields together");
    const FileFormat format = options.outputFormat.value_or(info.format);
    WriterOptions writerOptions = options.writer;
    writerOptions.threads = std::max(1u, options.threads);
    const bool slice = options.firstFrame > 0 || options.frameCount;
    std::unique_ptr<FrameWriter> writer = options.write ? OpenWriter(format, output, info, writerOptions) : nullptr;
    Scheduler scheduler(*reader, writer.get(), output, options, onFrame);
    const PipelineResult result = scheduler.Run();
    if (const std::optional<std::uint64_t> frames = scheduler.InputEnd(); slice && frames) {
        const std::uint64_t end = options.frameCount ? options.firstFrame + *options.frameCount : ~std::uint64_t {0};
        const std::string asked = "--frames=" + std::to_string(options.firstFrame) + ":"
            + (options.frameCount ? std::to_string(*options.frameCount) : "");
        const std::string holds = "the input holds " + std::to_string(*frames) + " frame" + (*frames == 1 ? "" : "s");
        // Before the output is flushed: a header written is still in its
        // buffer, and nothing at all reaches the output (and an output file
        // is never committed).
        if (*frames <= options.firstFrame)
            throw FormatError {asked + " selects no frame: " + holds};
        if (*frames < end && options.onWarning)
            options.onWarning(asked + " reaches past the end: " + holds + ", frames "
                + std::to_string(options.firstFrame) + " to " + std::to_string(*frames - 1) + " corrected");
    }
    // The good frames reach the output also when the input ended badly.
    output.Flush();
    if (const std::exception_ptr error = scheduler.ReadError())
        std::rethrow_exception(error);
    return result;
}

} // namespace autocorrect
