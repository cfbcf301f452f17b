#include "plist_text.hpp"

namespace usbmux_sim {
namespace {

constexpr std::string_view HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                  "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                  "<plist version=\"1.0\">\n";

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void write_dict(std::string& out, const std::vector<PlistEntry>& dict, std::size_t depth) {
    const std::string indent(depth, '\t');
    out += indent + "<dict>\n";
    for (const PlistEntry& entry : dict) {
        out += indent + "\t<key>" + escaped(entry.key) + "</key>\n";
        if (const auto* text = std::get_if<std::string>(&entry.value)) {
            out += indent + "\t<string>" + escaped(*text) + "</string>\n";
        } else if (const auto* number = std::get_if<std::uint64_t>(&entry.value)) {
            out += indent + "\t<integer>" + std::to_string(*number) + "</integer>\n";
        } else {
            write_dict(out, std::get<std::vector<PlistEntry>>(entry.value), depth + 1);
        }
    }
    out += indent + "</dict>\n";
}

} // namespace

std::string plist_document(const std::vector<PlistEntry>& dict) {
    std::string out(HEAD);
    write_dict(out, dict, 0);
    out += "</plist>\n";
    return out;
}

std::string result_document(std::uint64_t number) {
    return plist_document({{"MessageType", "Result"}, {"Number", number}});
}

std::string attached_document(std::uint64_t device, std::string_view serial,
                              std::string_view connection) {
    std::vector<PlistEntry> properties = {{"ConnectionType", std::string(connection)},
                                          {"DeviceID", device},
                                          {"SerialNumber", std::string(serial)}};
    return plist_document(
        {{"DeviceID", device}, {"MessageType", "Attached"}, {"Properties", std::move(properties)}});
}

std::string detached_document(std::uint64_t device) {
    return plist_document({{"DeviceID", device}, {"MessageType", "Detached"}});
}

} // namespace usbmux_sim
