// The video frames in hub-sim's ingest log
// ("time_us,connection,message,epoch,track,seq,key_frame,capture_us,bytes,text").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace filter_bench {

struct ReceivedPicture {
    std::uint64_t received_us = 0; // when hub-sim had all of it
    std::uint64_t capture_us = 0;  // the frame's capture time
    std::uint64_t bytes = 0;
    bool key_frame = false;
};

std::vector<ReceivedPicture> received_pictures(const std::string& path);

} // namespace filter_bench
