#include "thread.hpp"

#include <pthread.h>
#include <string_view>
#include <system_error>

namespace obs_camera_plugin {

#ifndef __APPLE__
namespace {

void name_thread(std::thread& thread, const char* name) {
    std::string cut(std::string_view(name).substr(0, 15));
    pthread_setname_np(thread.native_handle(), cut.c_str());
}

} // namespace
#endif

void name_this_thread(const char* name) {
#ifdef __APPLE__
    pthread_setname_np(name);
#else
    std::string cut(std::string_view(name).substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
#endif
}

camera_protocol::Expected<std::thread, std::string> start_thread(const char* name,
                                                                 std::function<void()> body) {
    // std::thread reports a refused thread by throwing; turn that into a value here.
    try {
#ifdef __APPLE__
        // Only a thread itself can take a name here.
        return std::thread([name, body = std::move(body)] {
            name_this_thread(name);
            body();
        });
#else
        // Named before start_thread returns, so the name is there from the start.
        std::thread thread(std::move(body));
        name_thread(thread, name);
        return thread;
#endif
    } catch (const std::system_error& error) {
        return camera_protocol::unexpected(std::string(error.code().message()));
    }
}

} // namespace obs_camera_plugin
