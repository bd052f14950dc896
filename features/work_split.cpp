/*
 * Rounds the block length up and clamps both ends to the count: 10 iterations over 4 members give
 * 3, 3, 3, 1.
 */
#include "work_split.h"

#include <algorithm>

#include <omp.h>

namespace velmar {

iteration_range static_work_split(long iterations, long team_size, long member)
{
    long q = iterations / team_size;
    if (q * team_size != iterations)
        ++q;
    iteration_range r;
    r.begin = std::min(member * q, iterations);
    r.end = std::min((member + 1) * q, iterations);
    return r;
}

int whole_team() { return omp_get_max_threads(); }

}  // namespace velmar
