// Recording devices without a sound card: a recording replayed from a file, and the
// generated demo run, both delivered at real-time pace.
#pragma once

#include "audio/wavein_threaded.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace audio {

// A mono signal of 16-bit samples at a fixed rate, endless or of a known length.
class SampleSource {
public:
    // What a source of known length gives after its end: neither starts, prolongs nor ends
    // a dark phase (the bright limit is 100), as trilvan-analyse pads a recording.
    static constexpr std::int16_t kNachDemEnde = 100;

    virtual ~SampleSource() = default;
    virtual int rate() const = 0;
    // Fills `count` samples; false when the source failed (the recording then fails).
    virtual bool read(std::int16_t* out, std::size_t count) = 0;
    // The number of samples before the end; none for an endless source.
    virtual std::optional<std::uint64_t> length() const { return std::nullopt; }
};

// Records from a SampleSource as if it were a sound card: the signal is converted to the
// requested rate (libsoxr) and format (8-bit unsigned or 16-bit, mono, or stereo with
// both channels alike), and each buffer goes back when its duration has passed since the
// recording started, on the monotonic clock. The clock starts with the first buffer
// queued after a start. While no buffer is queued the signal runs on; as with a sound
// card's ring, its last half second waits for the next buffer and anything older counts
// as lost. A source of known length ends the recording: the buffer that holds its last
// sample is filled up with SampleSource::kNachDemEnde and handed back, then every queued
// buffer comes back with kErrEndOfFile. Device ids -1 and 0 name the one device.
class PacedWaveIn : public ThreadedWaveIn {
protected:
    // A fresh source for each open; nullptr with `*error` set when there is none.
    virtual std::unique_ptr<SampleSource> openSource(MMResult* error) = 0;
    std::unique_ptr<CaptureStream> openStream(int deviceId, const WaveFormat& format,
                                              MMResult* error) override;
};

// Replays a recording that libsndfile can read (WAV, FLAC, AIFF, ...), its first channel
// only, from its start to its end, where the recording ends (kErrEndOfFile): a measurement
// never counts the same run twice. The file is opened anew by every open(), so the next
// start replays it from the start; one that cannot be read is refused with kErrBadDeviceId.
class FileWaveIn : public PacedWaveIn {
public:
    explicit FileWaveIn(std::string path);
    const std::string& path() const { return m_path; }

    // Empty when the file can be replayed, else the reason (English, from libsndfile).
    static std::string checkFile(const std::string& path);

protected:
    std::unique_ptr<SampleSource> openSource(MMResult* error) override;

private:
    std::string m_path;
};

// The demo: DemoRunGenerator's endless sequence of runs (demorun.h), from run 0 at each open.
class DemoWaveIn : public PacedWaveIn {
public:
    static constexpr std::uint64_t kDefaultSeed = 1;
    explicit DemoWaveIn(std::uint64_t seed = kDefaultSeed);
    std::uint64_t seed() const { return m_seed; }

protected:
    std::unique_ptr<SampleSource> openSource(MMResult* error) override;

private:
    std::uint64_t m_seed;
};

}  // namespace audio
