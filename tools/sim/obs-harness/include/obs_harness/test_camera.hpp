// A source for end-to-end runs of what OBS sends: moving pictures with the
// frame number burned in and a steady tone, both stamped with OBS's clock.
// Every picture's number and time go to a capture log in the hub simulator's
// format ("seq,index,capture_us,viewer,epoch,camera"), so that what another
// OBS shows later can be matched with when it was made here.
#pragma once

namespace obs_harness {

inline constexpr const char* TEST_CAMERA_ID = "brannovale_test_camera";
inline constexpr double TEST_TONE_HZ = 1000.0;
inline constexpr double TEST_TONE_LEVEL = 0.25; // peak, of full scale

// Registers the source type (once per process). Its settings: "width" and
// "height" (even, 640x360 by default), "fps" (30), "first_number" (the first
// picture's number, 0), "loop" (when not 0, that many pictures are made once
// and shown in turn, so that making them costs nothing while OBS runs; their
// numbers then repeat), "capture_log" (a path; no log when empty) and
// "camera" (the log's camera column).
void register_test_camera();

} // namespace obs_harness
