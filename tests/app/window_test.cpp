// The main window in this process, on the X display: layout, image loading,
// the two options, failures and the XML export; and the real program's exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <dlib/data_io.h>
#include <dlib/image_io.h>

#include "app/win.h"
#include "detection/detector.h"
#include "gui_support.h"
#include "imageio/load_image.h"
#include "tests/support/png_bomb.h"
#include "tests/support/raw_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_hog_faces.h"

using velmar::Detector;
using velmar::win;

namespace {

namespace fs = std::filesystem;
using gui_test::click;
using gui_test::fd_capture;
using gui_test::wait_for;

const std::string title = std::string("Velmar Face finder v ") + VELMAR_VERSION_TEXT;
const std::string velmar_program = std::string(VELMAR_BINARY_DIR) + "/app/velmar";

std::string sample(const std::string& name)
{
    return std::string(VELMAR_SAMPLES_DIR) + "/" + name;
}

// The photo most tests load (500 by 332, several faces) and a second one of
// another size.
const std::string photo = sample("2008_002470.jpg");
const std::string other_photo = sample("2008_001009.jpg");

// Everything the window shows or holds about its image.
struct window_state {
    std::string filename;
    std::vector<dlib::rectangle> faces;
    std::string count;
    std::size_t overlays;
    std::vector<std::size_t> sets;
    dlib::rectangle image;

    bool operator==(const window_state& o) const
    {
        return filename == o.filename && faces == o.faces && count == o.count &&
               overlays == o.overlays && sets == o.sets && image == o.image;
    }
};

window_state state_of(const win& w)
{
    return {w.current_filename(), w.current_faces(), w.count_text(), w.overlay_count(),
            w.detector_set_sizes(), w.image_view().get_image_display_rect()};
}

// The count shown, the boxes drawn and the list of faces agree.
void expect_consistent(const win& w)
{
    const auto faces = w.current_faces();
    EXPECT_EQ(w.count_text(), "Faces found: " + std::to_string(faces.size()));
    EXPECT_EQ(w.overlay_count(), faces.size());
}

// The faces a Detector of our own, built as the window builds it, finds in
// `path` with the given options.
std::vector<dlib::rectangle> detector_faces(const std::string& path, bool small, bool very_small)
{
    return window_hog_faces(path, small, very_small);
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(chdir(VELMAR_MODELS_DIR), 0); }

    // Shows w and returns its X window id.
    static std::string show(win& w) { return gui_test::show_window(w, title); }

    // Clicks a check box with a real mouse click and waits for its handler to
    // finish (reading the box's state takes the window's mutex, which the
    // handler holds from before the toggle until it returns).
    // Clicks the box and waits for the search it starts, if any, to end
    // (it runs off the event thread).
    static void click_box(const win& w, const std::string& id, const dlib::check_box& box)
    {
        const bool before = box.is_checked();
        click(id, box.left() + 5, (box.top() + box.bottom()) / 2);
        ASSERT_TRUE(wait_for([&] { return box.is_checked() != before; }));
        ASSERT_TRUE(wait_for([&] { return !w.searching(); }, 60));
    }
};

TEST_F(WindowTest, StartsAsConfigured)
{
    win w;
    unsigned long width = 0, height = 0;
    w.get_size(width, height);
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(height, 600u);

    EXPECT_EQ(w.menu().number_of_menus(), 2u);
    EXPECT_EQ(w.menu().menu_name(0), "File");
    EXPECT_EQ(w.menu().menu(0).size(), 3u);
    EXPECT_EQ(w.menu().menu_name(1), "Detector");
    EXPECT_EQ(w.menu().menu(1).size(), 3u);  // HOG detectors, Neural network, YuNet
    EXPECT_EQ(w.current_engine(), velmar::search_engine::hog);
    EXPECT_EQ(w.engine_label().text(), "Detector: HOG detectors");

    EXPECT_EQ(w.small_faces_box().name(), "Find small faces");
    EXPECT_TRUE(w.small_faces_box().is_checked());
    EXPECT_EQ(w.very_small_faces_box().name(), "Find very small faces");
    EXPECT_FALSE(w.very_small_faces_box().is_checked());
    EXPECT_EQ(w.count_text(), "Faces found: ");
    EXPECT_FALSE(w.image_view().overlay_editing_is_enabled());

    // The display starts 2 pixels under the small-faces box as its caption
    // alone sizes it, a box placed 2 pixels under the menu bar.
    struct scratch_window : dlib::drawable_window {
        ~scratch_window() override { close_window(); }
    } scratch;
    dlib::check_box probe(scratch);
    probe.set_pos(5, w.menu().bottom() + 2);
    probe.set_name("Find small faces");
    EXPECT_EQ(w.image_view().left(), 0);
    EXPECT_EQ(w.image_view().top(), probe.bottom() + 2);
    EXPECT_EQ(w.faces_label().top(), 600 - 15);

    EXPECT_TRUE(w.current_filename().empty());
    EXPECT_TRUE(w.current_faces().empty());
    EXPECT_EQ(w.overlay_count(), 0u);
    EXPECT_EQ(w.detector_set_sizes(), (std::vector<std::size_t>{0, 0, 0}));

    show(w);  // finds the window by its exact title
}

TEST_F(WindowTest, RelayoutFollowsEveryResize)
{
    win w;
    const std::string id = show(w);
    const long display_top = w.image_view().top();
    const std::vector<std::pair<long, long>> sizes = {{640, 480}, {1100, 900}, {801, 601}, {300, 30}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        w.set_size(width, height);
        // The relayout runs whole under the window's mutex, which reading
        // the menu bar's width takes: once the bar has the new width, the
        // whole relayout is done.
        // set_size flushes from this thread, and Xlib's flush also reads
        // whatever events have arrived into its queue; when it catches the
        // resize notice that way, dlib's event thread, asleep in poll() on
        // the empty socket, handles it only at the next event. A user always
        // makes one; the test moves the pointer over the window every second.
        int polls = 0;
        const bool settled = wait_for([&] {
            if (w.menu().width() == width)
                return true;
            if (++polls % 50 == 0)
                gui_test::run("xdotool mousemove --window " + id + " " + std::to_string(1 + polls / 50 % 2) + " 1");
            return false;
        });
        unsigned long got_w = 0, got_h = 0;
        w.get_size(got_w, got_h);
        ASSERT_TRUE(settled) << "window " << got_w << "x" << got_h << ", menu bar "
                             << w.menu().width() << ", display " << w.image_view().width();
        EXPECT_EQ(w.image_view().left(), 0);
        EXPECT_EQ(w.image_view().top(), display_top);
        const long display_height = std::max(0L, height - display_top - 15);
        EXPECT_EQ(w.image_view().height(), display_height);
        if (display_height > 0) {
            EXPECT_EQ(w.image_view().width(), width);
            EXPECT_EQ(w.faces_label().top(), height - 15);
        }
        EXPECT_EQ(w.faces_label().left(), 5);
        EXPECT_EQ(w.small_faces_box().left(), 5);
        EXPECT_EQ(w.small_faces_box().top(), w.menu().bottom() + 2);
        EXPECT_EQ(w.very_small_faces_box().left(), w.small_faces_box().right() + 10);
        EXPECT_EQ(w.very_small_faces_box().top(), w.menu().bottom() + 2);
    }
}

TEST_F(WindowTest, ClickOnFileOpensTheMenu)
{
    win w;
    const std::string id = show(w);
    w.set_size(900, 650);
    ASSERT_TRUE(wait_for([&] { return w.menu().width() == 900; }));

    // "q" picks "Quit" only from the open menu.
    const long middle = (w.menu().top() + w.menu().bottom()) / 2;
    gui_test::run("xdotool mousemove --window " + id + " 20 " + std::to_string(middle));
    gui_test::run("xdotool key q");
    EXPECT_FALSE(wait_for([&] { return w.is_closed(); }, 1));

    // The menu opens as a window of its own; wait for it before typing.
    const auto visible_windows = [] {
        return gui_test::run("xdotool search --onlyvisible --maxdepth 1 --name ''");
    };
    const std::string before = visible_windows();
    click(id, 20, middle);
    ASSERT_TRUE(wait_for([&] { return visible_windows() != before; }, 10));
    gui_test::run("xdotool key q");
    EXPECT_TRUE(wait_for([&] { return w.is_closed(); }));
}

TEST_F(WindowTest, LoadShowsOneRedBoxPerFaceAndTheCount)
{
    win w;
    w.set_filename(photo);
    EXPECT_EQ(w.current_filename(), photo);
    const auto faces = w.current_faces();
    EXPECT_FALSE(faces.empty());
    EXPECT_EQ(faces, detector_faces(photo, true, false));
    EXPECT_EQ(w.count_text(), "Faces found: " + std::to_string(faces.size()));
    EXPECT_EQ(w.detector_set_sizes(), (std::vector<std::size_t>{4, 4, 0}));
    EXPECT_EQ(w.image_view().get_image_display_rect(), dlib::rectangle(0, 0, 499, 331));

    const auto overlays = w.image_view().get_overlay_rects();
    ASSERT_EQ(overlays.size(), faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) {
        EXPECT_EQ(overlays[i].rect, faces[i]);
        EXPECT_EQ(overlays[i].color, dlib::rgb_alpha_pixel(255, 0, 0, 255));
        EXPECT_EQ(overlays[i].label, "");
        EXPECT_FALSE(overlays[i].crossed_out);
    }
}

TEST_F(WindowTest, LoadOpensHeifWebpTiffAndCameraRawPhotos)
{
    // Each made from the photo with the format's own tool; the window shows
    // the faces a Detector finds in a PNG of the pixels that tool decodes.
    temp_dir dir;
    const std::string in = "cd '" + dir.path() + "' && convert '" + photo + "' photo.png && ";
    struct row {
        std::string name;
        std::string make_and_decode;  // shell: photo.png to NAME, NAME to seen.png
    };
    const std::vector<row> rows = {
        {"photo.heic", "heif-enc -q 90 photo.png -o photo.heic && heif-convert photo.heic seen.png"},
        {"photo.webp", "cwebp -quiet -q 90 photo.png -o photo.webp && dwebp -quiet photo.webp -o seen.png"},
        {"photo.tif", "convert photo.png -compress LZW photo.tif && convert photo.tif PNG24:seen.png"},
        {"photo.dng", "dcraw_emu -w -t 0 -T -Z seen.tif photo.dng && convert seen.tif PNG24:seen.png"},
    };
    dlib::array2d<dlib::rgb_pixel> picture;
    dlib::load_image(picture, photo);
    ASSERT_TRUE(write_bayer_dng(picture, dir.file("photo.dng")));
    win w;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(std::system((in + "(" + r.make_and_decode + ") >/dev/null 2>&1").c_str()), 0);
        w.set_filename(dir.file(r.name));
        EXPECT_EQ(w.current_filename(), dir.file(r.name));
        EXPECT_EQ(w.image_view().get_image_display_rect(), dlib::rectangle(0, 0, 499, 331));
        const auto faces = w.current_faces();
        EXPECT_FALSE(faces.empty());
        EXPECT_EQ(faces, detector_faces(dir.file("seen.png"), true, false));
        expect_consistent(w);
    }
}

TEST_F(WindowTest, UnreadableFilesChangeNothing)
{
    temp_dir dir;
    std::ofstream(dir.file("notes.txt")) << "not an image\n";
    std::ofstream(dir.file("empty.png")).flush();
    const std::vector<std::string> bad = {dir.file("missing.jpg"), dir.file("notes.txt"),
                                          dir.file("empty.png"), dir.path()};
    for (const bool loaded_first : {false, true}) {
        win w;
        if (loaded_first)
            w.set_filename(photo);
        const window_state before = state_of(w);
        for (const auto& name : bad) {
            // The window shows no error; the loader's reason goes to
            // standard error as one line.
            std::string reason;
            try {
                dlib::array2d<dlib::rgb_pixel> image;
                velmar::load_image(image, name);
            } catch (const dlib::image_load_error& e) {
                reason = e.what();
            }
            ASSERT_FALSE(reason.empty()) << name;
            fd_capture err(2);
            w.set_filename(name);
            EXPECT_EQ(err.text(), "Cannot process " + name + ": " + reason + "\n") << name;
            EXPECT_TRUE(state_of(w) == before) << name << (loaded_first ? " after a load" : "");
        }
    }
}

TEST_F(WindowTest, BoxesBeforeAnyImageChangeOnlyThemselves)
{
    win w;
    const std::string id = show(w);
    const window_state before = state_of(w);
    fd_capture out(1), err(2);
    click_box(w, id, w.small_faces_box());
    click_box(w, id, w.very_small_faces_box());
    EXPECT_FALSE(w.small_faces_box().is_checked());
    EXPECT_TRUE(w.very_small_faces_box().is_checked());
    EXPECT_TRUE(state_of(w) == before);
    EXPECT_EQ(w.count_text(), "Faces found: ");
    EXPECT_EQ(out.text() + err.text(), "");
}

TEST_F(WindowTest, SmallFacesOffAndOnOnlyRecombines)
{
    const auto level0_faces = detector_faces(photo, false, false);
    win w;
    w.set_filename(photo);
    const auto loaded = w.current_faces();
    const std::string id = show(w);

    fd_capture out(1), err(2);
    click_box(w, id, w.small_faces_box());
    EXPECT_EQ(w.current_faces(), level0_faces);
    expect_consistent(w);
    click_box(w, id, w.small_faces_box());
    EXPECT_EQ(w.current_faces(), loaded);
    expect_consistent(w);
    EXPECT_EQ(w.detector_set_sizes(), (std::vector<std::size_t>{4, 4, 0}));
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");
}

TEST_F(WindowTest, VerySmallFacesRebuildsOnceThenRecombines)
{
    const auto all_levels = detector_faces(photo, true, true);
    win w;
    w.set_filename(photo);
    const auto loaded = w.current_faces();
    const std::string id = show(w);

    {
        fd_capture out(1), err(2);
        click_box(w, id, w.very_small_faces_box());
        EXPECT_EQ(err.text(), "Load filename = " + photo + " \n");
        EXPECT_TRUE(contains(out.text(), "Detected before filter "));
    }
    EXPECT_EQ(w.detector_set_sizes(), (std::vector<std::size_t>{4, 4, 1}));
    EXPECT_EQ(w.current_faces(), all_levels);
    expect_consistent(w);

    fd_capture out(1), err(2);
    click_box(w, id, w.very_small_faces_box());
    EXPECT_EQ(w.current_faces(), loaded);
    expect_consistent(w);
    EXPECT_EQ(w.detector_set_sizes(), (std::vector<std::size_t>{4, 4, 1}));
    EXPECT_EQ(out.text() + err.text(), "");
}

// A working directory with copies of the model files, some of which a test
// may remove.
class models_copy {
public:
    models_copy()
    {
        for (const auto& entry : fs::directory_iterator(VELMAR_MODELS_DIR))
            if (entry.path().extension() == ".dat")
                fs::copy_file(entry.path(), dir.file(entry.path().filename()));
        EXPECT_EQ(chdir(dir.path().c_str()), 0);
    }
    ~models_copy() { EXPECT_EQ(chdir(VELMAR_MODELS_DIR), 0); }
    void remove(const std::string& model) { fs::remove(dir.file(model)); }
    // Flips one bit of byte `at` of the model.
    void damage(const std::string& model, std::size_t at)
    {
        std::fstream file(dir.file(model), std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(static_cast<std::streamoff>(at));
        const char byte = static_cast<char>(file.get() ^ 1);
        file.seekp(static_cast<std::streamoff>(at));
        file.put(byte);
    }

private:
    temp_dir dir;
};

TEST_F(WindowTest, DamagedModelIsOneLineOnStandardErrorEveryTime)
{
    // Byte 7 is the stored feature array's size: dlib itself would fail an
    // assertion there (and abort the process the second time).
    models_copy models;
    models.damage("faces_left.dat", 7);
    win w;
    for (int round = 0; round < 3; ++round) {
        fd_capture err(2);
        w.set_filename(photo);
        const std::string text = err.text();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;  // before "Load filename"
        EXPECT_TRUE(contains(text, "Cannot process " + photo + ": faces_left.dat: damaged model file"))
            << text;
        EXPECT_EQ(w.current_filename(), photo);
        EXPECT_TRUE(w.current_faces().empty());
        expect_consistent(w);
    }
}

TEST_F(WindowTest, TooLargeAndDamagedImagesChangeNothingAndSayWhy)
{
    temp_dir dir;
    std::ofstream(dir.file("bomb.png"), std::ios::binary) << png_bomb(30000, 30000);
    ASSERT_EQ(::mkfifo(dir.file("fifo.jpg").c_str(), 0600), 0);
    std::ifstream in(photo, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(dir.file("cut.jpg"), std::ios::binary) << whole.substr(0, whole.size() - 100);
    struct row {
        std::string file, reason;
    };
    const std::vector<row> rows = {
        {dir.file("bomb.png"), "too large: 30000 x 30000 is 900000000 pixels"},
        {dir.file("fifo.jpg"), "cannot open: not a regular file"},
        {dir.file("cut.jpg"), "damaged JPEG"},
    };
    win w;
    w.set_filename(other_photo);
    const window_state before = state_of(w);
    for (const auto& r : rows) {
        fd_capture err(2);
        w.set_filename(r.file);
        EXPECT_TRUE(contains(err.text(), "Cannot process " + r.file + ": " + r.reason)) << err.text();
        EXPECT_TRUE(state_of(w) == before) << r.file;
    }
}

TEST_F(WindowTest, FailedDetectorBuildShowsTheNewImageWithoutFaces)
{
    models_copy models;
    win w;
    w.set_filename(photo);
    ASSERT_FALSE(w.current_faces().empty());
    models.remove("faces_large.dat");

    w.set_filename(other_photo);
    EXPECT_EQ(w.current_filename(), other_photo);
    EXPECT_EQ(w.image_view().get_image_display_rect(), dlib::rectangle(0, 0, 359, 479));
    EXPECT_TRUE(w.current_faces().empty());
    expect_consistent(w);
    EXPECT_EQ(w.detector_set_sizes(), (std::vector<std::size_t>{0, 0, 0}));

    // With no Detector the boxes change only themselves.
    const std::string id = show(w);
    const window_state before = state_of(w);
    click_box(w, id, w.very_small_faces_box());
    EXPECT_TRUE(state_of(w) == before);
}

TEST_F(WindowTest, FailedRebuildInABoxHandlerKeepsTheWindowConsistent)
{
    models_copy models;
    win w;
    w.set_filename(photo);
    ASSERT_FALSE(w.current_faces().empty());
    const std::string id = show(w);
    models.remove("faces_small.dat");

    click_box(w, id, w.very_small_faces_box());
    EXPECT_FALSE(w.is_closed());
    EXPECT_EQ(w.detector_set_sizes(), (std::vector<std::size_t>{0, 0, 0}));
    EXPECT_TRUE(w.current_faces().empty());
    expect_consistent(w);
    EXPECT_EQ(w.current_filename(), photo);
}

TEST_F(WindowTest, BoxesWorkOnThePhotoAsLoadedNotOnTheFile)
{
    // The photo is decoded once: a rebuild for "very small faces" searches
    // the image already loaded, even when the file is gone.
    temp_dir dir;
    const std::string copy = dir.file("photo.jpg");
    fs::copy_file(photo, copy);
    const auto all_levels = detector_faces(photo, true, true);
    win w;
    w.set_filename(copy);
    const std::string id = show(w);
    fs::remove(copy);

    fd_capture out(1), err(2);
    click_box(w, id, w.very_small_faces_box());
    EXPECT_EQ(err.text(), "Load filename = " + copy + " \n");
    EXPECT_EQ(w.current_faces(), all_levels);
    EXPECT_EQ(w.detector_set_sizes(), (std::vector<std::size_t>{4, 4, 1}));
    expect_consistent(w);
}

TEST_F(WindowTest, ModelFilesAreReadAgainOnlyWhenChanged)
{
    models_copy models;
    win w;
    w.set_filename(photo);
    const auto faces = w.current_faces();
    ASSERT_FALSE(faces.empty());

    // A damaged byte with the size and modification time kept: the bank in
    // memory is used, the file is not read.
    const auto stamp = fs::last_write_time("faces_left.dat");
    models.damage("faces_left.dat", 7);
    fs::last_write_time("faces_left.dat", stamp);
    {
        fd_capture err(2);
        w.set_filename(other_photo);
        w.set_filename(photo);
        EXPECT_EQ(err.text(), "Load filename = " + other_photo + " \nLoad filename = " + photo + " \n");
    }
    EXPECT_EQ(w.current_faces(), faces);

    // A new modification time: the file is read again, and refused.
    fs::last_write_time("faces_left.dat", stamp + std::chrono::seconds(5));
    fd_capture err(2);
    w.set_filename(photo);
    EXPECT_TRUE(contains(err.text(), "Cannot process " + photo + ": faces_left.dat: damaged model file"))
        << err.text();
    EXPECT_TRUE(w.current_faces().empty());
    expect_consistent(w);
}

// The number of visible windows titled exactly `title`.
std::size_t visible_windows(const std::string& title)
{
    const std::string ids =
        gui_test::run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
    return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), '\n'));
}

TEST_F(WindowTest, SaveXmlWritesWhatTheWindowHoldsAndSaysWhenItSavesNothing)
{
    temp_dir dir;
    win w;
    const std::string box_title = win::save_message_title;
    const std::size_t boxes_before = visible_windows(box_title);

    // What saves nothing: no photo yet, then a folder that does not exist.
    // Each says why in a message box and on standard error.
    struct row {
        bool with_photo;
        std::string target;
        std::string reason;
    };
    const std::vector<row> rows = {
        {false, dir.file("empty.xml"), "no photo is loaded"},
        {true, dir.file("no/such/dir.xml"), "No such file or directory"},
    };
    window_state loaded;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const row& r = rows[i];
        if (r.with_photo && w.current_filename().empty()) {
            w.set_filename(photo);
            loaded = state_of(w);
        }
        fd_capture err(2);
        w.save_xml_file(r.target);
        const std::string said = err.text();
        EXPECT_TRUE(contains(said, r.reason)) << said;
        EXPECT_TRUE(contains(said, r.target)) << said;
        EXPECT_FALSE(fs::exists(r.target)) << r.target;
        EXPECT_TRUE(wait_for([&] { return visible_windows(box_title) == boxes_before + i + 1; }, 10))
            << r.target;
    }
    EXPECT_TRUE(state_of(w) == loaded);

    w.save_xml_file(dir.file("faces.xml"));
    dlib::image_dataset_metadata::dataset data;
    dlib::image_dataset_metadata::load_image_dataset_metadata(data, dir.file("faces.xml"));
    ASSERT_EQ(data.images.size(), 1u);
    EXPECT_EQ(data.images[0].filename, photo);
    std::vector<dlib::rectangle> boxes;
    for (const auto& box : data.images[0].boxes)
        boxes.push_back(box.rect);
    EXPECT_EQ(boxes, loaded.faces);
    EXPECT_TRUE(state_of(w) == loaded);
    EXPECT_EQ(visible_windows(box_title), boxes_before + rows.size());
}

TEST(Program, WithoutADisplayReportsTheExceptionAndFails)
{
    gui_test::child_process velmar(velmar_program, {photo}, VELMAR_MODELS_DIR, false);
    EXPECT_EQ(velmar.wait(), 1);
    const std::string out = velmar.out();
    // Ours: the two lines at the end (dlib may log its own line before them).
    const std::string head = "\nexception thrown!\n";
    const auto at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string what = out.substr(at + head.size());
    EXPECT_GT(what.size(), 1u);
    EXPECT_EQ(what.find('\n'), what.size() - 1) << what;
    EXPECT_FALSE(contains(out, "processing image"));
}

TEST(Program, ProcessesTheArgumentBeforeShowingAndEndsWithZero)
{
    const gui_test::close_requester window_manager;
    enum class ending { quit_item, close_request };
    for (const ending how : {ending::quit_item, ending::close_request}) {
        SCOPED_TRACE(how == ending::quit_item ? "Quit" : "close request");
        gui_test::child_process velmar(velmar_program, {photo, "ignored"}, VELMAR_MODELS_DIR);
        const std::string id = gui_test::find_window(title);
        ASSERT_FALSE(id.empty());
        // Standard error is unbuffered: the Detector was built before the
        // window appeared.
        EXPECT_EQ(velmar.err(), "Load filename = " + photo + " \n");
        if (how == ending::quit_item) {
            click(id, 20, 8);  // "File"
            gui_test::run("xdotool key q");
        } else {
            window_manager.request_close(id);
        }
        EXPECT_EQ(velmar.wait(), 0);
        const std::string out = velmar.out();
        EXPECT_EQ(out.rfind("processing image " + photo + "\nDetected before filter ", 0), 0u)
            << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
    }
}

}  // namespace
