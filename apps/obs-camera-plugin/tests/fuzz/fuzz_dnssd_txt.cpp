// A phone's DNS-SD TXT record as the network delivers it.
#include "fuzz_support.hpp"

#include "camera_protocol/utf8.hpp"
#include "dnssd/txt.hpp"

// Feeds arbitrary bytes to `txt_id` and, whenever it yields an id, checks that id against the
// record.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Bytes bytes(data, size);
    if (auto id = obs_camera_plugin::dnssd::txt_id(bytes)) {
        fuzz::check(!id->empty() && camera_protocol::is_utf8(*id), "an id is UTF-8 text");
        // The 4 is the entry's length byte plus `id=`: a 7-byte id needs at least 11 bytes.
        fuzz::check(id->size() + 4 <= size, "an id is part of an entry \"id=...\"");
        fuzz::check(fuzz::text(bytes).find(*id) != std::string_view::npos,
                    "an id is in the record");
    }
    return 0;
}
