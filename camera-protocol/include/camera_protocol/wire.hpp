// The binary protocol messages: camera messages, hub and viewer messages.
#pragma once

#include "camera_protocol/wire_camera.hpp"
#include "camera_protocol/wire_hub.hpp"
