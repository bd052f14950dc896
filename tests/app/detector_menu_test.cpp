// The "Detector" menu: the engine chosen from the keyboard as a user would,
// the neural network's boxes against velmar-find's, and a window that keeps
// answering, and quits at once, while a large photo is searched.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <omp.h>
#include <unistd.h>

#include <dlib/data_io.h>
#include <dlib/image_io.h>
#include <dlib/image_transforms.h>

#include "app/win.h"
#include "detection/detector.h"
#include "neural/yunet_net.h"
#include "gui_support.h"
#include "tests/support/boxes_by_file.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_hog_faces.h"

using velmar::search_engine;
using velmar::win;

namespace {

namespace fs = std::filesystem;
using gui_test::wait_for;
using clock_type = std::chrono::steady_clock;

const std::string title = std::string("Velmar Face finder v ") + VELMAR_VERSION_TEXT;
const std::string find_program = std::string(VELMAR_BINARY_DIR) + "/app/find/velmar-find";

std::string sample(const std::string& name)
{
    return std::string(VELMAR_SAMPLES_DIR) + "/" + name;
}

// CFP's profile photos, in the shared data beside the checkout.
const fs::path cfp_profiles = fs::path(VELMAR_SHARED_DATA_DIR) / "cfp_turned/images/profile";

// Photos that hold turned faces: CFP's profile photos where the shared data
// is there, else dlib's samples (whose faces are mostly frontal).
std::vector<std::string> turned_face_photos(std::size_t count)
{
    std::vector<std::string> photos;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(cfp_profiles, ignored))
        photos.push_back(entry.path().string());
    std::sort(photos.begin(), photos.end());
    if (photos.empty())
        for (const char* name : {"2008_002470.jpg", "2008_001009.jpg", "2008_002079.jpg",
                                 "2008_004176.jpg", "2009_004587.jpg"})
            photos.push_back(sample(name));
    // Every 37th, so that many people and both directions come in.
    std::vector<std::string> chosen;
    for (std::size_t i = 0; i < photos.size() && chosen.size() < count; i += photos.size() > 37 * count ? 37 : 1)
        chosen.push_back(photos[i]);
    return chosen;
}

// A 12-megapixel photo (4000 x 3000) made of dlib's sample photos, each in
// one tile of a 4 x 4 grid.
void make_large_photo(const std::string& path)
{
    const std::vector<std::string> names = {"2007_007763.jpg", "2008_001009.jpg", "2008_001322.jpg",
                                            "2008_002079.jpg", "2008_002470.jpg", "2008_002506.jpg",
                                            "2008_004176.jpg", "2008_007676.jpg"};
    dlib::array2d<dlib::rgb_pixel> large(3000, 4000);
    for (long tile = 0; tile < 16; ++tile) {
        dlib::array2d<dlib::rgb_pixel> photo, scaled(750, 1000);
        dlib::load_image(photo, sample(names[static_cast<std::size_t>(tile) % names.size()]));
        dlib::resize_image(photo, scaled);
        const long top = (tile / 4) * 750, left = (tile % 4) * 1000;
        for (long r = 0; r < 750; ++r)
            for (long c = 0; c < 1000; ++c)
                large[top + r][left + c] = scaled[r][c];
    }
    dlib::save_jpeg(large, path, 90);
}

class DetectorMenuTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(chdir(VELMAR_MODELS_DIR), 0); }

    static std::string show(win& w) { return gui_test::show_window(w, title); }

    static std::string visible_windows()
    {
        return gui_test::run("xdotool search --onlyvisible --maxdepth 1 --name ''");
    }

    // Alt+D, then the item's key, with real key presses over the window.
    static void choose_from_keyboard(const std::string& id, char key)
    {
        gui_test::run("xdotool mousemove --window " + id + " 400 300");
        const std::string before = visible_windows();
        gui_test::run("xdotool key alt+d");
        ASSERT_TRUE(wait_for([&] { return visible_windows() != before; }, 10)) << "no menu opened";
        gui_test::run(std::string("xdotool key ") + key);
        ASSERT_TRUE(wait_for([&] { return visible_windows() == before; }, 10)) << "the menu stayed open";
    }

    // Two resizes during a search: each laid out within half a second, the
    // search still running.
    static void resizes_are_laid_out_at_once(const win& w, const std::string& id)
    {
        for (const auto& [width, height] : {std::pair<int, int>{900, 650}, {700, 500}}) {
            const auto asked = clock_type::now();
            gui_test::run("xdotool windowsize " + id + " " + std::to_string(width) + " " + std::to_string(height));
            ASSERT_TRUE(wait_for([&] { return w.image_view().width() == static_cast<long>(width); }, 5));
            EXPECT_LT(std::chrono::duration<double>(clock_type::now() - asked).count(), 0.5);
            EXPECT_TRUE(w.searching());
        }
    }

    // velmar-find's boxes for `photos` with `options`, in one run writing `file`.
    static std::map<std::string, std::vector<dlib::rectangle>> find_boxes(const std::string& options,
                                                                          const std::vector<std::string>& photos,
                                                                          const std::string& file)
    {
        std::string command = find_program + " -q " + options + " --models " VELMAR_MODELS_DIR " -o " + file;
        for (const auto& photo : photos)
            command += " '" + photo + "'";
        gui_test::run(command);
        return boxes_by_file(file);
    }

    static std::vector<dlib::rectangle> saved_boxes(win& w, const std::string& file)
    {
        w.save_xml_file(file);
        const auto boxes = boxes_by_file(file);
        return boxes.empty() ? std::vector<dlib::rectangle>{} : boxes.begin()->second;
    }
};

TEST_F(DetectorMenuTest, KeyboardChoiceGivesVelmarFindsBoxesAndTodaysHogBoxes)
{
    const std::vector<std::string> photos = turned_face_photos(20);
    temp_dir dir;
    const auto expected = find_boxes("--neural --small", photos, dir.file("find.xml"));
    ASSERT_EQ(expected.size(), photos.size());

    win w;
    const std::string id = show(w);
    EXPECT_EQ(w.engine_label().text(), "Detector: HOG detectors");
    std::size_t turned_found = 0, hog_turned_found = 0;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        SCOPED_TRACE(photos[i]);
        w.set_filename(photos[i]);
        const std::vector<dlib::rectangle> hog = w.current_faces();
        EXPECT_EQ(hog, window_hog_faces(photos[i], true, false));
        choose_from_keyboard(id, 'n');
        ASSERT_TRUE(wait_for([&] { return w.current_engine() == search_engine::neural && !w.searching(); }));
        EXPECT_EQ(w.engine_label().text(), "Detector: Neural network");
        const auto neural = saved_boxes(w, dir.file("neural" + std::to_string(i) + ".xml"));
        EXPECT_EQ(neural, expected.at(photos[i]));
        EXPECT_EQ(w.count_text(), "Faces found: " + std::to_string(neural.size()));
        turned_found += neural.empty() ? 0 : 1;

        choose_from_keyboard(id, 'h');
        ASSERT_TRUE(wait_for([&] { return w.current_engine() == search_engine::hog && !w.searching(); }));
        EXPECT_EQ(saved_boxes(w, dir.file("hog" + std::to_string(i) + ".xml")), hog);
        hog_turned_found += hog.empty() ? 0 : 1;
    }
    // The net is there for the turned faces the bank misses; without CFP's
    // profile photos there are none to compare on (dlib's samples are
    // frontal, and both engines find a face in each).
    if (fs::is_directory(cfp_profiles)) {
        EXPECT_GT(turned_found, hog_turned_found);
    }
}

TEST_F(DetectorMenuTest, MissingOrDamagedNetKeepsTheHogDetectors)
{
    temp_dir dir;
    for (const auto& entry : fs::directory_iterator(VELMAR_MODELS_DIR))
        if (entry.path().extension() == ".dat" && entry.path().filename() != velmar::neural_model_file)
            fs::copy_file(entry.path(), dir.file(entry.path().filename().string()));
    ASSERT_EQ(chdir(dir.path().c_str()), 0);

    win w;
    show(w);
    w.set_filename(sample("2008_002470.jpg"));
    const auto faces = w.current_faces();
    const std::string at_start = visible_windows();
    const std::size_t boxes_before = static_cast<std::size_t>(std::count(at_start.begin(), at_start.end(), '\n'));
    const std::vector<std::string> nets = {"", "damaged"};
    for (std::size_t i = 0; i < nets.size(); ++i) {
        if (!nets[i].empty()) {
            // The real model cut short.
            std::ifstream in(std::string(VELMAR_MODELS_DIR) + "/" + velmar::neural_model_file, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::ofstream(dir.file(velmar::neural_model_file), std::ios::binary)
                << bytes.substr(0, bytes.size() / 2);
        }
        gui_test::fd_capture err(2);
        w.choose_engine(search_engine::neural);
        const std::string said = err.text();
        EXPECT_NE(said.find("The neural network cannot be used"), std::string::npos) << said;
        EXPECT_NE(said.find(velmar::neural_model_file), std::string::npos) << said;
        EXPECT_EQ(w.current_engine(), search_engine::hog);
        EXPECT_EQ(w.engine_label().text(), "Detector: HOG detectors");
        EXPECT_EQ(w.current_faces(), faces);
        // The message box is a window of its own.
        EXPECT_TRUE(wait_for([&] {
            const std::string now = visible_windows();
            return static_cast<std::size_t>(std::count(now.begin(), now.end(), '\n')) >= boxes_before + i + 1;
        }, 10));
    }
}

TEST_F(DetectorMenuTest, YunetFromTheKeyboardSavesVelmarFindsBoxes)
{
    if (!fs::exists(velmar::yunet_model_file))
        GTEST_SKIP() << "no " << velmar::yunet_model_file << " in " VELMAR_MODELS_DIR;
    const std::vector<std::string> photos = turned_face_photos(20);
    temp_dir dir;
    const auto expected = find_boxes("--engine yunet --small", photos, dir.file("find.xml"));
    ASSERT_EQ(expected.size(), photos.size());

    win w;
    const std::string id = show(w);
    w.set_filename(photos[0]);
    choose_from_keyboard(id, 'y');
    ASSERT_TRUE(wait_for([&] { return w.current_engine() == search_engine::yunet && !w.searching(); }));
    EXPECT_EQ(w.engine_label().text(), "Detector: YuNet");
    std::size_t found = 0;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        SCOPED_TRACE(photos[i]);
        if (i > 0) {
            w.set_filename(photos[i]);
            ASSERT_TRUE(wait_for([&] { return !w.searching(); }));
        }
        const auto boxes = saved_boxes(w, dir.file("yunet" + std::to_string(i) + ".xml"));
        EXPECT_EQ(boxes, expected.at(photos[i]));
        EXPECT_EQ(w.count_text(), "Faces found: " + std::to_string(boxes.size()));
        found += boxes.size();
    }
    EXPECT_GT(found, 0u);

    // Without the model file the engine in use stays.
    const std::string elsewhere = dir.file("models");
    fs::create_directory(elsewhere);
    ASSERT_EQ(chdir(elsewhere.c_str()), 0);
    choose_from_keyboard(id, 'h');
    ASSERT_TRUE(wait_for([&] { return w.current_engine() == search_engine::hog && !w.searching(); }));
    gui_test::fd_capture err(2);
    w.choose_engine(search_engine::yunet);
    const std::string said = err.text();
    EXPECT_NE(said.find("YuNet cannot be used"), std::string::npos) << said;
    EXPECT_NE(said.find(velmar::yunet_model_file), std::string::npos) << said;
    EXPECT_EQ(w.current_engine(), search_engine::hog);
}

// The red pixels on the screen, from a screenshot of the whole screen.
std::size_t red_pixels_on_screen(const std::string& file)
{
    gui_test::run("import -window root " + file);
    dlib::array2d<dlib::rgb_pixel> screen;
    dlib::load_image(screen, file);
    std::size_t red = 0;
    for (long r = 0; r < screen.nr(); ++r)
        for (long c = 0; c < screen.nc(); ++c)
            red += screen[r][c] == dlib::rgb_pixel(255, 0, 0);
    return red;
}

// Each search's last update reaches the screen by itself: its boxes are
// drawn with no input event, also when the screen is read between searches.
TEST_F(DetectorMenuTest, EverySearchsFacesAreDrawnWithoutAnInputEvent)
{
    temp_dir dir;
    win w;
    const std::string id = show(w);
    // A photo of 1280 x 853 with small faces on, as a user opens one.
    {
        dlib::array2d<dlib::rgb_pixel> photo, scaled(853, 1280);
        dlib::load_image(photo, sample("2008_002470.jpg"));
        dlib::resize_image(photo, scaled);
        dlib::save_jpeg(scaled, dir.file("photo.jpg"), 90);
    }
    w.set_filename(dir.file("photo.jpg"));
    ASSERT_FALSE(w.current_faces().empty());
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Alt+D, a screenshot of the screen while the menu is open, then N;
        // and back to the HOG detectors.
        gui_test::run("xdotool mousemove --window " + id + " 400 300");
        const std::string before = visible_windows();
        gui_test::run("xdotool key alt+d");
        ASSERT_TRUE(wait_for([&] { return visible_windows() != before; }, 10)) << "no menu opened";
        red_pixels_on_screen(dir.file("menu.png"));
        gui_test::run("xdotool key n");
        ASSERT_TRUE(wait_for([&] { return w.current_engine() == search_engine::neural && !w.searching(); }, 60));
        ASSERT_FALSE(w.current_faces().empty());
        EXPECT_TRUE(wait_for([&] { return red_pixels_on_screen(dir.file("after.png")) > 40; }, 5))
            << "the faces found are not drawn";
        choose_from_keyboard(id, 'h');
        ASSERT_TRUE(wait_for([&] { return w.current_engine() == search_engine::hog; }, 10));
    }
}

// The resident memory of this process, in KiB.
long resident_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// Writes the photo of make_large_photo enlarged to 24 megapixels (5657 x
// 4243) at `path`, through a file in `dir`.
void make_very_large_photo(const std::string& path, const temp_dir& dir)
{
    make_large_photo(dir.file("twelve.jpg"));
    dlib::array2d<dlib::rgb_pixel> twelve, scaled(4243, 5657);
    dlib::load_image(twelve, dir.file("twelve.jpg"));
    dlib::resize_image(twelve, scaled);
    dlib::save_jpeg(scaled, path, 85);
}

// A HOG search of a 24-megapixel photo, started from the menu, runs off the
// event thread: the window relayouts a resize at once, and of 30 engine
// switches and check-box clicks made meanwhile only the last search runs,
// the memory back near its size before them.
TEST_F(DetectorMenuTest, LargeHogSearchKeepsTheWindowAnsweringAndQueuedActionsSupersedeOneAnother)
{
    temp_dir dir;
    const std::string large = dir.file("large.jpg");
    make_very_large_photo(large, dir);
    auto w = std::make_unique<win>();
    const std::string id = show(*w);
    w->set_filename(large);  // on this thread: the HOG detectors
    ASSERT_FALSE(w->searching());
    const auto hog_faces = w->current_faces();
    ASSERT_FALSE(hog_faces.empty());
    const long idle = resident_kib();

    // Back to the HOG detectors from the menu: a search of its own, which a
    // cancelled neural search's end lets start.
    w->choose_engine(search_engine::neural);
    choose_from_keyboard(id, 'h');
    ASSERT_TRUE(wait_for([&] { return w->current_engine() == search_engine::hog; }, 10));
    ASSERT_TRUE(w->searching());
    resizes_are_laid_out_at_once(*w, id);

    // 30 actions while it runs: the engine back and forth, the small faces
    // off and on.
    const dlib::check_box& box = w->small_faces_box();
    for (int k = 0; k < 30; ++k) {
        if (k % 3 == 2) {
            choose_from_keyboard(id, k % 2 == 0 ? 'n' : 'h');
        } else {
            const bool before = box.is_checked();
            gui_test::click(id, box.left() + 5, (box.top() + box.bottom()) / 2);
            ASSERT_TRUE(wait_for([&] { return box.is_checked() != before; }, 10));
        }
    }
    if (w->current_engine() != search_engine::hog)
        choose_from_keyboard(id, 'h');
    if (!box.is_checked()) {
        gui_test::click(id, box.left() + 5, (box.top() + box.bottom()) / 2);
        ASSERT_TRUE(wait_for([&] { return box.is_checked(); }, 10));
    }
    ASSERT_TRUE(wait_for([&] { return !w->searching(); }, 120));
    EXPECT_EQ(w->current_engine(), search_engine::hog);
    EXPECT_EQ(w->current_faces(), hog_faces);
    EXPECT_EQ(w->count_text(), "Faces found: " + std::to_string(hog_faces.size()));
    const long after = resident_kib();
    EXPECT_LE(after, idle * 12 / 10) << "idle " << idle << " KiB, after the actions " << after << " KiB";

    // Quit during a HOG search ends the window within two seconds.
    choose_from_keyboard(id, 'n');
    choose_from_keyboard(id, 'h');
    ASSERT_TRUE(w->searching());
    const auto asked = clock_type::now();
    w.reset();
    EXPECT_LT(std::chrono::duration<double>(clock_type::now() - asked).count(), 2.0);
}

// A YuNet search of a 24-megapixel photo for very small faces runs off the
// event thread, its label first; Quit during it ends the window within two
// seconds.
TEST_F(DetectorMenuTest, QuitDuringALargeYunetSearchEndsTheWindowWithinTwoSeconds)
{
    if (!fs::exists(velmar::yunet_model_file))
        GTEST_SKIP() << "no " << velmar::yunet_model_file << " in " VELMAR_MODELS_DIR;
    temp_dir dir;
    const std::string large = dir.file("large.jpg");
    make_very_large_photo(large, dir);
    auto w = std::make_unique<win>();
    const std::string id = show(*w);
    w->choose_engine(search_engine::yunet);
    ASSERT_EQ(w->current_engine(), search_engine::yunet);
    const dlib::check_box& very_small = w->very_small_faces_box();
    gui_test::click(id, very_small.left() + 5, (very_small.top() + very_small.bottom()) / 2);
    ASSERT_TRUE(wait_for([&] { return very_small.is_checked() && !w->searching(); }, 10));
    w->set_filename(large);
    ASSERT_TRUE(w->searching());
    EXPECT_EQ(w->count_text().rfind("Searching for faces", 0), 0u) << w->count_text();
    const auto asked = clock_type::now();
    w.reset();
    EXPECT_LT(std::chrono::duration<double>(clock_type::now() - asked).count(), 2.0);
}

// A 12-megapixel photo searched by the net with small faces: the label
// counts up, the window relayouts at once, a new photo or option cancels
// the search, and Quit closes the window within two seconds.
TEST_F(DetectorMenuTest, LargeNeuralSearchKeepsTheWindowAnswering)
{
    temp_dir dir;
    const std::string large = dir.file("large.jpg");
    make_large_photo(large);
    const std::string small_photo = sample("2008_002470.jpg");

    // The window's team as on a machine of two processors, so that the net's
    // search of the large photo lasts through the checks below however many
    // processors this one has.
    const int processors = omp_get_max_threads();
    omp_set_num_threads(std::min(processors, 2));
    auto w = std::make_unique<win>();
    omp_set_num_threads(processors);
    const std::string id = show(*w);
    w->choose_engine(search_engine::neural);
    ASSERT_EQ(w->current_engine(), search_engine::neural);
    w->set_filename(small_photo);
    ASSERT_TRUE(wait_for([&] { return !w->searching(); }));
    const auto small_faces = w->current_faces();
    ASSERT_FALSE(small_faces.empty());

    // A new photo in the middle of a search: the first search's faces never
    // arrive.
    w->set_filename(large);
    ASSERT_TRUE(w->searching());
    EXPECT_EQ(w->count_text().rfind("Searching for faces: ", 0), 0u) << w->count_text();
    EXPECT_TRUE(w->current_faces().empty());
    w->set_filename(small_photo);
    ASSERT_TRUE(wait_for([&] { return !w->searching(); }));
    EXPECT_EQ(w->current_faces(), small_faces);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(w->current_faces(), small_faces);
    EXPECT_EQ(w->count_text(), "Faces found: " + std::to_string(small_faces.size()));

    w->set_filename(large);
    ASSERT_TRUE(w->searching());
    // Save XML while it searches saves nothing, and says why.
    {
        gui_test::fd_capture err(2);
        w->save_xml_file(dir.file("during.xml"));
        EXPECT_NE(err.text().find("are still being searched for"), std::string::npos) << err.text();
        EXPECT_FALSE(fs::exists(dir.file("during.xml")));
        // Its message box is put out of the way of the clicks below.
        const std::string box = gui_test::find_window(win::save_message_title, 10);
        EXPECT_FALSE(box.empty()) << "no message box";
        if (!box.empty())
            gui_test::run("xdotool windowunmap --sync " + box);
    }
    // The label shows the share done as it grows.
    ASSERT_TRUE(wait_for([&] {
        const std::string text = w->count_text();
        return text != "Searching for faces: 0%" && text.rfind("Searching for faces: ", 0) == 0;
    }, 60)) << w->count_text();

    // Resizes are laid out at once.
    resizes_are_laid_out_at_once(*w, id);

    // Quit from the menu: the window closes and is gone within two seconds.
    gui_test::run("xdotool mousemove --window " + id + " 20 8");
    const std::string before = visible_windows();
    const auto asked = clock_type::now();
    gui_test::click(id, 20, 8);  // "File"
    ASSERT_TRUE(wait_for([&] { return visible_windows() != before; }, 10));
    gui_test::run("xdotool key q");
    ASSERT_TRUE(wait_for([&] { return w->is_closed(); }, 5));
    w.reset();
    EXPECT_LT(std::chrono::duration<double>(clock_type::now() - asked).count(), 2.0);
}

}  // namespace

// The window's manual page names every item of the menu bar with the key
// the program gives it, the check boxes, and the one option the program takes.
TEST(WindowManualPage, NamesEveryMenuItemWithItsKeysTheCheckBoxesAndTheOption)
{
    const std::string page = read_file(VELMAR_BINARY_DIR "/packaging/velmar.1");
    ASSERT_FALSE(page.empty());
    // As the page sets them: "\fBFile \[u2192] Load\fR (Alt+F L".
    const auto groff = [](const std::string& text) {
        std::string out;
        for (const char c : text)
            out += c == '-' ? std::string("\\-") : std::string(1, c);
        return out;
    };
    const std::vector<win::menu_entry> entries = win::menu_entries();
    ASSERT_FALSE(entries.empty());
    for (const win::menu_entry& entry : entries) {
        const std::string named = "\\fB" + groff(entry.menu) + " \\[u2192] " + groff(entry.item) + "\\fR (Alt+" +
                                  std::string(1, entry.menu_key) + " " + std::string(1, entry.key);
        EXPECT_NE(page.find(named), std::string::npos) << named;
    }
    for (const char* box : {win::small_faces_name, win::very_small_faces_name})
        EXPECT_NE(page.find("\\fB" + groff(box) + "\\fR"), std::string::npos) << box;
    EXPECT_NE(page.find(".SH OPTIONS\n.TP\n\\fB\\-\\-version\\fR"), std::string::npos);
}
