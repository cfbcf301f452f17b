// Notes about captured pictures, passed from OBS's graphics thread (the only
// writer) to the sending session's thread (the only reader) without a lock.
// The ring holds two notes; a capture that finds it full is not sent.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace obs_camera_plugin::send {

// Values of PictureNote::showing.
inline constexpr std::uint8_t note_hidden = 0;
inline constexpr std::uint8_t note_showing = 1;
inline constexpr std::uint8_t note_no_picture = 2; // the source has no picture now

struct PictureNote {
    std::uint64_t slot = 0;    // which capture slot (0–4) holds the picture
    std::uint64_t time_us = 0; // capture time on the protocol clock
    std::uint32_t generation = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t fps = 0;
    std::uint8_t showing = note_hidden;

    friend bool operator==(const PictureNote&, const PictureNote&) = default;
};

class PictureRing {
  public:
    static constexpr std::uint64_t capacity = 2;

    // Writer only. False, and nothing written, when both entries are unread.
    bool push(const PictureNote& note) {
        const std::uint64_t write = write_.load(std::memory_order_relaxed);
        // Acquire: the reader has finished copying the entry about to be reused.
        if (write - read_.load(std::memory_order_acquire) == capacity) {
            return false;
        }
        entries_[write % capacity] = note;
        // Release: the entry is written before the reader can see it counted.
        write_.store(write + 1, std::memory_order_release);
        return true;
    }

    // Reader only. The oldest unread note, if any.
    std::optional<PictureNote> pop() {
        const std::uint64_t read = read_.load(std::memory_order_relaxed);
        if (read == write_.load(std::memory_order_acquire)) {
            return std::nullopt;
        }
        const PictureNote note = entries_[read % capacity];
        // Release: the copy is done before the writer may reuse the entry.
        read_.store(read + 1, std::memory_order_release);
        return note;
    }

    // Reader only. Reads the unread notes up to the first one marked no
    // picture (included) or all of them, and returns the last one read;
    // `skip` gets each of the others, oldest first.
    template <class Skip> std::optional<PictureNote> pop_newest(const Skip& skip) {
        std::optional<PictureNote> last = pop();
        while (last && last->showing != note_no_picture) {
            std::optional<PictureNote> newer = pop();
            if (!newer) {
                break;
            }
            skip(*last);
            last = newer;
        }
        return last;
    }

  private:
    std::array<PictureNote, capacity> entries_{};
    // Apart, so that the two threads do not share a cache line when each
    // writes its own counter.
    alignas(64) std::atomic<std::uint64_t> read_{0};
    alignas(64) std::atomic<std::uint64_t> write_{0};
};

} // namespace obs_camera_plugin::send
