#ifndef VELMAR_RECOGNITION_PEOPLE_GROUPING_H
#define VELMAR_RECOGNITION_PEOPLE_GROUPING_H

#include <vector>

#include "neural/descriptor_net_run.h"

// Grouping the faces of a run by person, from their descriptors.
namespace velmar {

// The distance under which two faces are taken for the same person by
// default: dlib's recognition net puts one person's faces within about 0.6
// of each other, but at 0.6 lookalikes join; on CFP's held-out subjects
// (frontal photos) 0.55 groups best (tools/people_score.py).
constexpr double default_people_threshold = 0.55;

// ensures: returns the Euclidean distance between a and b.
double descriptor_distance(const face_descriptor& a, const face_descriptor& b);

// ensures: returns the person of each face of `faces`, in order: faces
//          linked by distances below `threshold` are grouped by dlib's
//          chinese_whispers (its fixed seed, so the same faces in the same
//          order always group the same); the groups of two or more faces
//          are numbered 1, 2, ... by size, largest first, a tie going to the
//          group whose first face comes first; a face in no such group gets
//          0 (no person).
std::vector<int> group_people(const std::vector<face_descriptor>& faces, double threshold);

// How well a grouping matches the true people, by BCubed: for each face,
// precision is the share of its group that is its person, recall the share
// of its person that is in its group (a face with no person is a group of
// its own); both averaged over the faces, and F their harmonic mean.
struct bcubed_score {
    double precision = 0;
    double recall = 0;
    double f = 0;
};

// requires: groups.size() == truth.size()
bcubed_score bcubed(const std::vector<int>& groups, const std::vector<int>& truth);

}  // namespace velmar

#endif
