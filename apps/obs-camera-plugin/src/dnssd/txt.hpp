// The camera id a phone names in its DNS-SD TXT record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace obs_camera_plugin::dnssd {

// The value of the first entry whose key is "id" (any case), when it is
// neither empty nor invalid UTF-8; none otherwise. The walk stops, with no
// id, at an entry whose length byte runs past the end of the record.
std::optional<std::string> txt_id(std::span<const std::uint8_t> record);

} // namespace obs_camera_plugin::dnssd
