// The static work split that hands contiguous blocks of rows to the members
// of a thread team.
#ifndef VELMAR_FEATURES_WORK_SPLIT_H
#define VELMAR_FEATURES_WORK_SPLIT_H

namespace velmar {

// A half-open range [begin, end) of iterations.
struct iteration_range {
    long begin = 0;
    long end = 0;
    bool empty() const { return end <= begin; }
};

// The static contiguous split of `iterations` over a team of `team_size`.
//   requires: iterations >= 0, team_size >= 1, 0 <= member < team_size
//   ensures:  with q = ceil(iterations / team_size), returns
//             [min(member * q, iterations), min((member + 1) * q, iterations)),
//             so the members take consecutive blocks of q iterations in member
//             order and the last members may get an empty range.
iteration_range static_work_split(long iterations, long team_size, long member);

// The number of threads every parallel region asks for: the whole team, even
// when the work has fewer blocks than members (the members without one wait
// at the region's end). libgomp ends the surplus threads of its pool when a
// region asks for fewer than the one before, and starts new ones when the
// next asks for more; regions of changing sizes would make and end threads
// all through a search.
int whole_team();

}  // namespace velmar

#endif
