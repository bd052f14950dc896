#ifndef VELMAR_APP_FIND_DATASET_MERGE_H
#define VELMAR_APP_FIND_DATASET_MERGE_H

#include <string>
#include <vector>

// Putting back together the XML datasets that several runs over parts of one
// image list wrote (velmar-find --shard K/N).
namespace velmar::find {

// requires: each element of `datasets` is the text of an XML dataset as
//           velmar-find writes it: dataset_header(), image_lines() blocks,
//           dataset_footer() (app/export/xml_dataset.h).
// ensures: returns one dataset with every image block of every input,
//          unchanged, ordered by image file name (byte-wise; blocks with the
//          same name keep their input order). So the parts of a run over a
//          sorted list (a folder, or a sorted file list) merge into exactly
//          the bytes the whole run writes.
// throws: std::runtime_error naming the input (by its position, from 1) and
//         what is wrong when an input is not such a dataset.
std::string merge_datasets(const std::vector<std::string>& datasets);

}  // namespace velmar::find

#endif
