/*
 * Builds a dlib detection from plain numbers; the corners are inclusive, so l = 10 and r = 19 give
 * a box 10 pixels wide.
 */
#ifndef VELMAR_TESTS_DETECTION_HIT_H
#define VELMAR_TESTS_DETECTION_HIT_H

#include <dlib/geometry/rectangle.h>
#include <dlib/image_processing/object_detector.h>

// One detector hit for a test's table of detections.
inline dlib::rect_detection hit(double confidence, unsigned long weight_index, long l, long t,
                                long r, long b)
{
    dlib::rect_detection d;
    d.detection_confidence = confidence;
    d.weight_index = weight_index;
    d.rect = dlib::rectangle(l, t, r, b);
    return d;
}

#endif
