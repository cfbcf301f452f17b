// The small part of HTTP/1.1 the hub speaks: GET request lines, queries, and
// short answers that close the connection.
#pragma once

#include "media_gen/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hub_sim {

using Query = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string path; // without the query
    Query query;      // percent-decoded values
};

// Reads the request line of a head; fails on anything but "METHOD TARGET HTTP/1.x".
media_gen::Result<HttpRequest> parse_http_request(std::string_view head);

// "a=1&b=x%20y" into pairs; a key without "=" has an empty value.
Query parse_query(std::string_view text);

// The first value of `key`.
std::optional<std::string> query_value(const Query& query, std::string_view key);

// "HTTP/1.1 {status}" with Content-Length and "Connection: close".
std::string http_answer(std::string_view status, std::string_view content_type,
                        std::string_view body);

} // namespace hub_sim
