/*
 * Works out, before anything is sent, which frames each scripted clip consists of and what times
 * they carry. Each clip option is matched with its camera's feed and given a task number, then
 * planned from that feed's video loop: frames run from a key frame up to the last picture asked
 * for, and the chosen fault is then worked into the finished list. Sizes are added up last so that
 * they include the fault's effect.
 */
#include "clips.hpp"

#include <set>

namespace hub_sim {
namespace {

using media_gen::failure;

std::uint64_t unit_bytes(const media_gen::VideoLoop& loop, const PlannedFrame& frame) {
    return loop.pictures[frame.index].data.size() + frame.filler_bytes;
}

std::uint64_t data_bytes(const media_gen::VideoLoop& loop,
                         const std::vector<PlannedFrame>& frames) {
    std::uint64_t total = 0;
    for (const PlannedFrame& frame : frames) {
        total += unit_bytes(loop, frame);
    }
    return total;
}

// Spreads the bytes still missing over the frames after the first (the only
// one, if it is alone), so that the total is one byte past the limit or more.
void fill_past_limit(const media_gen::VideoLoop& loop, std::vector<PlannedFrame>& frames) {
    const std::uint64_t total = data_bytes(loop, frames);
    if (total > MAX_CLIP_BYTES) {
        return;
    }
    // One byte over the limit is the goal. With 331,648 bytes in five frames, 50,000,001 are
    // missing.
    const std::uint64_t missing = MAX_CLIP_BYTES + 1 - total;
    const std::size_t first = frames.size() > 1 ? 1 : 0;
    const std::uint64_t carriers = frames.size() - first;
    // Rounded up so that the shares cover what is missing: 50,000,001 over four frames gives
    // 12,500,001 each, 50,000,004 in all. Rounding down would leave the total at the limit.
    const std::uint64_t each = (missing + carriers - 1) / carriers;
    for (std::size_t i = first; i < frames.size(); ++i) {
        std::uint64_t filler = frames[i].filler_bytes + each;
        // A small share is raised to the least size a filler can have.
        frames[i].filler_bytes =
            static_cast<std::uint32_t>(std::max<std::uint64_t>(filler, MIN_PAD_BYTES));
    }
}

} // namespace

// Multiplies before dividing so that rounding does not add up: at 30 fps, indices 1, 2 and 3 lie
// 33,333, 66,666 and 100,000 microseconds after the start.
std::uint64_t recording_capture_us(std::uint64_t index, std::uint16_t fps) {
    return RECORDING_START_US + index * 1'000'000 / fps;
}

// Rounded down, so at 30 fps it gives 33,333 although some neighbouring capture times lie 33,334
// apart.
std::uint32_t recording_spacing_us(std::uint16_t fps) {
    return 1'000'000 / fps;
}

Result<ClipPlan> plan_clip(const ClipSetup& setup, std::uint32_t task,
                           const media_gen::VideoLoop& loop) {
    const auto length = static_cast<std::uint32_t>(loop.pictures.size());
    // Checking to is enough, since parse_clip has refused a from beyond it.
    if (setup.to >= length) {
        return failure("clip of " + setup.camera + ": to=" + std::to_string(setup.to) +
                       " is past the loop's " + std::to_string(length) + " pictures");
    }
    const std::uint16_t fps = loop.settings.fps;
    ClipPlan plan;
    plan.setup = setup;
    plan.clip = {task, recording_capture_us(setup.from, fps), recording_capture_us(setup.to, fps),
                 setup.speed};

    // Decoding can only begin at a key frame, so the frames start at the nearest one at or before
    // from, while the clip's from_us stays at from itself. With from=10, to=12 and a key frame at
    // 8, pictures 8 to 12 get seqs 0 to 4.
    std::uint32_t first = setup.from;
    while (first > 0 && !loop.pictures[first].key_frame) {
        --first;
    }
    for (std::uint32_t index = first; index <= setup.to; ++index) {
        plan.frames.push_back({index, index - first, recording_capture_us(index, fps),
                               loop.pictures[index].key_frame, setup.pad});
    }
    // The frame right after the from frame; parse_clip made sure there is one.
    const std::size_t after_from = setup.from + 1 - first;
    switch (setup.fault) {
    case ClipFault::gap:
        // In that example position 3 goes, leaving seqs 0, 1, 2 and 4.
        plan.frames.erase(plan.frames.begin() + static_cast<std::ptrdiff_t>(after_from));
        break;
    case ClipFault::order:
        plan.frames[after_from].capture_us = plan.frames[after_from - 1].capture_us;
        break;
    case ClipFault::after: {
        // The picture wraps round to the loop's start when to is its last one, but the capture
        // time uses the unwrapped index, so it still lies after the clip's end.
        const std::uint32_t index = (setup.to + 1) % length;
        plan.frames.push_back({index, plan.frames.back().seq + 1,
                               recording_capture_us(setup.to + 1, fps),
                               loop.pictures[index].key_frame, setup.pad});
        break;
    }
    case ClipFault::no_from:
        // Leaving the from frame out would break its successors' references
        // (or the key frame first); moving the mark keeps every frame sound.
        plan.clip.from_us += 1;
        break;
    case ClipFault::oversize:
        fill_past_limit(loop, plan.frames);
        break;
    case ClipFault::none:
        break;
    }
    plan.data_bytes = data_bytes(loop, plan.frames);
    return plan;
}

Result<std::vector<ScriptedClip>> script_clips(const Options& options, const Feeds& feeds) {
    std::vector<ScriptedClip> script;
    std::set<std::uint32_t> tasks;
    for (std::size_t i = 0; i < options.clips.size(); ++i) {
        const ClipSetup& setup = options.clips[i];
        const CameraFeed* feed = find_feed(feeds, setup.camera);
        if (feed == nullptr) {
            return failure("clip of " + setup.camera + ": no such live camera");
        }
        // Numbers given and numbers by position share one set: if the first clip says task=2 and
        // the second gives none, both get 2 and the script is refused.
        const std::uint32_t task = setup.task.value_or(static_cast<std::uint32_t>(i + 1));
        if (!tasks.insert(task).second) {
            return failure("clip task " + std::to_string(task) + " is used twice");
        }
        auto plan = plan_clip(setup, task, feed->media.video);
        if (!plan) {
            return failure(std::move(plan).error());
        }
        // The script keeps the feed pointer, so the feed must outlive it.
        script.push_back({std::move(plan).value(), feed});
    }
    return script;
}

} // namespace hub_sim
