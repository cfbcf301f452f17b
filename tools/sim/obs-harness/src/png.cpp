/*
 * Writes a picture as a PNG: its rows go into one buffer, zlib deflates them, and the result is
 * framed in chunks behind a header. The whole file is built in memory before the path is opened,
 * so a failed compression leaves an existing file untouched. Success is an empty optional, failure
 * a text.
 */
#include "obs_harness/png.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <vector>
#include <zlib.h>

namespace obs_harness {
namespace {

// Most significant byte first, as PNG requires: a width of 640 (0x280) is written as 00 00 02 80.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put_chunk(std::vector<std::uint8_t>& out, const char type[4],
               const std::vector<std::uint8_t>& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // A chunk's checksum covers its type and data but not its length, so it starts at type_at.
    uLong crc = crc32(0, out.data() + type_at, static_cast<uInt>(4 + data.size()));
    put_u32(out, static_cast<std::uint32_t>(crc));
}

} // namespace

std::optional<std::string> write_png(const Picture& picture, const std::filesystem::path& path) {
    // Each row starts with filter type 0 (none).
    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(picture.height) * (picture.width * 4 + 1));
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        raw.push_back(0);
        const std::uint8_t* row = picture.pixel(0, y);
        raw.insert(raw.end(), row, row + picture.width * 4);
    }
    // This is the worst case for the buffer; compress2 overwrites it with the size really used,
    // and the resize below trims to that.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6) !=
        Z_OK) {
        return "the picture could not be compressed";
    }
    packed.resize(packed_size);

    std::vector<std::uint8_t> header;
    put_u32(header, picture.width);
    put_u32(header, picture.height);
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA, no interlace

    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    put_chunk(file, "IHDR", header);
    put_chunk(file, "IDAT", packed);
    put_chunk(file, "IEND", {});

    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    if (!out) {
        return "could not write " + path.string();
    }
    return std::nullopt;
}

} // namespace obs_harness
