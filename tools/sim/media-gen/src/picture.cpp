/*
 * Makes a black starting picture in planar 4:2:0, rounding odd sizes down: 641x361 becomes
 * 640x360, with 230400 luma samples and 57600 in each chroma plane.
 */
#include "media_gen/picture.hpp"

namespace media_gen {

Picture Picture::black(std::uint32_t width, std::uint32_t height) {
    Picture picture;
    picture.width = width & ~1u;
    picture.height = height & ~1u;
    std::size_t luma = std::size_t{picture.width} * picture.height;
    picture.y.assign(luma, LUMA_BLACK);
    picture.u.assign(luma / 4, CHROMA_GREY);
    picture.v.assign(luma / 4, CHROMA_GREY);
    return picture;
}

} // namespace media_gen
