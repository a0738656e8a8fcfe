// A block of images: the images with their RPC models, the ground points
// (control, tie and check) and the points' measurements in the images; the
// block file that holds one; the rules a block must meet before it is
// adjusted; the forward intersection of its points; and its adjustment.
//
// Conventions
//   - Ground: latitude and longitude in degrees (WGS84), heights in metres
//     above the ellipsoid; a priori standard deviations in degrees and
//     metres.
//   - Pixels: Vorrask's convention (0-based, integer coordinates at pixel
//     centres).
//   - Measurements are point-major: the measurements of point k follow one
//     another, in the order they were given, each with the int32 index of
//     its image. Nothing in the type limits the number of images.
//   - Errors: vorrask::Error with an English message. For a block read from
//     a file it names the file, the line and the field; for a block built in
//     memory it names the point by its position and id ("point 3 (T0001)").
//
// The block file (one CSV file; fields trimmed, no quoting):
//
//   # comment lines and blank lines are ignored
//   image,index,file
//   point,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h
//   measurement,id,image,sample,line
//   image,0,scene_a.rpc
//   point,C001,control,34.2512,108.9431,512.3,1e-06,1e-06,0.5
//   measurement,C001,0,10234.25,9876.5
//
// The first row of each type is its header and must read exactly as above.
// kind is control, tie or check; sigmas are needed for control points only
// and must be at least 1e-12 degrees and 1e-6 metres (the weights of smaller
// ones overflow); image is the 0-based index of the image; sample and line
// in pixels, never the legacy record's missing marker -99999. The optional
// image rows name the RPC file of each index (its file name; a path's
// folders are ignored): with them, measurements are matched to models by
// file name (attach_models); without them, index i is the i-th model. A tie
// point may leave lat, lon and h empty (its start values then come from its
// rays); a missing measurement simply has no row. Ids hold no blanks.
#ifndef VORRASK_BLOCK_HPP
#define VORRASK_BLOCK_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "adjustment.hpp"
#include "correction.hpp"
#include "point_kind.hpp"
#include "rpc_model.hpp"

namespace vorrask {

// "control", "tie", "check".
VORRASK_API const char* kind_name(PointKind kind);

struct BlockImage {
    std::int32_t index = 0;  // the index the block file gives the image
    std::string file;        // the RPC file an image row names ("" where none does)
    long source_line = 0;    // the image row's line (0: none)
    RpcModel model;          // the image's model, once attached
};

struct BlockPoint {
    std::string id;
    PointKind kind = PointKind::Tie;
    bool has_coords = false;  // lat, lon, h given (else a tie point's rays give them)
    double lat = 0, lon = 0, h = 0;
    bool has_sigmas = false;
    double sigma_lat = 0, sigma_lon = 0, sigma_h = 0;
    long source_line = 0;  // where the point was read (0: built in memory)
};

// One measurement of a point: 24 bytes.
struct BlockMeasurement {
    double sample = 0, line = 0;
    std::int32_t image = 0;
};

// The measurements of one point.
struct MeasurementList {
    const BlockMeasurement* first = nullptr;
    const BlockMeasurement* last = nullptr;
    const BlockMeasurement* begin() const { return first; }
    const BlockMeasurement* end() const { return last; }
    std::size_t size() const { return static_cast<std::size_t>(last - first); }
};

struct Block {
    std::string source;               // what messages call the block (its file)
    std::vector<BlockImage> images;   // image rows as read, or one per attached model
    std::vector<BlockPoint> points;
    // Point-major: point k's measurements are measurements[point_start[k]]
    // up to measurements[point_start[k + 1]]; point_start has one entry more
    // than points.
    std::vector<std::size_t> point_start{0};
    std::vector<BlockMeasurement> measurements;
    // The file line of each measurement, for messages; empty for a block
    // built in memory.
    std::vector<long> measurement_lines;

    MeasurementList measurements_of(std::size_t k) const {
        const BlockMeasurement* base = measurements.data();
        return {base + point_start[k], base + point_start[k + 1]};
    }
    // Appends a point with its measurements.
    void add_point(const BlockPoint& point, const std::vector<BlockMeasurement>& measured) {
        points.push_back(point);
        measurements.insert(measurements.end(), measured.begin(), measured.end());
        point_start.push_back(measurements.size());
    }
};

// The block file's headers, in the order of the fields.
inline constexpr char kBlockImageHeader[] = "image,index,file";
inline constexpr char kBlockPointHeader[] = "point,id,kind,lat,lon,h,sigma_lat,sigma_lon,sigma_h";
inline constexpr char kBlockMeasurementHeader[] = "measurement,id,image,sample,line";

// The largest image index a block file may give: any int32.
constexpr std::int32_t kMaxBlockFileImageIndex = 2147483647;

// Reads a block file; `source` names it in messages. With points_required
// false a file of measurement rows alone is accepted (an intersection needs
// no point rows): each id then becomes a tie point without coordinates, in
// the order the ids first appear. Throws Error naming file, line, field and
// what was expected.
VORRASK_API Block read_block(std::istream& in, const std::string& source,
                             bool points_required = true);

// Writes a block file that read_block reads back to the same values, bit for
// bit: image rows where the block has images with file names, then the
// points, then the measurements point by point.
VORRASK_API void write_block(std::ostream& out, const Block& block);

// A number as the block file writes it: the shortest text that reads back to
// the same double, in plain decimals from 1e-4 to 1e15 and in exponent form
// beyond.
VORRASK_API std::string block_number_text(double value);

// Gives the block its models, the image index of every measurement becoming
// the position of its model in `models`. With image rows, each model is
// matched to the row that names its file (the file name of model.source,
// folders ignored), whatever the order; without them index i is models[i].
// Throws Error where two models share a file name, a model is named by no
// row, a measured image's file is not among the models, or an index is
// beyond the models.
VORRASK_API void attach_models(Block& block, std::vector<RpcModel> models);

// Throws Error naming the first measurement whose image index is not below
// image_count.
VORRASK_API void check_image_indices(const Block& block, std::size_t image_count);

// The first value of the point that no block may hold (a latitude beyond
// ±90°, a sigma below the weights' floor, a control point without
// coordinates or sigmas, ...), as "field F "value": expected ..."; empty when
// the point is sound. The block file reader applies the same rules.
VORRASK_API std::string point_problem(const BlockPoint& point);

// What the forward intersection of one point gives.
enum class IntersectionStatus : std::int8_t {
    Intersected = 1,
    Refused = 0,        // the rays give no reliable point (sigma_h above 1000 m, singular
                        // rays) or a non-finite one (then NaN)
    TooFewImages = -1,  // measured in fewer than two images: NaN
};

struct PointIntersection {
    double lon = 0, lat = 0, h = 0, sigma_h = 0;  // degrees, metres
    IntersectionStatus status = IntersectionStatus::TooFewImages;
};

// The forward intersection of every point of a block from its measurements,
// in their order, with the attached models (SpaceIntersectionRMF point by
// point: the same bits), spread over the library's threads; the results do
// not depend on their number. Refused points keep what the intersection
// left in lon, lat, h. Throws Error where an image has no model.
VORRASK_API std::vector<PointIntersection> intersect_points(const Block& block);

class Dem;

// What a block adjustment runs on: the dense engine of the legacy entry
// points (BlockAdjustmentRMF_Shift / _Affine: their bits, 20 iterations) or
// the sparse engine of vorrask/sparse_adjustment.hpp (any number of images,
// priors, iterated to convergence).
enum class AdjustEngine : std::int8_t { Dense = 0, Sparse = 1 };

struct BlockAdjustOptions {
    CorrectionModel model = CorrectionModel::Affine;
    // A block with neither control points nor priors nor fixed images is
    // refused unless it may float: its ground position then follows the
    // tie points' start values.
    bool floating = false;

    // Priors (each one makes the adjustment run on the sparse engine).
    //   prior_sigma: with priors set, the a priori standard deviation of
    //   every image's correction parameters, CL0 CLS CLL CS0 CSS CSL
    //   (pixels; pixels per pixel); a NaN entry takes that parameter's
    //   default (default_prior_sigma: CL0 and CS0 the image file's ERR_BIAS
    //   over its ground sample distance, 10 px where the file gives none;
    //   the linear terms 1e-4), 0 no prior on that parameter.
    bool priors = false;
    std::array<double, 6> prior_sigma{kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
    // Virtual control points of the delivered models (a 3 x 3 grid per
    // image), sigma in pixels; 0: none.
    double virtual_control_px = 0;
    // Images (positions in block.images) held at their delivered
    // correction.
    std::vector<std::int32_t> fixed_images;
    // A height prior on every tie and check point from a DEM: the DEM's
    // height at the point's position after two iterations that start from
    // its start position with the DEM height there, with this sigma
    // (metres); the block is then adjusted from those positions (the
    // iterations count both runs). Points off the DEM or on its holes get
    // none. Null: none.
    const Dem* height_dem = nullptr;
    double height_sigma_m = 0;
    // The a priori standard deviation of a measurement, pixels:
    // measurements weigh 1 / sigma^2 (1: the dense engine's unit weight;
    // another value runs the sparse engine). Priors and height priors are absolute, so with them
    // give the measurements' real noise: the sigmas of what the priors
    // decide then come out right.
    double measurement_sigma_px = 1;
    // Flag gross errors by iterative reweighting (Huber, then a hard cut).
    bool robust = false;
    // The most iterations per stage of the sparse engine (0: its default,
    // 50); setting it runs the sparse engine.
    int max_iterations = 0;
    // Runs the sparse engine also where the dense one would do.
    bool sparse_engine = false;
    // The sparse engine's memory budget for the factor of the reduced
    // system, megabytes (0: a quarter of the physical memory). A block whose
    // factor would not fit is solved by conjugate gradients instead, and its
    // posterior sigmas then cost a solve per correction parameter.
    double factor_memory_mb = 0;

    std::function<void(const AdjustIteration&)> on_iteration;  // may be empty
};

// Whether the options ask for the sparse engine: a block beyond the dense
// engine's kMaxAdjustedImages images, or any of the options above.
VORRASK_API AdjustEngine engine_for(std::size_t image_count, const BlockAdjustOptions& options);

struct AdjustedPoint {
    double lat = 0, lon = 0, h = 0;
    double sigma_lat = 0, sigma_lon = 0, sigma_h = 0;  // posterior
    bool gross_error = false;
};

struct AdjustedImage {
    _rpc_2 corrected{};            // the image's record with its estimated correction
    ImageCorrection correction;    // the estimate
    std::array<double, 6> correction_sigma{};  // CL0 CLS CLL CS0 CSS CSL, posterior
    std::array<double, 6> prior_sigma{};       // the priors used (0: none)
    bool fixed = false;            // held at the delivered correction
    std::size_t measurements = 0;
    double rms_before = 0;  // pixels, residuals of the bare model at the adjusted points
    double rms_after = 0;   // pixels, with the correction
};

// A measurement's residual: measured minus predicted by the corrected
// model at the adjusted point, pixels.
struct MeasurementResidual {
    double sample = 0, line = 0;
};

// The check points' errors, adjusted minus surveyed, metres east, north and
// up (ground_offset_metres); check points without surveyed coordinates are
// not counted. Zero where there are none.
struct CheckPointErrors {
    std::size_t count = 0;
    std::array<double, 3> rms{};      // root mean square per axis
    std::array<double, 3> largest{};  // largest absolute error per axis
};

struct BlockAdjustment {
    CorrectionModel model = CorrectionModel::Affine;
    AdjustEngine engine = AdjustEngine::Dense;
    std::size_t control_points = 0;
    // No control points, but priors or fixed images hold the block where
    // the delivered models put it (with neither, control_points 0 means the
    // block floated).
    bool anchored = false;
    double sigma0 = 0;               // pixels
    // The iterations run (the dense engine: its fixed count) and the last
    // one's largest changes (pixels, a linear term at the image's far edge;
    // metres: NaN for the dense engine, which does not report it).
    int iterations = 0;
    double last_correction_change_px = 0;
    double last_point_change_m = 0;
    // The sparse engine solved its reduced systems by conjugate gradients,
    // the factor being beyond its memory budget (sparse_adjustment.hpp).
    bool conjugate_gradients = false;
    double virtual_control_px = 0;   // as asked
    std::size_t height_priors = 0;   // points given a DEM height
    double height_sigma_m = 0;
    // Per measurement, in the block's order: 1 where the robust
    // reweighting flagged it (empty without robust).
    std::vector<std::uint8_t> measurement_flagged;
    std::size_t flagged_measurements = 0;
    std::vector<AdjustedImage> images;
    std::vector<AdjustedPoint> points;  // in the block's order
    // One per measurement of the block, in block.measurements' order.
    std::vector<MeasurementResidual> residuals;
    CheckPointErrors check_points;
};

// The most images the dense engine takes: it holds one measurement slot
// per image in the legacy point record.
constexpr int kMaxAdjustedImages = 64;

// Adjusts the block (its models attached) on the engine engine_for()
// chooses: blocks of up to kMaxAdjustedImages images without priors, fixed
// images, height priors, robust, an iteration count or a measurement sigma
// run the dense engine
// of BlockAdjustmentRMF_Shift / _Affine, to their bits; all others the
// sparse engine (equal to the dense one to 1e-9 px where both run), which
// iterates until the largest correction change is at most 1e-10 px and the
// largest point change at most 1e-6 m. First checks, each refusal an Error
// with its reason: every model is a usable record, every point sound
// (point_problem), every image index has a model, one measurement per point
// and image, every tie and check point is measured in at least two images
// (or has a height prior), every image that is not fixed has the
// measurements its correction needs, the block has control points, priors
// or fixed images (or may float), more observations than unknowns. Tie
// points without coordinates start from the intersection of their rays with
// the bare models. Check points are adjusted as tie points and compared
// afterwards. After the solve it refuses a solution that is not finite (a
// singular block, overflowing weights), one the sparse engine did not
// converge to within its iterations, and a correction whose linear part is
// singular or far from the identity (|1 + CLL|, |1 + CSS| outside 0.5 to
// 2, or a determinant below 0.25: such a model maps the image onto a line
// or a point), naming the image.
VORRASK_API BlockAdjustment adjust(const Block& block, const BlockAdjustOptions& options = {});

// Against absolute priors (priors, virtual control, a DEM height prior) the
// measurements weigh by their real noise, so that the sigmas of what the
// priors decide come out right: sets options.measurement_sigma_px to
// noise_px (pixels) where the options hold such priors, and leaves the
// unit weight of the legacy adjustments otherwise.
VORRASK_API void weigh_by_noise(BlockAdjustOptions& options, double noise_px);

// The offset of a point from a reference point, metres east, north and up,
// on the reference's local scale (a check point's error: adjusted minus
// surveyed).
VORRASK_API std::array<double, 3> ground_offset_metres(double ref_lat, double ref_lon,
                                                       double ref_h, double lat, double lon,
                                                       double h);

}  // namespace vorrask

#endif
