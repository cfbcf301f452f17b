/*
 * Turns the text of one clip option into a ClipSetup. The text is split into fields, each field is
 * checked and stored on its own, and the rules that involve several fields are checked once all
 * are in, so the fields may come in any order. The first error ends the parse and is returned with
 * the clip's text in front.
 */
#include "clip_setup.hpp"

#include "sim_common/option_values.hpp"

#include <array>
#include <utility>

namespace hub_sim {
namespace {

using media_gen::failure;
using sim_common::Field;
using sim_common::number;
using sim_common::store;

// Read in both directions, by fault_named for parsing and by fault_name for messages, so a new
// ClipFault needs an entry here and a larger array size.
constexpr std::array<std::pair<ClipFault, std::string_view>, 6> FAULT_NAMES = {{
    {ClipFault::none, "none"},
    {ClipFault::gap, "gap"},
    {ClipFault::order, "order"},
    {ClipFault::after, "after"},
    {ClipFault::no_from, "no-from"},
    {ClipFault::oversize, "oversize"},
}};

media_gen::Result<ClipFault> fault_named(std::string_view name) {
    for (const auto& [fault, known] : FAULT_NAMES) {
        if (known == name) {
            return fault;
        }
    }
    return failure("unknown clip fault \"" + std::string(name) + "\"");
}

// Applies one field to the clip. The two flags record that from and to were present, since 0 is a
// valid index and also the default, so the values alone cannot tell.
media_gen::Result<bool> apply(ClipSetup& clip, const Field& field, bool& from_given,
                              bool& to_given) {
    const std::string& key = field.key;
    const std::string& value = field.value;
    if (key == "camera") {
        clip.camera = value;
        return true;
    }
    if (key == "from") {
        from_given = true;
        return store(clip.from, number<std::uint32_t>("from", value, 0, UINT16_MAX));
    }
    if (key == "to") {
        to_given = true;
        return store(clip.to, number<std::uint32_t>("to", value, 0, UINT16_MAX));
    }
    if (key == "speed") {
        return store(clip.speed, number<std::uint8_t>("speed", value, 1, 100));
    }
    if (key == "task") {
        return store(clip.task, number<std::uint32_t>("task", value, 0, UINT32_MAX));
    }
    if (key == "play") {
        return store(clip.play, sim_common::flag("play", value));
    }
    if (key == "cut") {
        return store(clip.cut_seconds, sim_common::seconds("cut", value));
    }
    if (key == "end") {
        return store(clip.end, sim_common::flag("end", value));
    }
    if (key == "fault") {
        return store(clip.fault, fault_named(value));
    }
    if (key == "pad") {
        auto pad = number<std::uint32_t>("pad", value, 0, MAX_PAD_BYTES);
        // Sizes 1 to 7 are refused because they are below the least filler; 0 means no filler. A
        // value that is not a valid number skips this check and its error is passed on by the
        // store below.
        if (pad && *pad != 0 && *pad < MIN_PAD_BYTES) {
            return failure("pad must be 0 or at least " + std::to_string(MIN_PAD_BYTES));
        }
        return store(clip.pad, std::move(pad));
    }
    return failure("unknown clip field \"" + key + "\"");
}

} // namespace

std::string_view fault_name(ClipFault fault) {
    for (const auto& [known, name] : FAULT_NAMES) {
        if (known == fault) {
            return name;
        }
    }
    // Reached only for a value that has no entry in the table.
    return "?";
}

media_gen::Result<ClipSetup> parse_clip(std::string_view text) {
    const std::string quoted = "clip \"" + std::string(text) + "\": ";
    auto fields = sim_common::split_fields(text);
    if (!fields) {
        return failure(quoted + fields.error());
    }
    ClipSetup clip;
    bool from_given = false;
    bool to_given = false;
    for (const Field& field : *fields) {
        if (auto applied = apply(clip, field, from_given, to_given); !applied) {
            return failure(quoted + applied.error());
        }
    }
    if (clip.camera.empty() || !from_given || !to_given) {
        return failure(quoted + "a clip needs camera, from and to");
    }
    // Equal indices are allowed and ask for a single picture.
    if (clip.from > clip.to) {
        return failure(quoted + "from is after to");
    }
    // These three act on or depend on the frame following from: one drops it, one changes its
    // time, and no-from moves the start mark past from, which needs a later frame still inside the
    // clip. The faults after and oversize also work with from equal to to.
    const bool needs_later_frame = clip.fault == ClipFault::gap || clip.fault == ClipFault::order ||
                                   clip.fault == ClipFault::no_from;
    if (needs_later_frame && clip.from == clip.to) {
        return failure(quoted + "fault " + std::string(fault_name(clip.fault)) +
                       " needs a frame after from");
    }
    return clip;
}

} // namespace hub_sim
