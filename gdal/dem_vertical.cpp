/*
 * Turns a DEM window's heights into ellipsoidal ones in place and returns a sentence saying what
 * was done. The cases are tried in order: a constant offset from the caller wins, then a reference
 * without a vertical part leaves the heights alone, and otherwise PROJ converts them row by row.
 * The conversion fills a copy that replaces the caller's heights only at the end, so the early
 * returns that say "taken as given" leave them untouched. NaN marks a cell without height, on
 * input and on output.
 */
#include "gdal/dem_vertical.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "gdal/gdal_errors.h"

namespace vorrask::detail {

namespace {

// Fixed at three decimals: 47.12345 becomes "47.123".
std::string number(double v) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.3f", v);
    return text;
}

struct TransformDeleter {
    void operator()(OGRCoordinateTransformation* t) const { OGRCoordinateTransformation::DestroyCT(t); }
};

}  // namespace

std::string make_ellipsoidal(const OGRSpatialReference* srs, const double gt[6], int columns,
                             int rows, std::vector<double>* z, const GdalDemOptions& options) {
    // An offset from the caller takes precedence even where the reference declares a vertical
    // datum. NaN cells stay NaN under the addition.
    if (options.has_geoid_offset) {
        for (double& v : *z) v += options.geoid_offset;
        return "heights plus a constant geoid offset of " + number(options.geoid_offset) +
               " m (no geoid conversion)";
    }
    if (!srs || !srs->IsCompound())
        return "heights taken as given (the DEM declares no vertical datum)";
    const char* vertical = srs->GetAttrValue("COMPD_CS|VERT_CS");
    const std::string name = vertical ? vertical : "its vertical datum";

    OGRSpatialReference source(*srs);
    // Puts x (longitude or easting) first on both sides, whatever axis order the authority
    // defines, to match the x and y computed from the geotransform below.
    source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRSpatialReference wgs84_3d;
    wgs84_3d.importFromEPSG(4979);
    wgs84_3d.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationOptions no_ballpark;
    no_ballpark.SetBallparkAllowed(false);  // a ballpark would leave the heights unchanged
    std::unique_ptr<OGRCoordinateTransformation, TransformDeleter> to_ellipsoid;
    {
        QuietErrors quiet;
        to_ellipsoid.reset(OGRCreateCoordinateTransformation(&source, &wgs84_3d, no_ballpark));
    }
    if (!to_ellipsoid)
        return "heights taken as given: PROJ has no transformation from " + name +
               " to ellipsoidal heights (its geoid grid is missing?)";

    // One row at a time: the cells' centres with their heights.
    std::vector<double> x(columns), y(columns), h(columns);
    std::vector<int> ok(columns);
    std::vector<double> out(*z);
    long converted = 0, failed = 0;
    double low = INFINITY, high = -INFINITY;
    QuietErrors quiet;
    for (int j = 0; j < rows; ++j) {
        double* row = out.data() + static_cast<std::size_t>(j) * columns;
        for (int i = 0; i < columns; ++i) {
            x[i] = gt[0] + (i + 0.5) * gt[1] + (j + 0.5) * gt[2];
            y[i] = gt[3] + (i + 0.5) * gt[4] + (j + 0.5) * gt[5];
            // A cell without height still needs a finite number for the call; its result is
            // ignored, because row[i] stays NaN and is skipped below.
            h[i] = std::isnan(row[i]) ? 0.0 : row[i];
        }
        // The return value is not used: each point's outcome is read from ok, so one bad cell does
        // not cost the rest of the row.
        to_ellipsoid->Transform(columns, x.data(), y.data(), h.data(), ok.data());
        for (int i = 0; i < columns; ++i) {
            if (std::isnan(row[i])) continue;
            if (!ok[i] || !std::isfinite(h[i])) {
                row[i] = NAN;  // a height that could not be converted is no height
                ++failed;
                continue;
            }
            // How far the conversion moved this height; the smallest and largest moves go into the
            // note.
            const double shift = h[i] - row[i];
            low = std::fmin(low, shift);
            high = std::fmax(high, shift);
            row[i] = h[i];
            ++converted;
        }
    }
    // z still holds the original heights here. A window made only of NaN cells has failed == 0 and
    // goes on to the normal note, without a range.
    if (converted == 0 && failed > 0)
        return "heights taken as given: PROJ converted none of them from " + name;
    z->swap(out);
    std::string note = "heights converted from " + name + " to ellipsoidal through PROJ";
    if (converted > 0)
        note += " (geoid undulation " + number(low) + " to " + number(high) + " m)";
    if (failed > 0)
        note += "; " + std::to_string(failed) + " cells PROJ could not convert have no height";
    return note;
}

}  // namespace vorrask::detail
