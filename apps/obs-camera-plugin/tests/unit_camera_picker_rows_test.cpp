// The camera picker's rows and the lower-casing of their sort key.
#include "base/lower_case.hpp"
#include "camera/picker_rows.hpp"

#include <gtest/gtest.h>

namespace obs_camera_plugin::hub {
namespace {

// Compares the rows picker_rows builds from a chosen Target, the hub's Listing and the phones
// reached directly with whole expected lists, then checks lower_case on its own. A row pairs a
// label with a value such as role:main or camera:c1. The platform target carries meet, day and
// platform, the three fields the cases need together before role rows appear.
const Target platform{.meet = "m", .day = "d", .platform = "p"};

// Leaves out the texts argument, so callers get the default English wording.
std::vector<PickerRow> rows(const Target& target, const Listing* listing,
                            const std::vector<direct::Phone>& phones = {}) {
    return picker_rows(target, listing, phones);
}

TEST(HubItems, RoleRowsNameTheirHolders) {
    // The camera list is empty, so the names come from the role entries alone. The roaming entry
    // has a camera id but no name, which leaves the bare role label.
    Listing listing{{},
                    {
                        {"main", "c1", "Left", true},
                        {"replay", "c2", "Right", false},
                        {"roaming", "c3", std::nullopt, true},
                    }};
    Target target = platform;
    target.role = "main";
    EXPECT_EQ(rows(target, &listing),
              (std::vector<PickerRow>{
                  {"Main Camera \u00B7 Left", "role:main"},
                  {"Replay Camera \u00B7 Right (not streaming)", "role:replay"},
                  {"Roaming Camera", "role:roaming"},
              }));
    // With no role and no camera chosen a blank row comes first. The role rows need no listing;
    // without one they lose the holders' names.
    target.role.clear();
    EXPECT_EQ(rows(target, nullptr), (std::vector<PickerRow>{
                                         {"", ""},
                                         {"Main Camera", "role:main"},
                                         {"Replay Camera", "role:replay"},
                                         {"Roaming Camera", "role:roaming"},
                                     }));
}

TEST(HubItems, CamerasAreSortedAndTellSameNamesApartByShortId) {
    // Names that match once lower-cased both get a short id and are ordered by id. The id is cut
    // to eight and upper-cased in ASCII, so abcdefghij gives ABCDEFGH; in abcdefgéxyz a cut at
    // eight bytes would split the é, and the whole id is expected. The É names sort after Zoe
    // because their first UTF-8 byte is above z.
    Listing listing{{
                        {"x1", "cam", true},
                        {"q", "Zoe", false},
                        {"abcdefghij", "Cam", true},
                        {"e2", "\u00C9mile", true},
                        {"e1", "\u00E9mile", true},
                        {"12345678", "Beta", true},
                        {"abcdefg\u00E9xyz", "BETA", false},
                        {"solo", "Solo", true},
                    },
                    {}};
    EXPECT_EQ(rows(Target{}, &listing),
              (std::vector<PickerRow>{
                  {"", ""},
                  {"Beta \u00B7 12345678", "camera:12345678"},
                  {"BETA \u00B7 ABCDEFG\u00E9XYZ (not streaming)", "camera:abcdefg\u00E9xyz"},
                  {"Cam \u00B7 ABCDEFGH", "camera:abcdefghij"},
                  {"cam \u00B7 X1", "camera:x1"},
                  {"Solo", "camera:solo"},
                  {"Zoe (not streaming)", "camera:q"},
                  {"\u00E9mile \u00B7 E1", "camera:e1"},
                  {"\u00C9mile \u00B7 E2", "camera:e2"},
              }));
}

TEST(HubItems, DirectPhonesFollowInTheirOwnOrderUnlessListed) {
    Listing listing{{{"c1", "Cam", true}}, {}};
    // c1 is in the listing, so its direct entry is dropped. CAM and the listed Cam differ in case
    // alone, so both labels carry a short id.
    std::vector<direct::Phone> phones{{"p2", "Zed"}, {"c1", "Listed already"}, {"p1", "CAM"}};
    EXPECT_EQ(rows(Target{.camera = "p1"}, &listing, phones),
              (std::vector<PickerRow>{
                  {"Cam \u00B7 C1", "camera:c1"},
                  {"Zed (direct)", "camera:p2"},
                  {"CAM \u00B7 P1 (direct)", "camera:p1"},
              }));
    // Without a listing c1 is a direct phone again, and CAM has no namesake left, so no label
    // needs an id.
    EXPECT_EQ(rows(Target{}, nullptr, phones), (std::vector<PickerRow>{
                                                   {"", ""},
                                                   {"Zed (direct)", "camera:p2"},
                                                   {"Listed already (direct)", "camera:c1"},
                                                   {"CAM (direct)", "camera:p1"},
                                               }));
}

TEST(HubItems, AChoiceMissingFromTheRowsComesFirst) {
    Listing listing{{{"c1", "Cam", true}}, {}};
    struct Case {
        Target target;
        PickerRow first;
        std::size_t count; // rows in all, the listed camera last
    };
    // The first target has no day, so no role rows appear and the missing choice plus Cam make 2.
    // The second has all three fields, giving 1 + 3 + 1 = 5, and its unknown role gets the general
    // wording. In the last the role decides, even though camera c1 is listed.
    for (const Case& c : std::vector<Case>{
             {{.meet = "m", .platform = "p", .role = "main"},
              {"Main Camera (not on Orvanta now)", "role:main"},
              2},
             {{.meet = "m", .day = "d", .platform = "p", .role = "judge"},
              {"Chosen camera (not on Orvanta now)", "role:judge"},
              5},
             {{.camera = "gone"}, {"Chosen camera (not on Orvanta now)", "camera:gone"}, 2},
             {{.role = "roaming", .camera = "c1"},
              {"Roaming Camera (not on Orvanta now)", "role:roaming"},
              2},
         }) {
        auto found = rows(c.target, &listing);
        // Ends the test on a wrong count, since front and back need a row to read.
        ASSERT_EQ(found.size(), c.count) << c.first.value;
        EXPECT_EQ(found.front(), c.first);
        EXPECT_EQ(found.back(), (PickerRow{"Cam", "camera:c1"}));
    }
}

TEST(HubItems, RowsAreWordedWithTheHostsTexts) {
    const PickerTexts texts{
        .main_role = "Haupt",
        .replay_role = "Zeitlupe",
        .roaming_role = "Mobil",
        .chosen_camera = "Gew\u00E4hlt",
        .not_streaming = "[aus] %1",
        .direct = "%1 \u2013 direkt",
        .not_on_hub = "%1 fehlt",
    };
    // A camera named %1 shows that a name put into a text is not searched for the placeholder
    // again.
    Listing listing{{{"c1", "%1", false}},
                    {{"main", "c1", "%1", false}, {"replay", "c9", std::nullopt, true}}};
    std::vector<direct::Phone> phones{{"p1", "Tel"}};
    Target target = platform;
    target.role = "roaming";
    EXPECT_EQ(picker_rows(target, &listing, phones, texts),
              (std::vector<PickerRow>{
                  {"[aus] Haupt \u00B7 %1", "role:main"},
                  {"Zeitlupe", "role:replay"},
                  {"Mobil", "role:roaming"},
                  {"[aus] %1", "camera:c1"},
                  {"Tel \u2013 direkt", "camera:p1"},
              }));
    for (const auto& [chosen, first] : std::vector<std::pair<Target, PickerRow>>{
             {{.role = "replay"}, {"Zeitlupe fehlt", "role:replay"}},
             {{.camera = "gone"}, {"Gew\u00E4hlt fehlt", "camera:gone"}},
         }) {
        EXPECT_EQ(picker_rows(chosen, nullptr, {}, texts).front(), first);
    }
}

TEST(HubItems, NothingChosenAndNothingListedGivesNoRows) {
    Listing empty;
    EXPECT_TRUE(rows(Target{}, nullptr).empty());
    // Meet and day without a platform bring no role rows, and no blank row is added to an
    // otherwise empty list.
    EXPECT_TRUE(rows(Target{.meet = "m", .day = "d"}, &empty).empty());
}

TEST(HubLowerCase, CoversTheCommonScripts) {
    struct Case {
        std::string text;
        std::string lower;
    };
    // Lower-casing can lengthen a text: İ becomes i plus a combining dot. A sigma takes its final
    // form at a word's end only after another letter, so a lone one becomes σ. The byte 0xFF is
    // not valid UTF-8 and passes through unchanged; its literal is split so that B is not read as
    // part of the hex escape.
    for (const Case& c : std::vector<Case>{
             {"ABC xyz 09", "abc xyz 09"},
             {"\u00C0\u00C9\u00DE\u00D7\u00DF", "\u00E0\u00E9\u00FE\u00D7\u00DF"},
             {"\u0141\u00D3D\u0179 \u0178 \u0149\u0130",
              "\u0142\u00F3d\u017A \u00FF \u0149i\u0307"},
             {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
             {"\u03A3\u0391\u03A3 \u03A3\u039F \u03A3", "\u03C3\u03B1\u03C2 \u03C3\u03BF \u03C3"},
             {"\u0386\u0388\u038C\u038F", "\u03AC\u03AD\u03CC\u03CE"},
             {"\u041C\u041E\u0421\u041A\u0412\u0410 \u0401\u0416 \u0462\u04C1",
              "\u043C\u043E\u0441\u043A\u0432\u0430 \u0451\u0436 \u0463\u04C2"},
             {"\u0531\u0532 \u1E9E\u1EA0", "\u0561\u0562 \u00DF\u1EA1"},
             // Georgian (both capital alphabets), Cherokee and Deseret.
             {"\u10A0\u10C5 \u1C90\u1CBF \u13A0\u13F5 \U00010400\U00010427",
              "\u2D00\u2D25 \u10D0\u10FF \uAB70\u13FD \U00010428\U0001044F"},
             // Latin Extended-B, Glagolitic and full-width Latin.
             {"\u0181\u01C4\u01F1 \u2C00 \uFF21\uFF3A", "\u0253\u01C6\u01F3 \u2C30 \uFF41\uFF5A"},
             // The final sigma looks past a soft hyphen, and after any cased letter.
             {"\u0391\u03A3\u00AD\u0391 \u0391\u03A3\u00AD \u1C90\u03A3",
              "\u03B1\u03C3\u00AD\u03B1 \u03B1\u03C2\u00AD \u10D0\u03C2"},
             {"A\xFF"
              "B",
              "a\xFF"
              "b"},
         }) {
        EXPECT_EQ(lower_case(c.text), c.lower) << c.text;
    }
}

} // namespace
} // namespace obs_camera_plugin::hub
