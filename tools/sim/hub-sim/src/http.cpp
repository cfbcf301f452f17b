#include "http.hpp"

#include "camera_protocol/ws.hpp"

namespace hub_sim {

media_gen::Result<HttpRequest> parse_http_request(std::string_view head) {
    std::string_view line = head.substr(0, head.find('\n'));
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    auto first_space = line.find(' ');
    auto last_space = line.rfind(' ');
    if (first_space == std::string_view::npos || first_space == last_space ||
        !line.substr(last_space + 1).starts_with("HTTP/1.")) {
        return media_gen::failure("not an HTTP/1.x request line");
    }
    HttpRequest request;
    request.method = std::string(line.substr(0, first_space));
    std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
    auto question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) {
        request.query = parse_query(target.substr(question + 1));
    }
    return request;
}

Query parse_query(std::string_view text) {
    Query query;
    while (!text.empty()) {
        auto amp = text.find('&');
        std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        auto equals = pair.find('=');
        std::string_view key = pair.substr(0, equals);
        std::string_view value =
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        query.emplace_back(camera_protocol::ws::percent_decode(key),
                           camera_protocol::ws::percent_decode(value));
    }
    return query;
}

std::optional<std::string> query_value(const Query& query, std::string_view key) {
    for (const auto& [name, value] : query) {
        if (name == key) {
            return value;
        }
    }
    return std::nullopt;
}

std::string http_answer(std::string_view status, std::string_view content_type,
                        std::string_view body) {
    std::string answer = "HTTP/1.1 ";
    answer.append(status).append("\r\n");
    if (!content_type.empty()) {
        answer.append("Content-Type: ").append(content_type).append("\r\n");
    }
    answer.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    answer.append("Connection: close\r\n\r\n").append(body);
    return answer;
}

} // namespace hub_sim
