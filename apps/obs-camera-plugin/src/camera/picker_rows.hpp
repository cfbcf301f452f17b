// The camera picker's rows: the roles of a platform and the cameras Orvanta
// lists or the direct service finds, and a picked row read back.
#pragma once

#include "camera/picker_texts.hpp"
#include "direct/direct.hpp"
#include "hub/listing.hpp"
#include "hub/target.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace obs_camera_plugin {

// One entry of the camera picker: the label shown and the value stored as "pick".
struct PickerRow {
    std::string label{};
    std::string value{};

    friend bool operator==(const PickerRow&, const PickerRow&) = default;
};

// The camera picker's rows for the target, worded with `texts`; `listing` is
// null when there is none.
std::vector<PickerRow> picker_rows(const hub::Target& target, const hub::Listing* listing,
                                   std::span<const direct::Phone> phones,
                                   const PickerTexts& texts = {});
// The role or camera named by a picked row's value.
hub::Choice picked(std::string_view pick);

} // namespace obs_camera_plugin
