#include "pushbroom.h"

#include <cmath>

namespace vorrask_sim {

namespace {
constexpr int kLineSearchSteps = 50;
constexpr double kLineTolerance = 1e-9;  // lines

// The vector with components (a, b, c) on the axes x, y, z.
Vec3 on_axes(const Vec3& x, const Vec3& y, const Vec3& z, double a, double b, double c) {
    return a * x + b * y + c * z;
}
}  // namespace

PushbroomCamera::PushbroomCamera(const PushbroomView& view) : view_(view) {
    radius_ = kWgs84A + view.altitude_m;
    mean_motion_ = std::sqrt(kEarthGM / (radius_ * radius_ * radius_));
    ifov_ = view.gsd_m / view.altitude_m;
    line_time_ = view.gsd_m / (mean_motion_ * kWgs84A);

    // Place the satellite so that the nominal view direction from it meets
    // the aim point, with the local vertical as the nadir.
    const Enu enu = local_frame(view.aim);
    const double heading = view.heading_deg * kDegree;
    const Vec3 along = std::sin(heading) * enu.east + std::cos(heading) * enu.north;
    const Vec3 down = -1.0 * enu.up;
    const Vec3 across = cross(down, along);
    const double phi = view.roll_deg * kDegree, theta = view.pitch_deg * kDegree;
    const Vec3 d = unit(on_axes(along, across, down, std::sin(theta) * std::cos(phi),
                                -std::sin(phi), std::cos(theta) * std::cos(phi)));
    const Vec3 c = to_ecef(view.aim);
    const double cd = dot(c, d);
    const double rho = cd + std::sqrt(cd * cd - dot(c, c) + radius_ * radius_);
    const Vec3 s0 = c - rho * d;
    u_ = unit(s0);
    v_ = unit(along - dot(along, u_) * u_);

    // The satellite's own nadir differs from the aim point's vertical: take
    // the angles that make the boresight at t = 0 exactly d.
    const Vec3 zb = -1.0 * u_, xb = v_, yb = cross(zb, xb);
    roll_ = std::asin(-dot(d, yb));
    pitch_ = std::atan2(dot(d, xb), dot(d, zb));
}

PushbroomCamera::Axes PushbroomCamera::axes(double t) const {
    const double a = mean_motion_ * t;
    const Vec3 p = radius_ * (std::cos(a) * u_ + std::sin(a) * v_);
    const Vec3 v = (-std::sin(a)) * u_ + std::cos(a) * v_;
    // Earth-fixed: the Earth has turned by kEarthRotation * t since t = 0.
    const double w = -kEarthRotation * t, cw = std::cos(w), sw = std::sin(w);
    auto rot = [&](const Vec3& q) { return Vec3{cw * q.x - sw * q.y, sw * q.x + cw * q.y, q.z}; };
    Axes ax;
    ax.position = rot(p);
    const Vec3 zb = unit(-1.0 * ax.position);
    const Vec3 vel = rot(v);
    const Vec3 xb = unit(vel - dot(vel, zb) * zb);
    const Vec3 yb = cross(zb, xb);
    // Camera axes: the body axes turned by the roll about the along-track
    // axis, then by the pitch about the across-track axis.
    const double cr = std::cos(roll_), sr = std::sin(roll_);
    const double cp = std::cos(pitch_), sp = std::sin(pitch_);
    ax.along = on_axes(xb, yb, zb, cp, 0, -sp);
    ax.across = on_axes(xb, yb, zb, sp * sr, cr, cp * sr);
    ax.boresight = on_axes(xb, yb, zb, sp * cr, -sr, cp * cr);
    return ax;
}

bool PushbroomCamera::image_to_ground(double sample, double line, double h,
                                      Geodetic* ground) const {
    const double t = (line - 0.5 * view_.lines) * line_time_;
    const Axes ax = axes(t);
    const double a = (sample - 0.5 * view_.samples) * ifov_;
    const Vec3 d = unit(ax.boresight - a * ax.across);
    Vec3 hit;
    if (!intersect_raised_ellipsoid(ax.position, d, h, &hit)) return false;
    *ground = to_geodetic(hit);
    return true;
}

bool PushbroomCamera::ground_to_image(const Geodetic& ground, double* sample,
                                      double* line) const {
    const Vec3 g = to_ecef(ground);
    // The point is imaged when it lies in the scan plane: its along-track
    // component vanishes. Secant steps on time.
    auto misfit = [&](double t) {
        const Axes ax = axes(t);
        return dot(ax.along, g - ax.position);
    };
    double t0 = 0, t1 = 100 * line_time_;
    double f0 = misfit(t0), f1 = misfit(t1);
    bool settled = false;
    for (int i = 0; i < kLineSearchSteps && f1 != f0; ++i) {
        const double t2 = t1 - f1 * (t1 - t0) / (f1 - f0);
        t0 = t1, f0 = f1;
        t1 = t2, f1 = misfit(t1);
        if (std::fabs(t1 - t0) < kLineTolerance * line_time_) {
            settled = true;
            break;
        }
    }
    if (!settled && f1 != 0) return false;
    const Axes ax = axes(t1);
    const Vec3 r = g - ax.position;
    const double depth = dot(ax.boresight, r);
    if (!(depth > 0)) return false;
    *sample = 0.5 * view_.samples - dot(ax.across, r) / depth / ifov_;
    *line = 0.5 * view_.lines + t1 / line_time_;
    return true;
}

}  // namespace vorrask_sim
