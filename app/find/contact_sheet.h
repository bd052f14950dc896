#ifndef VELMAR_APP_FIND_CONTACT_SHEET_H
#define VELMAR_APP_FIND_CONTACT_SHEET_H

#include <map>
#include <string>
#include <vector>

#include <dlib/array2d.h>
#include <dlib/pixel.h>

#include "detection/face.h"

// The contact sheet of a run (--html DIR): a static page DIR/index.html that
// shows every photo as a thumbnail with its boxes, and the thumbnails as
// JPEGs in DIR/thumbs. The page holds its data in itself and needs no
// network; it works when opened from a file.
namespace velmar::find {

// The longer side of a thumbnail, in pixels.
constexpr long thumbnail_side = 256;

// ensures: returns the empty string when `folder` and folder/thumbs exist
//          or can be made and a file can be created in both, and
//          folder/index.html is a file, a link or nothing; else why not.
std::string contact_sheet_problem(const std::string& folder);

// ensures: returns the thumbnail's file name of the photo `image_file`: the
//          64-bit FNV-1a hash of the path in 16 lowercase hex digits, then
//          ".jpg" (the same name on every run).
std::string thumbnail_name(const std::string& image_file);

// Writes `thumbnail` as folder/thumbs/thumbnail_name(image_file), in one step.
//   throws: std::runtime_error naming the file when it cannot be written.
void write_thumbnail(const dlib::array2d<dlib::rgb_pixel>& thumbnail, const std::string& folder,
                     const std::string& image_file);

// ensures: returns the file:// URL of the file at `path` (made absolute
//          against the working folder), every byte other than letters,
//          digits, "-._~" and "/" percent-encoded.
std::string file_url(const std::string& path);

// The page's data, photo after photo in list order, and the page made of it.
class contact_sheet {
public:
    // A processed photo of width x height pixels with its faces (boxes in
    // its pixels); its thumbnail is thumbnail_name(image_file), of
    // thumbnail_extent(width, height, thumbnail_side). With persons (one
    // per face, 0 for none) the sheet also shows the people.
    void add_photo(const std::string& image_file, long width, long height,
                   const std::vector<velmar::face>& faces, const std::vector<int>* persons = nullptr);
    // A photo that was skipped, with the reason.
    void add_skipped(const std::string& image_file, const std::string& reason);

    // ensures: returns the page: HTML with the data as a JSON object in a
    //          script, every "<" in it written as \u003c, so that no name
    //          can end the script or add markup. The object is
    //          {"models":[NAME,...],"people":PEOPLE,"photos":[...]}, a
    //          processed photo being [PATH,URL,WIDTH,HEIGHT,THUMBNAIL,
    //          THUMBNAIL_WIDTH,THUMBNAIL_HEIGHT,
    //          [[LEFT,TOP,RIGHT,BOTTOM,CONFIDENCE,MODEL,PERSON],...]]
    //          (MODEL an index into models, CONFIDENCE with three decimals,
    //          PERSON 0 for none; PEOPLE true when photos came with persons)
    //          and a skipped one [PATH,URL,REASON]; strings as json_string
    //          writes them, URL as file_url.
    std::string page() const;

    // Writes page() as folder/index.html in one step.
    //   throws: std::runtime_error when it cannot be written.
    void write(const std::string& folder) const;

private:
    std::string photos_;  // the entries of "photos", comma-separated
    bool people_ = false;
    std::vector<std::string> models_;
    std::map<std::string, std::size_t> model_index_;
};

// ensures: returns the page's HTML with `data` (a JSON object, see
//          contact_sheet::page) as its data.
std::string contact_sheet_html(const std::string& data);

}  // namespace velmar::find

#endif
