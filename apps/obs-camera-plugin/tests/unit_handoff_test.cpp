// Choosing the picture for each OBS frame, and what the hand-off reports back.
#include "core/handoff.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace obs_camera_plugin {
namespace {

// A move-only handle that notes its id in `released` when it is freed.
class Picture {
  public:
    Picture(int id, std::vector<int>& released) : id_(id), released_(&released) {}
    // Nulling the source's pointer leaves one handle responsible for the id, so passing a picture
    // through the hand-off adds nothing to `released`.
    Picture(Picture&& other) noexcept
        : id_(other.id_), released_(std::exchange(other.released_, nullptr)) {}
    // Overwriting a handle counts as freeing the picture it held, so that id is noted before the
    // new one is taken over. Without the self check, assigning a handle to itself would note its
    // id and leave it empty.
    Picture& operator=(Picture&& other) noexcept {
        if (this != &other) {
            free();
            id_ = other.id_;
            released_ = std::exchange(other.released_, nullptr);
        }
        return *this;
    }
    ~Picture() { free(); }
    int id() const { return id_; }

  private:
    // Clearing the pointer after the note makes a second call do nothing, so an id appears once
    // per picture however often its handle is moved.
    void free() {
        if (released_ != nullptr) {
            released_->push_back(id_);
            released_ = nullptr;
        }
    }
    int id_;
    // Null once the handle is moved from or freed. The vector must outlive the handles that point
    // to it, which is why the tests declare `released` before the hand-off and the pictures.
    std::vector<int>* released_;
};

using Pictures = HandOff<Picture>;

// Also fails the test on a record with another outcome, so it suits only drains in which no shown
// picture was recorded.
std::vector<std::uint64_t> dropped_sequences(const std::vector<PictureRecord>& records) {
    std::vector<std::uint64_t> sequences;
    for (const PictureRecord& record : records) {
        EXPECT_EQ(record.outcome, PictureOutcome::not_shown);
        sequences.push_back(record.sequence);
    }
    return sequences;
}

std::vector<int> ids(const std::vector<Picture>& pictures) {
    std::vector<int> result;
    for (const Picture& picture : pictures) {
        result.push_back(picture.id());
    }
    return result;
}

TEST(HandOffTake, ChoosesThePictureForTheFrame) {
    // Large enough that times before it, such as L - 30'000, do not wrap around in unsigned
    // arithmetic.
    constexpr std::uint64_t L = 10'000'000; // due time of the last taken picture
    struct LastTaken {
        // The two times differ in some cases because the gap between pictures is measured from
        // due_us, and the time elapsed since the last take from taken_us.
        std::uint64_t due_us;
        std::uint64_t taken_us;
    };
    struct Case {
        const char* what;
        std::optional<LastTaken> last;
        std::uint64_t interval_us;
        std::uint64_t now_us;
        std::vector<std::uint64_t> due_us; // waiting, sequence numbers 1, 2, ...
        // Must be one of due_us when set, and the due times within a case must differ, because the
        // check below finds the picture's index by searching for this value.
        std::optional<std::uint64_t> returned_due_us;
        std::vector<std::uint64_t> dropped;
    };
    // The limits sit at their edges. With f = 16'667, a due picture whose gap from the last is
    // exactly elapsed + f/2 is returned: 16'667 + 8'333 = 25'000. One shown early must stay under
    // that limit: 13'667 + 8'333 = 22'000 still waits. The early tolerance is 3'000 µs, so 3'000
    // ahead is shown and 3'001 waits. The cadence point that fits these answers is one interval
    // after the last due time: with interval 33'333, L + 36'000 is 2'667 away and beats L + 30'000
    // at 3'333.
    const std::vector<Case> cases{
        {"empty", LastTaken{L, L}, 16'667, L + 16'667, {}, std::nullopt, {}},
        {"first: latest due one, earlier dropped",
         std::nullopt,
         16'667,
         L,
         {L - 30'000, L - 10'000, L + 20'000},
         L - 10'000,
         {1}},
        {"first: nothing due yet", std::nullopt, 16'667, L, {L + 1'000}, std::nullopt, {}},
        {"both due, the one nearer the cadence wins",
         LastTaken{L, L},
         33'333,
         L + 37'000,
         {L + 30'000, L + 36'000},
         L + 36'000,
         {1}},
        {"single, 1 ms late, gap within elapsed + f/2",
         LastTaken{L, L + 17'000 - 16'667},
         16'667,
         L + 17'000,
         {L + 16'000},
         L + 16'000,
         {}},
        {"single, 1 ms late, gap exactly elapsed + f/2",
         LastTaken{L, L + 26'000 - 16'667},
         16'667,
         L + 26'000,
         {L + 25'000},
         L + 25'000,
         {}},
        {"single, 1 ms late, 40 ms after the last",
         LastTaken{L, L + 41'000 - 16'667},
         16'667,
         L + 41'000,
         {L + 40'000},
         std::nullopt,
         {}},
        {"front nearly due, shown early",
         LastTaken{L, L},
         16'667,
         L + 16'667 - 2'000,
         {L + 16'667},
         L + 16'667,
         {}},
        {"front nearly due, gap exactly elapsed + f/2 waits",
         LastTaken{L, L + 6'333},
         16'667,
         L + 20'000,
         {L + 22'000},
         std::nullopt,
         {}},
        {"front beyond the tolerance waits",
         LastTaken{L, L},
         16'667,
         L + 16'667,
         {L + 16'667 + 3'001},
         std::nullopt,
         {}},
        {"nearly due next is nearer the cadence",
         LastTaken{L, L},
         16'667,
         L + 16'000,
         {L + 10'000, L + 17'000},
         L + 17'000,
         {1}},
        {"due one is nearer the cadence than the next",
         LastTaken{L, L},
         16'667,
         L + 16'500,
         {L + 16'000, L + 19'000},
         L + 16'000,
         {}},
        {"late by the tolerance beats an earlier one on the cadence",
         LastTaken{L, L},
         16'667,
         L + 23'000,
         {L + 16'667, L + 20'000},
         L + 20'000,
         {1}},
        {"late by less than the tolerance: the earlier one on the cadence",
         LastTaken{L, L},
         16'667,
         L + 22'000,
         {L + 16'000, L + 21'000},
         L + 16'000,
         {}},
        {"front exactly the tolerance ahead, shown early",
         LastTaken{L, L},
         16'667,
         L + 13'667,
         {L + 16'667},
         L + 16'667,
         {}},
        {"due one and next equally near the cadence: the due one",
         LastTaken{L, L},
         16'667,
         L + 16'000,
         {L + 15'667, L + 17'667},
         L + 15'667,
         {}},
        {"two due, equally near the cadence: the later one",
         LastTaken{L, L},
         16'667,
         L + 18'000,
         {L + 15'667, L + 17'667},
         L + 17'667,
         {1}},
        {"several late, the latest is returned",
         LastTaken{L, L},
         16'667,
         L + 60'000,
         {L + 10'000, L + 20'000, L + 30'000, L + 40'000},
         L + 40'000,
         {1, 2, 3}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> released;
        Pictures handoff(c.interval_us);
        std::vector<Picture> spares;
        std::vector<PictureRecord> records;
        std::optional<TakenPicture<Picture>> previous;
        // The earlier picture goes through a real offer and take, so the hand-off remembers its
        // times by itself. With nothing remembered only a due picture is returned, so taken_us
        // must not be before due_us.
        if (c.last) {
            ASSERT_FALSE(handoff.offer(100, c.last->due_us, false, Picture(100, released)));
            // Held outside this block until the case ends. If it were freed here, picture 100
            // would show up in `released` and fail the check on the taking thread.
            previous = handoff.take(c.last->taken_us, c.interval_us);
            ASSERT_TRUE(previous);
        }
        for (std::size_t k = 0; k < c.due_us.size(); ++k) {
            // Sequence number and id are both k + 1, so records and pictures can be compared with
            // the same list. Hold alternates, which shows that the flag travels with its own
            // picture.
            ASSERT_FALSE(handoff.offer(k + 1, c.due_us[k], k % 2 == 1,
                                       Picture(static_cast<int>(k + 1), released)));
        }

        auto taken = handoff.take(c.now_us, c.interval_us);

        if (c.returned_due_us) {
            ASSERT_TRUE(taken);
            EXPECT_EQ(taken->due_us, *c.returned_due_us);
            std::size_t index = 0;
            while (c.due_us[index] != *c.returned_due_us) {
                ++index;
            }
            EXPECT_EQ(taken->sequence, index + 1);
            EXPECT_EQ(taken->picture.id(), static_cast<int>(index + 1));
            EXPECT_EQ(taken->hold, index % 2 == 1);
        } else {
            EXPECT_FALSE(taken);
        }
        handoff.drain(spares, records);
        EXPECT_EQ(dropped_sequences(records), c.dropped);
        // Dropped pictures must come back as spares in the same order as their records, and ids
        // equal sequence numbers here.
        std::vector<int> dropped_ids(c.dropped.begin(), c.dropped.end());
        EXPECT_EQ(ids(spares), dropped_ids);
        EXPECT_TRUE(released.empty()) << "a picture was freed on the taking thread";
        // What was offered and neither dropped nor returned must still be waiting. With two
        // offered, none dropped and one returned, one is left.
        EXPECT_EQ(handoff.waiting(),
                  c.due_us.size() - c.dropped.size() - (c.returned_due_us ? 1 : 0));
    }
}

TEST(HandOffTake, AHeldBackPictureIsReturnedOnALaterFrame) {
    std::vector<int> released;
    Pictures handoff(16'667);
    // Last taken: due at 0, taken 16,667 µs before the frame at 41,000.
    ASSERT_FALSE(handoff.offer(1, 0, false, Picture(1, released)));
    // An interval of 0 keeps the 16'667 given to the constructor.
    ASSERT_TRUE(handoff.take(41'000 - 16'667, 0));
    ASSERT_FALSE(handoff.offer(2, 40'000, false, Picture(2, released)));

    // The gap of 40'000 exceeds the elapsed 16'667 plus half an interval, 25'000, so the picture
    // is held back although it is due.
    EXPECT_FALSE(handoff.take(41'000, 16'667));
    // The refused take must leave the last taken time alone. Elapsed is now 33'334, the limit
    // 41'667, and the gap of 40'000 fits.
    auto taken = handoff.take(41'000 + 16'667, 16'667);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->sequence, 2u);
}

TEST(HandOffTake, KeepsTheLastNonZeroFrameInterval) {
    // An interval of 0 at construction falls back to 16'667 µs, about 60 frames a second.
    EXPECT_EQ(Pictures(0).frame_interval_us(), 16'667u);

    Pictures handoff(20'000);
    EXPECT_EQ(handoff.frame_interval_us(), 20'000u);
    EXPECT_FALSE(handoff.take(1'000, 33'333)); // stored even with nothing waiting
    EXPECT_EQ(handoff.frame_interval_us(), 33'333u);
    EXPECT_FALSE(handoff.take(2'000, 0));
    EXPECT_EQ(handoff.frame_interval_us(), 33'333u);
}

TEST(HandOffOffer, NeverHoldsMoreThanFourAndHandsTheFifthBack) {
    std::vector<int> released;
    Pictures handoff(16'667);
    for (int id = 1; id <= 4; ++id) {
        EXPECT_FALSE(handoff.offer(id, id * 10, false, Picture(id, released)));
    }
    // A refused picture is returned to the caller instead of being freed, so its id must not
    // appear in `released`.
    auto refused = handoff.offer(5, 50, false, Picture(5, released));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->id(), 5);
    EXPECT_EQ(handoff.waiting(), 4u);
    EXPECT_TRUE(released.empty());

    // Only picture 1 is due at 10, so this take drops nothing and opens exactly one place.
    ASSERT_TRUE(handoff.take(10, 0));
    EXPECT_FALSE(handoff.offer(6, 60, false, std::move(*refused)));
    EXPECT_EQ(handoff.waiting(), 4u);
}

TEST(HandOffAhead, CountsPicturesDueLater) {
    std::vector<int> released;
    Pictures handoff(16'667);
    for (int id = 1; id <= 4; ++id) {
        ASSERT_FALSE(handoff.offer(id, id * 10, false, Picture(id, released)));
    }
    // A picture due exactly at the given time is not ahead: at 10 only those due at 20, 30 and 40
    // count.
    for (auto [time, ahead] :
         std::vector<std::pair<std::uint64_t, std::size_t>>{{0, 4}, {10, 3}, {25, 2}, {40, 0}}) {
        EXPECT_EQ(handoff.ahead(time), ahead) << time;
    }
}

TEST(HandOffSpares, ParksFourAndFreesTheFifthAtOnce) {
    std::vector<int> released;
    Pictures handoff(16'667);
    for (int id = 1; id <= 5; ++id) {
        handoff.release(Picture(id, released));
    }
    // The parked four stay and the newcomer is freed inside its own release call.
    EXPECT_EQ(released, (std::vector<int>{5}));

    std::vector<Picture> spares;
    std::vector<PictureRecord> records;
    handoff.drain(spares, records);
    EXPECT_EQ(ids(spares), (std::vector<int>{1, 2, 3, 4}));

    // Draining emptied the parking places, so this picture is parked. The second drain appends to
    // `spares` and keeps what was there.
    handoff.release(Picture(6, released));
    handoff.drain(spares, records);
    EXPECT_EQ(ids(spares), (std::vector<int>{1, 2, 3, 4, 6}));
    EXPECT_EQ(released, (std::vector<int>{5}));
}

TEST(HandOffRecords, KeepsAtMost32UntilDrained) {
    Pictures handoff(16'667);
    for (std::uint64_t sequence = 0; sequence < 40; ++sequence) {
        handoff.record({PictureOutcome::shown, 1'000 + sequence, 2'000 + sequence, sequence});
    }
    std::vector<Picture> spares;
    std::vector<PictureRecord> records;
    handoff.drain(spares, records);
    // The first 32 records are kept and later ones are lost, so the last one is sequence 31, not
    // 39.
    ASSERT_EQ(records.size(), 32u);
    EXPECT_EQ(records.front(), (PictureRecord{PictureOutcome::shown, 1'000, 2'000, 0}));
    EXPECT_EQ(records.back(), (PictureRecord{PictureOutcome::shown, 1'031, 2'031, 31}));

    handoff.record({PictureOutcome::not_shown, 0, 0, 99});
    handoff.drain(spares, records);
    ASSERT_EQ(records.size(), 33u);
    EXPECT_EQ(records.back().sequence, 99u);
}

TEST(HandOffRecords, ADropWithFullRecordsStillParksThePicture) {
    std::vector<int> released;
    Pictures handoff(16'667);
    for (std::uint64_t sequence = 0; sequence < 32; ++sequence) {
        handoff.record({PictureOutcome::shown, 0, 0, sequence});
    }
    ASSERT_FALSE(handoff.offer(40, 10, false, Picture(40, released)));
    ASSERT_FALSE(handoff.offer(41, 20, false, Picture(41, released)));
    // Both pictures are due and none was taken before, so the latest, 41, is returned and 40 is
    // dropped.
    ASSERT_TRUE(handoff.take(30, 0));

    std::vector<Picture> spares;
    std::vector<PictureRecord> records;
    handoff.drain(spares, records);
    EXPECT_EQ(records.size(), 32u);
    // The drop of 40 found no room and left no record, yet its picture must still reach the
    // spares.
    EXPECT_EQ(records.back().sequence, 31u);
    EXPECT_EQ(ids(spares), (std::vector<int>{40}));
}

TEST(HandOffClear, DropsEveryPictureWithARecordAndForgetsTheLastOnes) {
    std::vector<int> released;
    Pictures handoff(16'667);
    ASSERT_FALSE(handoff.offer(1, 0, true, Picture(1, released)));
    auto first = handoff.take(0, 0);
    ASSERT_TRUE(first);
    handoff.set_last_held({1, false, 0});
    for (int id = 2; id <= 4; ++id) {
        ASSERT_FALSE(handoff.offer(id, 100'000 * id, false, Picture(id, released)));
    }
    // Pictures 1 and 9 fill two of the four parking places before the clear, leaving room for two
    // of the three waiting pictures.
    handoff.release(std::move(first->picture));
    handoff.release(Picture(9, released));

    handoff.clear();

    EXPECT_EQ(handoff.waiting(), 0u);
    EXPECT_EQ(handoff.last_held(), std::nullopt);
    std::vector<Picture> spares;
    std::vector<PictureRecord> records;
    handoff.drain(spares, records);
    // Records and parking have separate limits: picture 4 is freed for lack of a place but still
    // gets its record.
    EXPECT_EQ(dropped_sequences(records), (std::vector<std::uint64_t>{2, 3, 4}));
    EXPECT_EQ(ids(spares), (std::vector<int>{1, 9, 2, 3}));
    EXPECT_EQ(released, (std::vector<int>{4}));

    // Forgotten last taken: a picture just short of due is not shown early, as
    // it would be 16,667 µs after a taken one.
    ASSERT_FALSE(handoff.offer(5, 16'667 + 1'000, false, Picture(5, released)));
    // The picture is 1'000 µs ahead, within the early tolerance. Had the take at 0 been
    // remembered, its gap of 17'667 would be under 16'667 + 8'333 and it would be returned now.
    EXPECT_FALSE(handoff.take(16'667, 16'667));
}

TEST(HandOffLastHeld, IsKeptUntilReplaced) {
    Pictures handoff(16'667);
    EXPECT_EQ(handoff.last_held(), std::nullopt);
    handoff.set_last_held({3, true, 5'000});
    EXPECT_EQ(handoff.last_held(), (LastHeld{3, true, 5'000}));
    // Replaces all three fields at once, so nothing of the earlier value remains.
    handoff.set_last_held({4, false, 6'000});
    EXPECT_EQ(handoff.last_held(), (LastHeld{4, false, 6'000}));
}

} // namespace
} // namespace obs_camera_plugin
