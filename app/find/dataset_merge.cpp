/*
 * Merges datasets by cutting each into its image blocks, sorting the blocks by file name and
 * writing them between one fresh header and footer. Block text is carried over uncut, so box lines
 * are not parsed or checked. An input that does not fit stops the merge with an exception.
 */
#include "dataset_merge.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "app/export/xml_dataset.h"

namespace velmar::find {

namespace {

struct image_block {
    std::string file;  // the image's file name, as the dataset holds it
    std::string text;  // the block's lines, from "<image" to "</image>"
};

bool starts_at(const std::string& text, std::size_t at, const std::string& prefix)
{
    // Compares at most prefix.size() bytes, so a text that ends too early is simply unequal; at
    // must not lie beyond the text's end, or compare throws.
    return text.compare(at, prefix.size(), prefix) == 0;
}

// Splits the image blocks out of one dataset. File names are taken up to
// their closing quote, not up to a line end: they may hold line feeds.
std::vector<image_block> image_blocks(const std::string& dataset, std::size_t number)
{
    const std::string header = dataset_header();
    const std::string footer = dataset_footer();
    auto fail = [&](const std::string& what) {
        throw std::runtime_error("dataset " + std::to_string(number) + ": " + what);
    };
    // The size test comes first: it keeps the header and footer from overlapping and the
    // subtraction below from wrapping around.
    if (dataset.size() < header.size() + footer.size() || !starts_at(dataset, 0, header) ||
        dataset.compare(dataset.size() - footer.size(), footer.size(), footer) != 0)
        fail("not a dataset written by velmar-find (its first or last lines differ)");

    std::vector<image_block> blocks;
    const std::size_t end = dataset.size() - footer.size();
    const std::string open = "<image file=";
    const std::string close = image_close_line();
    std::size_t at = header.size();
    while (at < end) {
        if (!starts_at(dataset, at, open) || at + open.size() >= end)
            fail("an image line was expected at byte " + std::to_string(at));
        const char quote = dataset[at + open.size()];
        const std::size_t name_start = at + open.size() + 1;
        // The name ends at the next quote of the kind that opened it, so it may hold the other
        // kind.
        const std::size_t name_end = dataset.find(quote, name_start);
        if ((quote != '\'' && quote != '"') || name_end == std::string::npos ||
            !starts_at(dataset, name_end, std::string(1, quote) + ">\n"))
            fail("an image line is damaged at byte " + std::to_string(at));
        const std::size_t block_end = dataset.find(close, name_end);
        // A closing line must end before the footer starts. The footer's "</images>" cannot match,
        // since its "s" stands where ">" is sought.
        if (block_end == std::string::npos || block_end + close.size() > end)
            fail("an image has no closing line");
        blocks.push_back({dataset.substr(name_start, name_end - name_start),
                          dataset.substr(at, block_end + close.size() - at)});
        at = block_end + close.size();
    }
    return blocks;
}

}  // namespace

std::string merge_datasets(const std::vector<std::string>& datasets)
{
    std::vector<image_block> blocks;
    for (std::size_t i = 0; i < datasets.size(); ++i) {
        std::vector<image_block> more = image_blocks(datasets[i], i + 1);
        std::move(more.begin(), more.end(), std::back_inserter(blocks));
    }
    // The comparison is by bytes, so "img10.jpg" comes before "img2.jpg".
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const image_block& a, const image_block& b) { return a.file < b.file; });
    std::string merged = dataset_header();
    for (const auto& block : blocks)
        merged += block.text;
    return merged + dataset_footer();
}

}  // namespace velmar::find
