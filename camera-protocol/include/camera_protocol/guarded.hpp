// A value and the mutex that guards it, together: the value is reached only
// with the mutex held, through `with` or through the `Locked` that `lock`
// gives. Every wait a `Locked` offers is bounded by a deadline or a limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace camera_protocol {

template <class T> class Guarded {
  public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // The value, for as long as this lives, with the mutex held.
    class Locked {
      public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

        // Waits on `condition`, with the mutex released meanwhile, until
        // `done(value)` holds or `deadline` passes; whether `done` holds.
        template <class Clock, class Duration, class Done>
        bool wait_until(std::condition_variable& condition,
                        const std::chrono::time_point<Clock, Duration>& deadline, Done done) {
            return condition.wait_until(lock_, deadline, [&] { return done(*value_); });
        }

        // As `wait_until`, for at most `limit`.
        template <class Rep, class Period, class Done>
        bool wait_for(std::condition_variable& condition,
                      const std::chrono::duration<Rep, Period>& limit, Done done) {
            return condition.wait_for(lock_, limit, [&] { return done(*value_); });
        }

        // Waits on `condition`, with the mutex released meanwhile, until it
        // is notified or `limit` passes; callers look at the value again.
        template <class Rep, class Period>
        std::cv_status wait_for(std::condition_variable& condition,
                                const std::chrono::duration<Rep, Period>& limit) {
            return condition.wait_for(lock_, limit);
        }

      private:
        friend class Guarded;
        Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}

        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Locked lock() { return Locked(mutex_, value_); }

    // Runs `f` on the value with the mutex held; returns what `f` returns,
    // which must not refer into the value.
    template <class F> decltype(auto) with(F&& f) {
        std::lock_guard guard(mutex_);
        return std::forward<F>(f)(value_);
    }
    template <class F> decltype(auto) with(F&& f) const {
        std::lock_guard guard(mutex_);
        return std::forward<F>(f)(std::as_const(value_));
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

} // namespace camera_protocol
