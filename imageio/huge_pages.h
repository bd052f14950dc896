#ifndef VELMAR_IMAGEIO_HUGE_PAGES_H
#define VELMAR_IMAGEIO_HUGE_PAGES_H

#include <cstddef>

namespace velmar {

// Decoded pictures from this size on (a 12-megapixel one holds 36 MB) are
// asked for huge pages before their first touch: the allocator maps such a
// block afresh for each photo that does not reuse a kept picture of its size
// (above velmar-find's mmap threshold, and glibc's largest), so each such
// photo would fault it in again 4 KiB at a time; with huge pages, 2 MiB at
// a time. (The YuNet search's largest maps, asked the same, measured
// slower.)
constexpr std::size_t huge_picture_bytes = std::size_t{16} << 20;

// Asks the system to back the whole 2 MiB pages within [data, data + bytes)
// with huge pages (transparent huge pages, madvise). A hint only: nothing
// changes where the system has none or refuses.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace velmar

#endif
