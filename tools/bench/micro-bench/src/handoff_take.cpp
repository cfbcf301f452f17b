#include "measurements.hpp"

#include "core/stage.hpp"
#include "decode/decoder.hpp"

#include <benchmark/benchmark.h>

namespace micro_bench {
namespace {

using obs_camera_plugin::Picture;
using obs_camera_plugin::PictureHandOff;
using obs_camera_plugin::PictureRecord;

constexpr std::uint64_t OBS_FRAME_US = 16'667; // OBS at 60 frames a second
constexpr std::uint64_t PICTURE_US = 33'333;   // the camera at 30
constexpr std::uint64_t START_US = 10'000'000;

// Decoded pictures of the stream, lent to the hand-off and given back.
struct Pool {
    std::vector<Picture> pictures;
    std::vector<PictureRecord> records;
    std::uint64_t next_sequence = 0;
    std::uint64_t next_due_us = START_US;

    // Offers pictures until the hand-off holds `count`; false when the pool ran dry.
    bool fill(PictureHandOff& handoff, std::size_t count) {
        while (handoff.waiting() < count) {
            if (pictures.empty()) {
                return false;
            }
            if (handoff.offer(next_sequence++, next_due_us, false, std::move(pictures.back()))) {
                return false;
            }
            pictures.pop_back();
            next_due_us += PICTURE_US;
        }
        return true;
    }

    // Takes back the pictures the hand-off passed over, and forgets its records.
    void drain(PictureHandOff& handoff) {
        handoff.drain(pictures, records);
        records.clear();
    }
};

std::vector<Picture>* decoded_pictures() {
    static std::vector<Picture> pictures;
    return &pictures;
}

Pool lend_pictures() {
    Pool pool;
    pool.pictures = std::move(*decoded_pictures());
    return pool;
}

void give_back(PictureHandOff& handoff, Pool& pool) {
    handoff.clear();
    pool.drain(handoff);
    *decoded_pictures() = std::move(pool.pictures);
}

// Four pictures wait and none is due yet: the whole choice, nothing taken.
void take_nothing_due(benchmark::State& state) {
    Pool pool = lend_pictures();
    PictureHandOff handoff(OBS_FRAME_US);
    // The first picture is taken at its due time, so that a last taken
    // picture exists as it does once playing.
    bool started = pool.fill(handoff, PictureHandOff::most_waiting);
    if (auto first = started ? handoff.take(START_US, 0) : std::nullopt) {
        pool.pictures.push_back(std::move(first->picture));
    } else {
        started = false;
    }
    if (!started || !pool.fill(handoff, PictureHandOff::most_waiting)) {
        state.SkipWithError("the hand-off did not start");
    }
    const std::uint64_t now_us = START_US + 1'000;
    for (auto _ : state) {
        auto taken = handoff.take(now_us, 0);
        benchmark::DoNotOptimize(taken);
        if (taken) {
            state.SkipWithError("a picture was taken before it was due");
            break;
        }
    }
    give_back(handoff, pool);
}

// The steady state: one take per OBS frame at 60 Hz, a 30 fps picture shown
// every other frame, each taken picture given back and a new one offered.
void take_at_frame_rate(benchmark::State& state) {
    Pool pool = lend_pictures();
    PictureHandOff handoff(OBS_FRAME_US);
    std::uint64_t now_us = START_US - OBS_FRAME_US;
    std::int64_t shown = 0;
    for (auto _ : state) {
        if (!pool.fill(handoff, PictureHandOff::most_waiting)) {
            state.SkipWithError("the pictures ran out");
            break;
        }
        now_us += OBS_FRAME_US;
        if (auto taken = handoff.take(now_us, 0)) {
            pool.pictures.push_back(std::move(taken->picture));
            ++shown;
        }
        pool.drain(handoff);
    }
    state.counters["shown"] =
        benchmark::Counter(static_cast<double>(shown), benchmark::Counter::kAvgIterations);
    give_back(handoff, pool);
}

// A late OBS frame: all four waiting pictures are due, three are passed over
// (released and recorded) and the latest is taken.
void take_passing_over(benchmark::State& state) {
    Pool pool = lend_pictures();
    PictureHandOff handoff(OBS_FRAME_US);
    for (auto _ : state) {
        if (!pool.fill(handoff, PictureHandOff::most_waiting)) {
            state.SkipWithError("the pictures ran out");
            break;
        }
        auto taken = handoff.take(pool.next_due_us, 0);
        if (!taken) {
            state.SkipWithError("no picture was taken");
            break;
        }
        pool.pictures.push_back(std::move(taken->picture));
        pool.drain(handoff);
    }
    give_back(handoff, pool);
}

} // namespace

Result<void> register_handoff_take(const Pictures& pictures) {
    auto decoder = obs_camera_plugin::decode::Decoder::create(pictures.config);
    if (!decoder) {
        return media_gen::failure("the decoder: " + decoder.error());
    }
    // Enough for four waiting and one on screen, and a spare.
    constexpr std::size_t wanted = PictureHandOff::most_waiting + 2;
    for (const auto& frame : pictures.frames) {
        if (decoded_pictures()->size() >= wanted) {
            break;
        }
        auto image = decoder->decode(frame.data);
        if (!image) {
            return media_gen::failure("decoding: " + image.error());
        }
        if (*image) {
            decoded_pictures()->push_back(std::move(**image));
        }
    }
    if (decoded_pictures()->size() < wanted) {
        return media_gen::failure("too few pictures decoded");
    }
    benchmark::RegisterBenchmark("take/nothing due", take_nothing_due);
    benchmark::RegisterBenchmark("take/60 Hz frames, 30 fps pictures", take_at_frame_rate);
    benchmark::RegisterBenchmark("take/late frame, 3 passed over", take_passing_over);
    return {};
}

} // namespace micro_bench
