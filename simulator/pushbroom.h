// A pushbroom satellite camera: a linear detector array across the track,
// one image line per time step, on a circular orbit over the rotating
// Earth, with fixed off-nadir roll (across track) and pitch (along track).
// It is the physical model the simulator takes images with and fits RPCs
// to.
#ifndef VORRASK_SIMULATOR_PUSHBROOM_H
#define VORRASK_SIMULATOR_PUSHBROOM_H

#include "geodesy.h"

namespace vorrask_sim {

struct PushbroomView {
    Geodetic aim;              // ground point seen by the image centre
    double altitude_m = 0;     // orbit height above the equatorial radius
    double gsd_m = 0;          // ground sample distance at nadir
    double roll_deg = 0;       // nominal view angle across the track
    double pitch_deg = 0;      // nominal view angle along the track (+ forward)
    double heading_deg = 0;    // azimuth of the ground track from north
    int samples = 0, lines = 0;
};

class PushbroomCamera {
public:
    explicit PushbroomCamera(const PushbroomView& view);

    // Image point to the ground point on the ellipsoid raised by h (the
    // result's height is h to within millimetres). False if the ray misses.
    bool image_to_ground(double sample, double line, double h, Geodetic* ground) const;

    // Ground point to image point; false when it lies behind the camera or
    // the line search does not settle.
    bool ground_to_image(const Geodetic& ground, double* sample, double* line) const;

    // The view angles in effect, degrees (the nominal ones, adjusted so that
    // the image centre sees the aim point exactly).
    double roll_deg() const { return roll_ / kDegree; }
    double pitch_deg() const { return pitch_ / kDegree; }
    const PushbroomView& view() const { return view_; }

private:
    struct Axes {
        Vec3 position, along, across, boresight;
    };
    Axes axes(double t) const;

    PushbroomView view_;
    double radius_ = 0;       // orbit radius, m
    double mean_motion_ = 0;  // rad/s
    Vec3 u_, v_;              // orbit plane: position and velocity directions at t = 0
    double roll_ = 0, pitch_ = 0;
    double ifov_ = 0;         // radians per detector
    double line_time_ = 0;    // seconds per line
};

}  // namespace vorrask_sim

#endif
