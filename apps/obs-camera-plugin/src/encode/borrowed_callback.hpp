// A callable borrowed for the length of one call, so that the encoders can
// take any lambda through an interface that hides the platform, without
// copying it or allocating.
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>

namespace obs_camera_plugin::encode {

template <class Arg> class BorrowedCallback {
  public:
    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, BorrowedCallback> &&
             std::invocable<std::remove_reference_t<F>&, const Arg&>)
        BorrowedCallback(F&& f) // NOLINT: converts from any callable on purpose
        : target_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* target, const Arg& arg) {
              (*static_cast<std::remove_reference_t<F>*>(target))(arg);
          }) {}

    void operator()(const Arg& arg) const { call_(target_, arg); }

  private:
    void* target_;
    void (*call_)(void* target, const Arg& arg);
};

} // namespace obs_camera_plugin::encode
