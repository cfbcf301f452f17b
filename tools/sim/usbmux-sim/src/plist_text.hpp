// The XML property lists the simulator sends: replies with a result number,
// and the Attached and Detached events that follow a Listen. Written the way
// the system's own tools lay them out (one element a line, tab-indented), so
// that clients meet white space between the elements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace usbmux_sim {

// One key of a dictionary and its value: a string, an integer or a dictionary.
struct PlistEntry {
    std::string key;
    std::variant<std::string, std::uint64_t, std::vector<PlistEntry>> value;
};

// A whole document: the XML declaration, the property-list document type and
// the dictionary. Text is escaped.
std::string plist_document(const std::vector<PlistEntry>& dict);

// Result numbers of a reply.
inline constexpr std::uint64_t RESULT_OK = 0;
inline constexpr std::uint64_t RESULT_BAD_COMMAND = 1;
inline constexpr std::uint64_t RESULT_BAD_DEVICE = 2;
inline constexpr std::uint64_t RESULT_REFUSED = 3;

std::string result_document(std::uint64_t number);

// `connection` is "USB" for a phone on a cable.
std::string attached_document(std::uint64_t device, std::string_view serial,
                              std::string_view connection);
std::string detached_document(std::uint64_t device);

} // namespace usbmux_sim
