/*
 * Shrinks a block to the whole 2 MiB pages inside it and advises the kernel on those.
 */
#include "huge_pages.h"

#include <cstdint>

#include <sys/mman.h>

namespace velmar {

void advise_huge_pages(void* data, std::size_t bytes)
{
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    // The start rounds up and the end down: 5 MiB starting at address 1 MiB give 2 to 6 MiB, two
    // pages.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace velmar
