// The module's names, property labels and picker rows come from its locale
// files: OBS runs in a test language whose file gives every text but one a
// different wording, and the module must show exactly those wordings, with
// English from en-US.ini for the one the file lacks.
#include "fake_listing_server.hpp"
#include "obs_fixture.hpp"
#include "temp_folder.hpp"

#include <fstream>
#include <map>
#include <set>

namespace obs_camera_plugin::testing {
namespace {

using namespace std::chrono_literals;
using Texts = std::map<std::string, std::string>;

// Builds a data folder from en-US.ini and a file generated for the test language, then starts
// libobs and loads the module with that folder as its data. The tests derive their expected texts
// from the same en-US.ini through shown(), row_text() and fill(), and compare them with the
// display names, property labels and picker rows that libobs reports. The tables below tie keys to
// the places where they show, and the last test holds those tables against the file's keys. The
// generated file must be complete before the module loads.
const char* test_language = "de-DE";
// The key the test language's file leaves out.
const char* untranslated = "Refresh";

// An OBS locale file: Key="text" lines.
Texts read_ini(const std::filesystem::path& path) {
    Texts texts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t equals = line.find('=');
        // Both quotes must be there: Key="" is the shortest line taken, at equals + 3 characters.
        // Without the size check, a line ending in a single quote would pass as its own closing
        // quote and the length below would wrap around.
        if (equals == std::string::npos || line.size() < equals + 3 || line[equals + 1] != '"' ||
            line.back() != '"') {
            continue;
        }
        // For A="xy", equals is 1 and the size 6, so the text is the 2 characters from position 3.
        // A repeated key keeps its last text.
        texts[line.substr(0, equals)] = line.substr(equals + 2, line.size() - equals - 3);
    }
    return texts;
}

// The test language's wording of an English text; "%1" stays a placeholder.
std::string translated(const std::string& english) {
    return "\u00AB" + english + "\u00BB";
}

const Texts& english() {
    // Read once, on first use. A file that can't be opened gives an empty map rather than an
    // error, which SetUp checks for.
    static const Texts texts = read_ini(BRANNOVALE_DATA_DIR "/locale/en-US.ini");
    return texts;
}

// What OBS shows for a key in the test language.
std::string shown(const std::string& key) {
    auto found = english().find(key);
    if (found == english().end()) {
        // A mistyped key becomes a text that names it, so the failed comparison says which key is
        // wrong.
        return "no such key: " + key;
    }
    return key == untranslated ? found->second : translated(found->second);
}

// Where each text of the file shows. The direct-phone row's format needs a
// phone on a cable; unit_hub_items_test checks it with the picker's rows.
const std::vector<std::pair<const char*, const char*>> names{
    {"brannovale_camera", "BrannovaleCamera"},
    {"brannovale_replay", "BrannovaleReplay"},
    {"brannovale_send", "SendToBrannovale"},
};
// The properties of one source type in the order its view lists them; the comparison is of whole
// lists, so an extra, missing or moved property fails too.
struct Labels {
    const char* id;
    std::vector<std::pair<std::string, std::string>> labels; // property, key
};
const std::vector<Labels> labels{
    {"brannovale_camera",
     {{"pick", "Camera"}, {"status", "Status"}, {"refresh", "Refresh"}, {"sound", "EnableSound"}}},
    {"brannovale_replay", {{"status", "Status"}}},
    {"brannovale_send", {{"status", "Status"}}},
};
const std::set<std::string> row_keys{"Role.Main",    "Role.Replay",  "Role.Roaming",
                                     "ChosenCamera", "Row.NotOnHub", "Row.NotStreaming",
                                     "Row.Direct"};

std::string row_text(const std::string& key) {
    // Keeps row_keys complete: a row text taken from a key outside the set fails here, though the
    // text is still returned.
    EXPECT_TRUE(row_keys.contains(key)) << key;
    return shown(key);
}

std::string fill(const std::string& format_key, const std::string& label) {
    std::string format = row_text(format_key);
    std::size_t at = format.find("%1");
    // Only the first "%1" is replaced. The format «%1 off» with the label Right gives «Right off»;
    // a format that lost its placeholder gives a text saying so.
    return at == std::string::npos ? "no %1 in " + format : format.replace(at, 2, label);
}

// Owns both temporary folders as members, so they are still there when TearDown shuts libobs down.
class LocaleEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_TRUE(data_.made());
        ASSERT_TRUE(config_.made());
        ASSERT_FALSE(english().empty());
        std::filesystem::create_directories(data_.path() / "locale");
        std::filesystem::copy_file(BRANNOVALE_DATA_DIR "/locale/en-US.ini",
                                   data_.path() / "locale/en-US.ini");
        std::ofstream file(data_.path() / "locale" / (std::string(test_language) + ".ini"));
        for (const auto& [key, text] : english()) {
            if (key != untranslated) {
                file << key << "=\"" << translated(text) << "\"\n";
            }
        }
        // The stream is still in scope when the module loads, so without this close part of the
        // text could still sit in its buffer.
        file.close();

        obs_harness::capture_log();
        obs_harness::Options options;
        options.config_root = config_.path();
        options.locale = test_language;
        auto failed = obs_harness::Obs::start(options);
        ASSERT_FALSE(failed.has_value()) << *failed;
        failed = obs_harness::Obs::load_module(BRANNOVALE_MODULE_PATH, data_.path());
        ASSERT_FALSE(failed.has_value()) << *failed;
    }

    void TearDown() override { obs_harness::Obs::shutdown(); }

  private:
    TempFolder data_{"brannovale-locale"};
    TempFolder config_{"brannovale-obs"};
};

TEST(Locale, SourceAndFilterNames) {
    for (const auto& [id, key] : names) {
        EXPECT_EQ(obs_source_get_display_name(id), shown(key)) << id;
    }
}

TEST(Locale, PropertyLabelsWithEnglishForAKeyTheLanguageLacks) {
    for (const Labels& c : labels) {
        obs_properties_t* props = obs_get_source_properties(c.id);
        ASSERT_NE(props, nullptr) << c.id;
        std::vector<std::pair<std::string, std::string>> found, expected;
        for (const auto& property : obs_harness::describe(props)) {
            found.emplace_back(property.name, property.description);
        }
        for (const auto& [name, key] : c.labels) {
            expected.emplace_back(name, shown(key));
        }
        // The names and labels were copied into `found`, so the properties can go before the
        // comparison.
        obs_properties_destroy(props);
        EXPECT_EQ(found, expected) << c.id;
    }
}

using Changes = std::vector<std::pair<const char*, std::string>>;
using Rows = std::vector<std::pair<std::string, std::string>>;

// Opens the properties view again and again until its rows differ from the first view's. If they
// haven't changed after five seconds, the last rows read are returned and the caller's comparison
// judges them.
Rows picker_rows(const Changes& settings) {
    OBSDataAutoRelease data = obs_data_create();
    for (const auto& [key, value] : settings) {
        obs_data_set_string(data, key, value.c_str());
    }
    OBSSourceAutoRelease source = obs_source_create("brannovale_camera", "rows", data, nullptr);
    auto read = [&] {
        obs_properties_t* props = obs_source_properties(source);
        Rows rows;
        for (const auto& property : obs_harness::describe(props)) {
            if (property.name == "pick") {
                rows = property.list_items;
            }
        }
        obs_properties_destroy(props);
        return rows;
    };
    // The hub's listing is fetched behind the first view and shown by a
    // later one.
    const Rows first = read();
    Rows rows = first;
    wait_until(std::chrono::seconds(5), [&] {
        rows = read();
        return rows != first;
    });
    return rows;
}

// The chosen camera "gone" is not in the listing, so it gets a row of its own at the top. For a
// role whose camera isn't live, role and camera name are joined first and the format then wraps
// the whole; roaming, absent from the listing, shows its bare name.
TEST(Locale, PickerRows) {
    FakeListingServer hub(FakeListingServer::listing(R"({
      "cameras": [
        {"id": "c1", "name": "Left", "live": true},
        {"id": "c2", "name": "Right", "live": false}
      ],
      "roles": [
        {"role": "main", "cameraId": "c1", "name": "Left", "live": true},
        {"role": "replay", "cameraId": "c2", "name": "Right", "live": false}
      ]
    })"));
    const std::string dot = " \u00B7 ";
    EXPECT_EQ(
        picker_rows({{"hub", hub.hub()},
                     {"meet", "m"},
                     {"day", "d"},
                     {"platform", "p"},
                     {"camera", "gone"}}),
        (Rows{
            {fill("Row.NotOnHub", row_text("ChosenCamera")), "camera:gone"},
            {row_text("Role.Main") + dot + "Left", "role:main"},
            {fill("Row.NotStreaming", row_text("Role.Replay") + dot + "Right"), "role:replay"},
            {row_text("Role.Roaming"), "role:roaming"},
            {"Left", "camera:c1"},
            {fill("Row.NotStreaming", "Right"), "camera:c2"},
        }));
    // With no day set and a role picked, the role heads the list as not on the hub, although the
    // fake listing has a main role.
    EXPECT_EQ(picker_rows({{"hub", hub.hub()}, {"meet", "m"}, {"platform", "p"}, {"role", "main"}})
                  .front(),
              (std::pair<std::string, std::string>{fill("Row.NotOnHub", shown("Role.Main")),
                                                   "role:main"}));
}

// A text added to the file is added to the tables above.
TEST(Locale, TheChecksCoverEveryKeyOfTheFile) {
    std::set<std::string> in_file, checked = row_keys;
    for (const auto& [key, text] : english()) {
        in_file.insert(key);
    }
    for (const auto& [id, key] : names) {
        checked.insert(key);
    }
    for (const Labels& type : labels) {
        for (const auto& [name, key] : type.labels) {
            checked.insert(key);
        }
    }
    // Equality works both ways: a key in the file that no table names fails, and so does a table
    // key the file no longer has.
    EXPECT_EQ(in_file, checked);
}

} // namespace
} // namespace obs_camera_plugin::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new obs_camera_plugin::testing::LocaleEnvironment);
    // SetUp runs in here, ahead of the first test; GoogleTest owns the environment and deletes it.
    return RUN_ALL_TESTS();
}
