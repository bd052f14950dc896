#ifndef VELMAR_DATASET_XML_MERGE_H
#define VELMAR_DATASET_XML_MERGE_H

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <vector>

// Putting back together the XML datasets that several runs over parts of one
// image list wrote (velmar-find --shard K/N), as a stream: the datasets are
// read image by image while the merged one is written, so the memory taken
// does not grow with their size.
namespace velmar {

// ensures: returns true and sets `stamp` as read_stamp_fields does when
//          `text` is stamp_attributes() of a stamp without a search, as
//          read_stamp_fields and then add_search_field do when it is one
//          with a search, or to the empty string when `text` is empty; else
//          false.
bool read_stamp_attributes(const std::string& text, std::string& stamp);

// An XML dataset as velmar-find writes it (dataset_header(), image_lines()
// blocks, dataset_footer(); xml_dataset.h), read one image block
// at a time, the stamp on an image line kept. A name is taken up to its closing quote, not up to a line end,
// so names with line feeds from older datasets are read as well.
class dataset_reader {
public:
    // Reads and checks the opening lines. `name` is what the dataset is
    // called in messages (its file).
    //   throws: std::runtime_error beginning with name when the stream does
    //           not start as such a dataset or cannot be read.
    dataset_reader(std::istream& in, std::string name);

    // ensures: reads the next image block and returns true, or reads the
    //          closing lines, checks nothing follows them, and returns false.
    // throws: std::runtime_error beginning with the dataset's name and saying
    //         what is wrong (and at which byte) when the text is not such a
    //         dataset or cannot be read.
    bool next();

    // The block last read by next(): its image file name, as the dataset
    // holds it, and its lines from "<image" to "</image>" and a line feed.
    const std::string& file() const { return file_; }
    // The stamp on its image line as stamp_text() writes it, or empty.
    const std::string& stamp() const { return stamp_; }
    const std::string& block() const { return block_; }
    // The number of the block's first line in the dataset, from 1, and
    // where in block() its image line (which a name may span several lines
    // of) ends.
    std::size_t block_line() const { return block_line_; }
    std::size_t image_line_size() const { return image_line_size_; }
    const std::string& name() const { return name_; }

private:
    [[noreturn]] void fail(const std::string& what) const;
    // Reads exactly `count` bytes into `text`; false at the end of the data.
    bool read_exactly(std::size_t count, std::string& text);

    std::istream& in_;
    std::string name_;
    std::size_t offset_ = 0;  // bytes read so far
    std::size_t lines_ = 0;   // line feeds read so far
    std::size_t block_line_ = 0;
    std::size_t image_line_size_ = 0;
    std::string file_;
    std::string stamp_;
    std::string block_;
};

// requires: each reader stands at the start of its images (just built), and
//           each dataset's images are in file name order, as a run over a
//           folder or a sorted list writes them.
// ensures: calls write() with dataset_header(), then every image block of
//          every dataset, unchanged, in file name order (byte-wise; equal
//          names in a dataset keep their order), then dataset_footer(). So
//          the parts of a run over a sorted list merge into exactly the bytes
//          the whole run writes.
// throws: std::runtime_error naming the dataset and what is wrong when a
//         dataset is not such a dataset, when a line of an image block is
//         no box line (is_box_line; the message names the line), when its
//         images are not in name
//         order, or when an image is in two datasets (the same file given
//         twice, or shards that overlap); write() has then been called with
//         part of the output.
void merge_datasets(std::vector<dataset_reader*> readers,
                    const std::function<void(const std::string&)>& write);

// ensures: returns what merge_datasets() writes for the datasets whose texts
//          are `datasets`, called "dataset 1", "dataset 2", ... in messages.
// throws: as merge_datasets().
std::string merge_datasets(const std::vector<std::string>& datasets);

}  // namespace velmar

#endif
