/*
 * Vorrask: photogrammetry with satellite images described by the rational
 * function model (RFM).
 *
 * This is the library's only public header. It declares
 *   - _rpc_2        one image's RPC record (177 doubles),
 *   - POINT_STRUCT  one tie or control point of a block (2352 bytes),
 *   - CLASS_RFM     the photogrammetric operations and the map conversions,
 *   - six free functions of the national coordinate system and the
 *     Transverse Mercator projection,
 *   - the message hook through which the library shows its messages.
 *
 * Conventions
 *   - Angles at the interface are degrees, except TM_Projection_Forward and
 *     TM_Projection_Inverse, which take and give radians. Heights, eastings
 *     and northings are metres, image coordinates pixels.
 *   - The projection takes a ground point as longitude, latitude, height and
 *     the intersections return it in that order; POINT_STRUCT holds latitude
 *     before longitude. Image points are passed sample before line.
 *   - int results: 1 success, 0 failure; the coordinate functions return 1,
 *     93 (point projects into infinity) or 95 (latitude does not converge).
 *   - Nothing throws. Degenerate numbers (zero scales or denominators,
 *     singular geometry) show as infinite or NaN results, not as errors;
 *     vorrask::rpc_record_problem (<vorrask/record_checks.hpp>) finds the
 *     records that cause them. A failed file operation returns 0.
 *
 * Threads
 *   The photogrammetric operations keep no state and may run concurrently on
 *   different data. The coordinate functions (CHINA_Coords_Parameter_Init,
 *   TM_Projection_*, CHINA_2_WGS84, WGS84_2_CHINA, Map2Geographic,
 *   Geographic2Map) read and rewrite one module-wide coordinate state without
 *   any synchronisation: the host must serialise all calls into them.
 */
#ifndef VORRASK_VORRASK_H
#define VORRASK_VORRASK_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#  if defined(VORRASK_BUILDING)
#    define VORRASK_API __declspec(dllexport)
#  else
#    define VORRASK_API __declspec(dllimport)
#  endif
#else
#  define VORRASK_API __attribute__((visibility("default")))
#endif

/* ---------------------------------------------------------------------------
 * One image's rational polynomial coefficients and its image-space affine
 * correction. Coefficient element k multiplies term t_k of the RPC00B cubic
 * term list. The correction is
 *   sample = CS0 + (1 + CSS) * samp_rpc + CSL * line_rpc
 *   line   = CL0 + CLS * samp_rpc + (1 + CLL) * line_rpc
 * The reserved blocks are never read or written by the library.
 * ------------------------------------------------------------------------- */
struct _rpc_2 {
    double LINE_OFF;
    double LINE_SCALE;
    double SAMP_OFF;
    double SAMP_SCALE;
    double LONG_OFF;
    double LONG_SCALE;
    double LAT_OFF;
    double LAT_SCALE;
    double HEIGHT_OFF;
    double HEIGHT_SCALE;
    double LINE_NUM_COEFF[20];
    double LINE_DEN_COEFF[20];
    double RESERVED_1[40];
    double SAMP_NUM_COEFF[20];
    double SAMP_DEN_COEFF[20];
    double RESERVED_2[41];
    double CL0;
    double CLS;
    double CLL;
    double CS0;
    double CSS;
    double CSL;
};

static_assert(sizeof(_rpc_2) == 177 * sizeof(double), "_rpc_2 is 177 doubles");
static_assert(offsetof(_rpc_2, LINE_OFF) == 0 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, LINE_SCALE) == 1 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, SAMP_OFF) == 2 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, SAMP_SCALE) == 3 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, LONG_OFF) == 4 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, LONG_SCALE) == 5 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, LAT_OFF) == 6 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, LAT_SCALE) == 7 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, HEIGHT_OFF) == 8 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, HEIGHT_SCALE) == 9 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, LINE_NUM_COEFF) == 10 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, LINE_DEN_COEFF) == 30 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, RESERVED_1) == 50 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, SAMP_NUM_COEFF) == 90 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, SAMP_DEN_COEFF) == 110 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, RESERVED_2) == 130 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, CL0) == 171 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, CLS) == 172 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, CLL) == 173 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, CS0) == 174 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, CSS) == 175 * sizeof(double), "_rpc_2 layout");
static_assert(offsetof(_rpc_2, CSL) == 176 * sizeof(double), "_rpc_2 layout");

/* ---------------------------------------------------------------------------
 * One tie or control point of a block adjustment.
 *   kind         0 control point (known coordinates, weighted by the sigmas),
 *                1 tie point (coordinates estimated and written back),
 *                other: estimated, not written back.
 *   gross_error  set to 1 by the adjustments' gross-error test, never cleared.
 *   sample/line  element j: measurement in image j; POINT_MISSING in either
 *                means "not measured in image j".
 *   sigma_*      a priori (control points) in, posterior (all points) out.
 * The reserved fields are never read or written by the library.
 * ------------------------------------------------------------------------- */
struct POINT_STRUCT {
    unsigned char reserved1[2];
    std::int16_t kind;
    unsigned char reserved2[160];
    std::int32_t gross_error;
    double sample[64];
    double line[64];
    double lat;
    double lon;
    double h;
    double sigma_lat;
    double sigma_lon;
    double sigma_h;
    unsigned char reserved3[1112];
};

/* Marker of a missing measurement in POINT_STRUCT::sample / line (exact). */
constexpr double POINT_MISSING = -99999.0;

static_assert(sizeof(POINT_STRUCT) == 2352, "POINT_STRUCT is 2352 bytes");
static_assert(offsetof(POINT_STRUCT, reserved1) == 0, "POINT_STRUCT layout");
static_assert(offsetof(POINT_STRUCT, kind) == 2, "POINT_STRUCT layout");
static_assert(offsetof(POINT_STRUCT, reserved2) == 4, "POINT_STRUCT layout");
static_assert(offsetof(POINT_STRUCT, gross_error) == 164, "POINT_STRUCT layout");
static_assert(offsetof(POINT_STRUCT, sample) == 168, "POINT_STRUCT layout");
static_assert(offsetof(POINT_STRUCT, line) == 680, "POINT_STRUCT layout");
static_assert(offsetof(POINT_STRUCT, lat) == 1192, "POINT_STRUCT layout");
static_assert(offsetof(POINT_STRUCT, lon) == 1200, "POINT_STRUCT layout");
static_assert(offsetof(POINT_STRUCT, h) == 1208, "POINT_STRUCT layout");
static_assert(offsetof(POINT_STRUCT, sigma_lat) == 1216, "POINT_STRUCT layout");
static_assert(offsetof(POINT_STRUCT, sigma_lon) == 1224, "POINT_STRUCT layout");
static_assert(offsetof(POINT_STRUCT, sigma_h) == 1232, "POINT_STRUCT layout");
static_assert(offsetof(POINT_STRUCT, reserved3) == 1240, "POINT_STRUCT layout");

/* ---------------------------------------------------------------------------
 * Message hook. Every message the library shows to a user (file errors, the
 * space intersection's refusal, the projection's and packed-angle messages)
 * goes through the installed handler exactly once per failure, before the
 * failing operation returns. The C++ interface's readers also pass their
 * warnings ("warning: ...", e.g. a file whose last line has no line end)
 * once per read. Chinese texts arrive GBK-encoded (code page
 * 936), the others are ASCII.
 *
 * The default handler shows a modal box with one OK button on Windows; on
 * other systems it writes the text, converted to UTF-8, and a line feed to
 * standard error. Set_Message_Box_Handler installs a handler and returns the
 * previous one; a null handler restores the default.
 * ------------------------------------------------------------------------- */
typedef void (*Message_Box_Handler)(const char* text);
VORRASK_API Message_Box_Handler Set_Message_Box_Handler(Message_Box_Handler handler);

/* ---------------------------------------------------------------------------
 * The photogrammetric operations and the map conversions. The class carries
 * no data: any object, also a copy or a temporary, serves for any call.
 * ------------------------------------------------------------------------- */
class VORRASK_API CLASS_RFM {
public:
    CLASS_RFM();
    CLASS_RFM(const CLASS_RFM&);
    virtual ~CLASS_RFM();
    CLASS_RFM& operator=(const CLASS_RFM&);

    /* Reads an RPC text file into *rpc (the reserved blocks are left as they
     * are). Returns 0, with a message and *rpc untouched, when the file
     * cannot be opened or read ("file does not exist"), and when it is short
     * or malformed (fewer than the ten header values and the 80 coefficients,
     * a word where a number is due) or larger than 16 MiB (the second
     * message, "file is malformed, not a valid RPC parameter file"). Numbers
     * are read as a "%lf" scan reads them: hexadecimal floating point
     * ("0x1.8p3"), nan and inf are accepted; values beyond the double range
     * read as +-infinity or 0. */
    int ReadRPCParameters(const char* path, _rpc_2* rpc);

    /* Writes the record (a copy) as an RPC text file of 100 lines, including
     * the correction section. Returns 0 with a message when the file cannot
     * be opened or written completely (a full disk or device). A symbolic
     * link is followed (a dangling one creates its target). An ordinary file
     * with one name is replaced atomically by a new file with its owner,
     * group and mode, and the folder is synced: a failed write leaves it as
     * it was (on POSIX systems; on Windows the file is rewritten in place).
     * A file with several hard links is rewritten in place, so that every
     * name sees the new content, once the space of the new content is
     * reserved: a full disk leaves the old content. A FIFO or device is
     * written directly. */
    int WriteRPCParameters(const char* path, _rpc_2 rpc);

    /* Ground point (lon, lat in degrees, h in metres) to the corrected image
     * point; the first output receives the sample. Always returns 1. */
    int BackProjectionRMF(const _rpc_2& rpc, double* sample, double* line,
                          double lon, double lat, double h);

    /* Corrected image point at a known height to longitude (first output) and
     * latitude. Always returns 1; degenerate input gives non-finite values.
     * The passes stop once the estimate repeats an earlier one and return
     * what the full 20 passes would. */
    int SingleRayIntersectionRMF(const _rpc_2& rpc, double sample, double line,
                                 double* lon, double* lat, double h);

    /* Forward intersection of image_count >= 2 rays. sample[] and line[] are
     * overwritten with the normalised observations. Returns 1, or 0 when
     * fewer than two images are given (with a message), the normal matrix is
     * singular, or sigma_h exceeds 1000 m or is NaN (outputs then written).
     * sigma_h may be null. The passes stop once the estimate repeats an
     * earlier one and return what the full 20 passes would. */
    int SpaceIntersectionRMF(int image_count, _rpc_2* rpc, double* sample,
                             double* line, double* lon, double* lat, double* h,
                             double* sigma_h);

    /* Block adjustment with a line and sample shift per image (CL0, CS0).
     * image_count must be 1..64, point_count at least 1 and no pointer null,
     * otherwise 0 is returned and nothing is touched. Returns 0 also when
     * scratch memory cannot be obtained (records as on entry), else 1. */
    int BlockAdjustmentRMF_Shift(int image_count, _rpc_2* rpc, int point_count,
                                 POINT_STRUCT* points, double* sigma0);

    /* As BlockAdjustmentRMF_Shift, with all six correction parameters. */
    int BlockAdjustmentRMF_Affine(int image_count, _rpc_2* rpc, int point_count,
                                  POINT_STRUCT* points, double* sigma0);

    /* Map coordinates to WGS84 geographic ones and back.
     *   type 0: UTM on WGS84, zone 1..60 north, -1..-60 south (false
     *           northing 10000000); the height is copied unchanged
     *   type 2/3: national datum 2050, 6 / 3 degree zones (13..23 / 24..46)
     *   type 4/5: national datum 2049, 6 / 3 degree zones (13..23 / 24..46)
     * Other types, and zones the type does not know (type 0: anything but
     * 1..60 and -1..-60), return at once with every output as passed, the
     * height included. Every call sets the module-wide coordinate state up
     * anew for its type and zone (see Threads above). */
    void Map2Geographic(int type, int zone, double easting, double northing,
                        double height, double* lon, double* lat, double* h);
    void Geographic2Map(int type, int zone, double lon, double lat, double h,
                        double* easting, double* northing, double* height);

private:
    /* In-place Gauss-Jordan inversion without pivoting. */
    void _ComputerMatrixInvert(double* a, int n);
    /* Solves a x = b without pivoting; b receives x, a is left unchanged. */
    void _Solve_NormalMatrix(double* a, double* b, int n);
};

/* ---------------------------------------------------------------------------
 * National coordinate system and Transverse Mercator projection. These use
 * the module-wide coordinate state (see Threads above).
 * ------------------------------------------------------------------------- */

/* Selects datum (2050 or 2049), zone width (6 or 3) and zone (13..23 for 6,
 * 24..46 for 3). Returns 1, or 0 with the state unchanged for any other
 * input. */
VORRASK_API int CHINA_Coords_Parameter_Init(int datum_code, int zone_width, int zone);

/* Derives the projection constants from the national state. Returns 1. */
VORRASK_API int TM_Projection_Init();

/* Longitude and latitude in radians to easting and northing in metres.
 * Returns 1, or 93 (outputs unwritten). The spherical form clamps its
 * arc-cosine's argument to -1..1, so that rounding past 1 (on the equator)
 * gives the origin latitude's northing instead of NaN. */
VORRASK_API int TM_Projection_Forward(double lon_rad, double lat_rad, double* x, double* y);

/* Easting and northing in metres to longitude and latitude in radians.
 * Returns 1, or 95 (outputs unwritten). */
VORRASK_API int TM_Projection_Inverse(double x, double y, double* lon_rad, double* lat_rad);

/* National grid (easting with its zone in the millions, northing, height on
 * the national ellipsoid) to WGS84 longitude, latitude (degrees) and height.
 * Both datum conversions go through geocentric coordinates; the way back to
 * latitude and height runs at most 100 passes (until both change by less
 * than 1e-15; where the passes alternate between two values it stops early
 * with the state the full count reaches) and takes the height as
 * p cos(phi) + Z sin(phi) - a^2 / N, exact on every meridian and at the
 * poles. */
VORRASK_API void CHINA_2_WGS84(double easting, double northing, double height,
                               double* lon, double* lat, double* h);

/* WGS84 longitude, latitude (degrees) and height to the national grid. */
VORRASK_API void WGS84_2_CHINA(double lon, double lat, double h,
                               double* easting, double* northing, double* height);

#endif /* VORRASK_VORRASK_H */
