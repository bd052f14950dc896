/*
 * Reads image datasets back one image block at a time, checking their layout strictly, and joins
 * several sorted ones by a merge that copies blocks unchanged. Constructing a dataset_reader
 * consumes the opening lines; each next() then loads one block, or checks the closing lines and
 * returns false. merge_datasets holds every unfinished reader on its next unwritten image, so at
 * most one block per dataset is in memory. Byte and line counts kept while reading let the error
 * messages name the place.
 */
#include "xml_merge.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "stamp_text.h"
#include "xml_dataset.h"

namespace velmar {

bool read_stamp_attributes(const std::string& text, std::string& stamp)
{
    stamp.clear();
    if (text.empty())
        return true;
    const std::string size_start = " size='", mtime_start = "' mtime='", search_start = "' search='";
    const std::size_t size_end = text.find(mtime_start);
    // The size test wants a closing quote beyond the one that opens mtime: " size='5' mtime='"
    // also ends in a quote, but its 17 characters fall short of 8 + 9 + 1, and the mtime length
    // below would wrap around.
    if (text.compare(0, size_start.size(), size_start) != 0 || size_end == std::string::npos ||
        text.back() != '\'' || text.size() < size_end + mtime_start.size() + 1)
        return false;
    const std::size_t mtime_at = size_end + mtime_start.size();
    // Outputs of earlier versions have no search attribute.
    const std::size_t mtime_end = std::min(text.find(search_start, mtime_at), text.size() - 1);
    // Without a search, find gives npos and min picks the final quote: for " size='5' mtime='9'"
    // size_end is 8, mtime_at 17 and mtime_end 18, which cuts out "5" and "9".
    if (!read_stamp_fields(text.substr(size_start.size(), size_end - size_start.size()),
                           text.substr(mtime_at, mtime_end - mtime_at), stamp))
        return false;
    if (mtime_end == text.size() - 1)
        return true;
    const std::size_t search_at = mtime_end + search_start.size();
    // When search_at equals the size, the last quote is the one that opens search, and the length
    // below would wrap around.
    return search_at < text.size() &&
           add_search_field(text.substr(search_at, text.size() - 1 - search_at), stamp);
}

dataset_reader::dataset_reader(std::istream& in, std::string name) : in_(in), name_(std::move(name))
{
    const std::string header = dataset_header();
    std::string start;
    if (!read_exactly(header.size(), start) || start != header)
        fail("not a dataset written by velmar-find (its first lines differ)");
    lines_ = static_cast<std::size_t>(std::count(header.begin(), header.end(), '\n'));
}

void dataset_reader::fail(const std::string& what) const
{
    // A read error also reaches the callers as short data, so it is asked for first and replaces
    // their reason.
    if (in_.bad())
        throw std::runtime_error(name_ + ": cannot read");
    throw std::runtime_error(name_ + ": " + what);
}

bool dataset_reader::read_exactly(std::size_t count, std::string& text)
{
    text.assign(count, '\0');
    in_.read(text.data(), static_cast<std::streamsize>(count));
    const auto got = static_cast<std::size_t>(in_.gcount());
    offset_ += got;
    text.resize(got);
    return got == count;
}

bool dataset_reader::next()
{
    const std::size_t at = offset_;
    const std::string footer = dataset_footer();
    const std::string image_open = image_line_start;
    std::string start;
    read_exactly(image_open.size(), start);
    if (start != image_open) {
        // Either the closing lines, and nothing after them, or damage.
        std::string rest;
        // Asks for one byte more than the footer still needs: start took 12 of its 21 bytes, so 10
        // are requested and exactly 9 must come; a tenth means something follows the dataset.
        read_exactly(footer.size() - start.size() + 1, rest);
        if (start + rest == footer)
            return false;
        // Data that simply stops leaves start empty, which matches the footer's beginning and is
        // reported as damaged closing lines.
        fail(footer.compare(0, start.size(), start) == 0
                 ? "the closing lines are damaged at byte " + std::to_string(at)
                 : "an image line was expected at byte " + std::to_string(at));
    }
    const int quote = in_.get();
    ++offset_;
    if (quote != '\'' && quote != '"')
        fail("an image line is damaged at byte " + std::to_string(at));
    std::getline(in_, file_, static_cast<char>(quote));
    offset_ += file_.size() + 1;
    std::string end;  // the rest of the image line: the stamp, if any, and ">"
    if (!in_.eof())
        std::getline(in_, end);
    offset_ += end.size() + 1;
    // getline reaches the end of the data only when the delimiter is missing, so a last line
    // without its line feed is refused.
    if (in_.eof() || end.empty() || end.back() != '>' ||
        !read_stamp_attributes(end.substr(0, end.size() - 1), stamp_))
        fail("an image line is damaged at byte " + std::to_string(at));
    // getline drops its delimiters; putting back the quotes and the line feed makes the block
    // equal the bytes read.
    block_ = image_open + static_cast<char>(quote) + file_ + static_cast<char>(quote) + end + "\n";
    image_line_size_ = block_.size();

    const std::string close = image_close_line();
    for (std::string line; line + "\n" != close;) {
        std::getline(in_, line);
        offset_ += line.size() + 1;
        if (in_.eof() || !in_)
            fail("the image at byte " + std::to_string(at) + " has no closing line");
        block_ += line + "\n";
    }
    // Taken before this block's lines are added: a first block of three lines starts at 7, the
    // next one at 10.
    block_line_ = lines_ + 1;
    lines_ += static_cast<std::size_t>(std::count(block_.begin(), block_.end(), '\n'));
    return true;
}

namespace {

// ensures: returns the number, from 1, of the first line of `reader`'s block
//          after its image line and before its last that is no box line
//          (box_lines_check) in the dataset, or 0; a box with points that
//          is not whole is named by its first line.
std::size_t first_line_not_a_box(const dataset_reader& reader)
{
    const std::string& block = reader.block();
    std::size_t number = reader.block_line() +
                         static_cast<std::size_t>(std::count(block.begin(),
                                                             block.begin() + static_cast<long>(reader.image_line_size()),
                                                             '\n'));
    const std::size_t last = block.size() - image_close_line().size();
    box_lines_check boxes;
    std::size_t opened_at = 0;  // the line of the box with points open
    for (std::size_t at = reader.image_line_size(), end; at < last; at = end + 1, ++number) {
        end = block.find('\n', at);
        const bool was_open = boxes.open();
        if (!boxes.take(block.substr(at, end + 1 - at)))
            return was_open ? opened_at : number;
        if (!was_open && boxes.open())
            opened_at = number;
    }
    return boxes.complete() ? 0 : opened_at;
}

}  // namespace

void merge_datasets(std::vector<dataset_reader*> readers,
                    const std::function<void(const std::string&)>& write)
{
    // The readers that still hold images, each standing on its next block.
    std::vector<dataset_reader*> open;
    // Each first block is loaded before anything is written, so damage there throws without a call
    // of write(). A dataset without images drops out here.
    for (dataset_reader* reader : readers)
        if (reader->next())
            open.push_back(reader);

    write(dataset_header());
    std::string last_file;
    const dataset_reader* last_reader = nullptr;
    while (!open.empty()) {
        // The smallest name; among equal names the earliest dataset.
        std::size_t first = 0;
        for (std::size_t i = 1; i < open.size(); ++i)
            if (open[i]->file() < open[first]->file())
                first = i;
        dataset_reader& reader = *open[first];
        // Names come out in order, so equal ones are neighbours and comparing with the last is
        // enough. Repeats within one dataset pass, as the reader is the same.
        if (last_reader && last_reader != &reader && reader.file() == last_file)
            throw std::runtime_error("the image " + last_file + " is in both " +
                                     last_reader->name() + " and " + reader.name() +
                                     " (the same dataset twice, or shards that overlap)");
        // A block is copied only when each of its lines is what the writer
        // makes: anything else would leave the merged file no dataset.
        if (const std::size_t bad = first_line_not_a_box(reader); bad > 0)
            throw std::runtime_error(reader.name() + ": line " + std::to_string(bad) +
                                     " is no box line of velmar-find (the image " + reader.file() +
                                     " is damaged)");
        write(reader.block());
        last_file = reader.file();
        last_reader = &reader;
        // next() replaces block() and file(), so both were used or copied above.
        if (!reader.next()) {
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(first));
        } else if (reader.file() < last_file) {
            // Equal names pass, but a smaller one would break the output order and the test for
            // overlaps.
            throw std::runtime_error(reader.name() + ": the images are not in file name order (" +
                                     reader.file() + " after " + last_file +
                                     "); only datasets of sorted lists can be merged");
        }
    }
    write(dataset_footer());
}

std::string merge_datasets(const std::vector<std::string>& datasets)
{
    std::vector<std::unique_ptr<std::istringstream>> streams;
    std::vector<std::unique_ptr<dataset_reader>> readers;
    std::vector<dataset_reader*> pointers;
    // A reader keeps a reference to its stream, so each stream has its own heap object, which
    // stays put when the vector grows.
    for (std::size_t i = 0; i < datasets.size(); ++i) {
        streams.push_back(std::make_unique<std::istringstream>(datasets[i]));
        readers.push_back(
            std::make_unique<dataset_reader>(*streams.back(), "dataset " + std::to_string(i + 1)));
        pointers.push_back(readers.back().get());
    }
    std::string merged;
    merge_datasets(pointers, [&](const std::string& text) { merged += text; });
    return merged;
}

}  // namespace velmar
