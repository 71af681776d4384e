// Frames of a Y4M file read later: the reader takes each frame's layout and
// moves past its samples, which loaders read afterwards (on the pool, in any
// order). They must give the frames that reading them in order gives, for
// buffers of a few bytes and of more than the file (the skip starting past
// the buffer or inside it), with
// FRAME parameters and alpha; a frame cut short fails as when read.
#include "Harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <random>

namespace autocorrect {
namespace {

struct Stream {
    std::string header;
    unsigned int frameBytes;
};

std::vector<std::uint8_t> MakeY4m(const Stream& stream, unsigned int frames, std::mt19937& random)
{
    std::vector<std::uint8_t> bytes(stream.header.begin(), stream.header.end());
    for (unsigned int f = 0; f < frames; ++f) {
        const std::string line = f % 2 ? "FRAME Ip XYZ=1\n" : "FRAME\n";
        bytes.insert(bytes.end(), line.begin(), line.end());
        for (unsigned int i = 0; i < stream.frameBytes; ++i)
            bytes.push_back(static_cast<std::uint8_t>(random()));
    }
    return bytes;
}

void Write(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The frames of the file read in order, or read later and loaded last to
// first; the message of the error that ended them, if any.
std::vector<Frame> Frames(const std::string& path, std::size_t bufferSize, bool later, std::string& error)
{
    const int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    FileSource source(fd, true);
    Reader input(source, bufferSize);
    const auto reader = OpenReader(input, ReaderLimits {});
    std::vector<Frame> frames;
    std::vector<FrameReader::Loader> loads;
    try {
        for (;;) {
            Frame frame;
            FrameReader::Loader load;
            if (!(later ? reader->ReadFrameLater(frame, load) : reader->ReadFrame(frame)))
                break;
            EXPECT_EQ(later, static_cast<bool>(load));
            frames.push_back(std::move(frame));
            loads.push_back(std::move(load));
        }
    } catch (const FormatError& e) {
        error = e.message;
    }
    for (std::size_t i = frames.size(); i-- > 0;)
        if (loads[i])
            loads[i](frames[i]);
    return frames;
}

TEST(LaterRead, LoadedFramesAreTheFramesRead)
{
    const Stream streams[] = {
        {"YUV4MPEG2 W5 H3 F25:1 C420jpeg\n", 5 * 3 + 2 * 3 * 2},
        {"YUV4MPEG2 W64 H48 F25:1 C422\n", 64 * 48 + 2 * 32 * 48},
        {"YUV4MPEG2 W7 H2 F25:1 C444alpha\n", 4 * 7 * 2},
        {"YUV4MPEG2 W9 H4 F25:1 Cmono\n", 9 * 4},
    };
    const testing::TempDir dir;
    std::mt19937 random(3);
    for (const Stream& stream : streams)
        for (const bool cut : {false, true})
            for (const std::size_t bufferSize : {std::size_t {16}, std::size_t {100}, std::size_t {1} << 20}) {
                SCOPED_TRACE(::testing::Message() << stream.header.substr(10, stream.header.size() - 11)
                                                  << (cut ? ", cut short" : "") << ", buffer " << bufferSize);
                std::vector<std::uint8_t> bytes = MakeY4m(stream, 9, random);
                if (cut)
                    bytes.resize(bytes.size() - 3);
                const std::string path = dir / "in.y4m";
                Write(path, bytes);
                std::string readError;
                std::string laterError;
                const std::vector<Frame> read = Frames(path, bufferSize, false, readError);
                const std::vector<Frame> loaded = Frames(path, bufferSize, true, laterError);
                EXPECT_EQ(read.size(), cut ? 8u : 9u);
                EXPECT_EQ(readError, laterError);
                ASSERT_EQ(read.size(), loaded.size());
                for (std::size_t f = 0; f < read.size(); ++f) {
                    SCOPED_TRACE(f);
                    EXPECT_EQ(read[f].width, loaded[f].width);
                    EXPECT_EQ(read[f].height, loaded[f].height);
                    EXPECT_EQ(read[f].subsampling, loaded[f].subsampling);
                    ASSERT_EQ(read[f].planes.size(), loaded[f].planes.size());
                    for (std::size_t p = 0; p < read[f].planes.size(); ++p)
                        EXPECT_EQ(read[f].planes[p].samples, loaded[f].planes[p].samples) << "plane " << p;
                    ASSERT_EQ(read[f].extra.size(), loaded[f].extra.size());
                    for (std::size_t p = 0; p < read[f].extra.size(); ++p)
                        EXPECT_EQ(read[f].extra[p].samples, loaded[f].extra[p].samples) << "alpha";
                }
            }
}

} // namespace
} // namespace autocorrect
