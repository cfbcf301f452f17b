/*
 * Turns the raw bytes of an HTTP answer into a Listing. The answer must be UTF-8, have a complete
 * head and carry status 200 before its body is parsed as JSON. Malformed JSON is an error, but
 * missing or wrongly typed fields fall back to empty values, so one odd entry does not cost the
 * whole listing.
 */
#include "hub/listing.hpp"

#include "camera_protocol/utf8.hpp"

#include <nlohmann/json.hpp>

namespace obs_camera_plugin::hub {
namespace {

using nlohmann::json;

// Takes the reader's error text without letting it throw: the parse itself
// runs without exceptions, and only a body already known to be malformed is
// read a second time through this handler to learn why.
class ErrorText final : public nlohmann::json_sax<json> {
  public:
    std::string text;

    // Every value handler returns true to keep the parser going until it reaches the error.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Returning false ends the parse, so the text is that of the first error.
    bool parse_error(std::size_t, const std::string&, const json::exception& error) override {
        text = error.what();
        return false;
    }
};

std::string string_or_empty(const json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Keeps a missing field apart from an empty one: "" counts as present, while null or a number
// gives none.
std::optional<std::string> string_if_present(const json& object, const char* key) {
    auto found = object.find(key);
    if (found != object.end() && found->is_string()) {
        return found->get<std::string>();
    }
    return std::nullopt;
}

// Only a JSON true counts; the string "true" or the number 1 reads as false.
bool bool_or_false(const json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// The elements of `top[key]` when that is an array; an element that is not an
// object reads with every field empty.
template <class Read> auto read_array(const json& top, const char* key, Read read) {
    // The element type is whatever `read` returns; the call inside decltype is never run.
    std::vector<decltype(read(json::object()))> items;
    if (!top.is_object()) {
        return items;
    }
    auto found = top.find(key);
    if (found == top.end() || !found->is_array()) {
        return items;
    }
    // One shared empty object outlives the loop, so `read` can be handed a reference to it. Such
    // elements still yield an item, which keeps the result as long as the array.
    static const json empty = json::object();
    for (const json& element : *found) {
        items.push_back(read(element.is_object() ? element : empty));
    }
    return items;
}

// The first line of the head, without its line end.
std::string_view first_line(std::string_view head) {
    std::string_view line = head.substr(0, head.find('\n'));
    // The line is shorter than the head only when a '\n' was found, so the '\r' removed here
    // belonged to a line end. "HTTP/1.1 404 Not Found\r\nServer: x" gives "HTTP/1.1 404 Not
    // Found".
    if (line.size() < head.size() && line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line;
}

} // namespace

std::optional<Holder> Listing::holder(std::string_view role) const {
    for (const Holder& candidate : roles) {
        // An entry without a camera id does not end the search; a later entry for the same role
        // can still match.
        if (candidate.role == role && candidate.camera_id) {
            return candidate;
        }
    }
    return std::nullopt;
}

Result<Listing> parse_listing(std::string_view body) {
    // With exceptions turned off, malformed text comes back as a discarded value instead of a
    // throw.
    json top = json::parse(body, nullptr, false);
    if (top.is_discarded()) {
        ErrorText error;
        json::sax_parse(body, &error);
        return camera_protocol::unexpected(std::move(error.text));
    }
    Listing listing;
    listing.cameras = read_array(top, "cameras", [](const json& camera) {
        return Camera{string_or_empty(camera, "id"), string_or_empty(camera, "name"),
                      bool_or_false(camera, "live")};
    });
    listing.roles = read_array(top, "roles", [](const json& holder) {
        return Holder{string_or_empty(holder, "role"), string_if_present(holder, "cameraId"),
                      string_if_present(holder, "name"), bool_or_false(holder, "live")};
    });
    return listing;
}

Result<Listing> parse_listing_answer(std::string_view answer) {
    if (!camera_protocol::is_utf8(answer)) {
        return camera_protocol::unexpected(
            std::string("Orvanta is not answering: the answer is not UTF-8 text"));
    }
    std::size_t split = answer.find("\r\n\r\n");
    if (split == std::string_view::npos) {
        return camera_protocol::unexpected(std::string("Orvanta's answer was cut short"));
    }
    std::string_view head = answer.substr(0, split);
    if (!head.starts_with("HTTP/1.1 200")) {
        return camera_protocol::unexpected("Orvanta refused: " + std::string(first_line(head)));
    }
    // The 4 skips the blank line's "\r\n\r\n"; an answer that ends there passes on an empty body,
    // which is a JSON error.
    return parse_listing(answer.substr(split + 4));
}

} // namespace obs_camera_plugin::hub
