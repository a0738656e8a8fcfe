// The model object: one immutable vorrask::RpcModel, its numbers as read-only
// numpy views, pickling, reading, writing and the folded correction.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "bindings.h"
#include "vorrask/config.hpp"
#if VORRASK_HAVE_GDAL
#include "vorrask/gdal.hpp"
#endif
#include "vorrask/fold.hpp"
#include "vorrask/gdal_metadata.hpp"
#include "vorrask/record_checks.hpp"
#include "vorrask/rpc_model.hpp"

namespace vorrask_py {

namespace {

// Length of the record when seen as a flat array of doubles. record_from, the `record` view and
// RECORD_LENGTH all depend on _rpc_2 being made of doubles alone.
constexpr std::size_t kRecordLength = sizeof(_rpc_2) / sizeof(double);
// Stored first in the pickled tuple and compared in from_state. Raise it whenever the tuple's
// order or meaning changes, or when a struct stored as raw bytes changes layout without changing
// size, which the size check cannot notice.
constexpr int kStateVersion = 1;

const char* format_label(vorrask::RpcFormat f) { return vorrask::format_name(f); }

// Python's format names come in here; an unknown one becomes a ValueError listing the accepted
// names.
vorrask::RpcFormat parse_format(const std::string& name) {
    vorrask::RpcFormat f;
    if (!vorrask::parse_format_name(name, &f))
        throw py::value_error("unknown format \"" + name +
                              "\": expected vorrask, rpc-txt, rpb, dg-xml, dimap-v2, dimap-v3 "
                              "or gdal");
    return f;
}

// The record's fields by name: offset and length in doubles.
py::dict record_fields() {
    py::dict d;
    auto add = [&](const char* name, std::size_t offset, std::size_t bytes) {
        // Byte offsets become indices into the flat record: a field 16 bytes in is at index 2 with
        // 8-byte doubles.
        d[name] = py::make_tuple(offset / sizeof(double), bytes / sizeof(double));
    };
// Name, offset and length all come from the one struct member, so they cannot disagree. A field
// added to _rpc_2 still needs its own line below to be visible from Python.
#define VORRASK_PY_FIELD(f) add(#f, offsetof(_rpc_2, f), sizeof(_rpc_2::f))
    VORRASK_PY_FIELD(LINE_OFF);
    VORRASK_PY_FIELD(LINE_SCALE);
    VORRASK_PY_FIELD(SAMP_OFF);
    VORRASK_PY_FIELD(SAMP_SCALE);
    VORRASK_PY_FIELD(LONG_OFF);
    VORRASK_PY_FIELD(LONG_SCALE);
    VORRASK_PY_FIELD(LAT_OFF);
    VORRASK_PY_FIELD(LAT_SCALE);
    VORRASK_PY_FIELD(HEIGHT_OFF);
    VORRASK_PY_FIELD(HEIGHT_SCALE);
    VORRASK_PY_FIELD(LINE_NUM_COEFF);
    VORRASK_PY_FIELD(LINE_DEN_COEFF);
    VORRASK_PY_FIELD(SAMP_NUM_COEFF);
    VORRASK_PY_FIELD(SAMP_DEN_COEFF);
    VORRASK_PY_FIELD(CL0);
    VORRASK_PY_FIELD(CLS);
    VORRASK_PY_FIELD(CLL);
    VORRASK_PY_FIELD(CS0);
    VORRASK_PY_FIELD(CSS);
    VORRASK_PY_FIELD(CSL);
#undef VORRASK_PY_FIELD
    return d;
}

_rpc_2 record_from(const Doubles& a) {
    // The length must be checked before the memcpy, which always reads sizeof(_rpc_2) bytes from
    // the array.
    require_length(a, static_cast<py::ssize_t>(kRecordLength), "record");
    _rpc_2 rpc{};
    std::memcpy(&rpc, a.data(), sizeof(rpc));
    return rpc;
}

// The flag decides between None and a tuple, so an absent domain never shows its stored numbers.
py::object domain_tuple(bool has, const double* v, int n) {
    if (!has) return py::none();
    py::tuple t(n);
    for (int i = 0; i < n; ++i) t[i] = v[i];
    return std::move(t);
}

// Inverse of domain_tuple. None returns false and leaves v unwritten, so callers may read v only
// after true; a sequence of another length throws and names the field.
template <int N>
bool domain_from(const py::object& o, double (&v)[N], const char* name) {
    if (o.is_none()) return false;
    auto seq = o.cast<py::sequence>();
    if (seq.size() != N)
        throw py::value_error(std::string(name) + ": expected " + std::to_string(N) + " numbers");
    for (int i = 0; i < N; ++i) v[i] = seq[i].cast<double>();
    return true;
}

py::bytes raw_bytes(const void* p, std::size_t n) {
    return py::bytes(static_cast<const char*>(p), n);
}

template <class T>
void from_bytes(const py::bytes& b, T* out, const char* what) {
    const std::string s = b;
    // A size mismatch means the bytes were written with another struct layout, so they are refused
    // before being copied over the object.
    if (s.size() != sizeof(T)) throw py::value_error(std::string("bad pickled ") + what);
    std::memcpy(out, s.data(), sizeof(T));
}

// Assembles a model from the constructor's arguments. The format and the image-to-ground part are
// not among them and keep the defaults of RpcModel.
vorrask::RpcModel build(const Doubles& record, double err_bias, double err_rand,
                        const py::object& image_domain, const py::object& ground_domain,
                        const std::string& source, const std::string& note) {
    vorrask::RpcModel m;
    m.rpc = record_from(record);
    m.err_bias = err_bias;
    m.err_rand = err_rand;
    double img[4], gnd[6];
    // The assignment inside the condition is intended: it records whether a domain was given and
    // guards the read of img, which is uninitialised otherwise.
    if ((m.has_image_domain = domain_from(image_domain, img, "image_domain")))
        m.image_domain = {img[0], img[1], img[2], img[3]};
    if ((m.has_ground_domain = domain_from(ground_domain, gnd, "ground_domain")))
        m.ground_domain = {gnd[0], gnd[1], gnd[2], gnd[3], gnd[4], gnd[5]};
    m.source = source;
    m.note = note;
    return m;
}

// Flattens the model into ten plain values for pickling. from_state reads them back by position,
// so the two must change together, and the domain numbers must keep the order used there.
py::tuple state_of(const Model& model) {
    const vorrask::RpcModel& m = *model.p;
    const ::vorrask::ImageDomain& i = m.image_domain;
    const ::vorrask::GroundDomain& g = m.ground_domain;
    const double img[4] = {i.first_col, i.first_row, i.last_col, i.last_row};
    const double gnd[6] = {g.min_lon, g.max_lon, g.min_lat, g.max_lat, g.min_h, g.max_h};
    return py::make_tuple(kStateVersion, raw_bytes(&m.rpc, sizeof(m.rpc)), m.err_bias,
                          m.err_rand, domain_tuple(m.has_image_domain, img, 4),
                          domain_tuple(m.has_ground_domain, gnd, 6),
                          m.has_image_to_ground
                              ? py::object(raw_bytes(&m.image_to_ground, sizeof(m.image_to_ground)))
                              : py::object(py::none()),
                          static_cast<int>(m.format), m.source, m.note);
}

Model from_state(const py::tuple& t) {
    // The size is tested first, so an empty or short tuple is refused before t[0] is read.
    if (t.size() != 10 || t[0].cast<int>() != kStateVersion)
        throw py::value_error("pickled model of an unknown layout");
    vorrask::RpcModel m;
    from_bytes(t[1].cast<py::bytes>(), &m.rpc, "record");
    m.err_bias = t[2].cast<double>();
    m.err_rand = t[3].cast<double>();
    double img[4], gnd[6];
    if ((m.has_image_domain = domain_from(t[4], img, "image_domain")))
        m.image_domain = {img[0], img[1], img[2], img[3]};
    if ((m.has_ground_domain = domain_from(t[5], gnd, "ground_domain")))
        m.ground_domain = {gnd[0], gnd[1], gnd[2], gnd[3], gnd[4], gnd[5]};
    // None at this position means that the model had no image-to-ground part.
    if ((m.has_image_to_ground = !t[6].is_none()))
        from_bytes(t[6].cast<py::bytes>(), &m.image_to_ground, "image-to-ground model");
    const int f = t[7].cast<int>();
    // The number is checked before it becomes an enum value. GdalRaster is the upper bound, so a
    // format numbered above it would be refused here until the bound is moved.
    if (f < 0 || f > static_cast<int>(vorrask::RpcFormat::GdalRaster))
        throw py::value_error("pickled model of an unknown format");
    m.format = static_cast<vorrask::RpcFormat>(f);
    m.source = t[8].cast<std::string>();
    m.note = t[9].cast<std::string>();
    return make_model(std::move(m));
}

// Exact comparison with zero is meant: any nonzero term, however small, counts as a correction.
bool has_correction(const _rpc_2& r) {
    return r.CL0 != 0 || r.CLS != 0 || r.CLL != 0 || r.CS0 != 0 || r.CSS != 0 || r.CSL != 0;
}

// The model with its correction folded into the coefficients, as the
// export does.
Model folded(const Model& model) {
    // With nothing to fold the given model is returned as it is, keeping its source, note and
    // format.
    if (!has_correction(model.rpc())) return model;
    vorrask::RpcModel m;
    {
        // Folding reads only the immutable C++ model, so it can run without the GIL.
        py::gil_scoped_release unlocked;
        m = vorrask::fold_correction(*model.p);
    }
    return make_model(std::move(m));
}

// The sidecar containers (text and XML), found from the content or named.
vorrask::RpcModel read_sidecar(const std::string& path, const std::string& format) {
    vorrask::ReadOptions options;
    // An empty name leaves the options at their defaults; a given one forces that reader.
    if (!format.empty()) {
        options.force_format = true;
        options.format = parse_format(format);
    }
    return vorrask::read_rpc(path, options);
}

// GDAL support has to be both compiled in and available at run time.
bool have_gdal() {
#if VORRASK_HAVE_GDAL
    return vorrask::gdal::available();
#else
    return false;
#endif
}

vorrask::RpcModel read_raster(const std::string& path) {
#if VORRASK_HAVE_GDAL
    // Checked here too, because read_model comes straight to this function for the format "gdal",
    // without asking have_gdal first. If the check fails, control falls through to the error
    // below.
    if (have_gdal()) return vorrask::gdal::read_raster_rpc(path);
#endif
    throw vorrask::Error(path + ": reading RPC models from rasters needs the GDAL component, "
                         "which this build lacks");
}

// A named format is read as that; otherwise the sidecar readers try the
// content, and a raster GDAL opens is the last resort.
Model read_model(const std::string& path, const std::string& format) {
    // The result is dropped on purpose: the call only rejects an unknown name before any file is
    // touched.
    if (!format.empty()) parse_format(format);
    vorrask::RpcModel m;
    {
        py::gil_scoped_release unlocked;
        // An explicit "gdal" goes directly to the raster reader; the sidecar readers are not
        // tried.
        if (format == "gdal") {
            m = read_raster(path);
        } else {
            try {
                m = read_sidecar(path, format);
            } catch (const vorrask::Error& sidecar) {
                // The raster attempt is made only when no format was named and GDAL is there. In
                // the other cases the sidecar error is the one that helps the caller, so it is
                // rethrown unchanged.
                if (!format.empty() || !have_gdal()) throw;
                try {
                    m = read_raster(path);
                } catch (const vorrask::Error& raster) {
                    // Both attempts failed, and either may be the one the caller cares about, so
                    // the two messages are joined.
                    throw vorrask::Error(std::string(sidecar.what()) + "; as a raster: " +
                                         raster.what());
                }
            }
        }
    }
    return make_model(std::move(m));
}

void write_model(const Model& model, const std::string& path, const std::string& format) {
    // Parsed before the GIL is released and before writing starts, so a wrong name leaves the
    // target path untouched.
    const vorrask::RpcFormat f = parse_format(format);
    py::gil_scoped_release unlocked;
    vorrask::write_rpc(path, *model.p, f);
}

}  // namespace

// Every model handed to Python is wrapped here. The const in the shared pointer keeps it from
// changing afterwards, which is what lets other threads read it without the GIL and numpy views
// point into it.
Model make_model(vorrask::RpcModel m) {
    return Model{std::make_shared<const vorrask::RpcModel>(std::move(m))};
}

// GDAL's RPC metadata as text keys and values, through the library's mapping.
Model from_metadata(const py::dict& items, const std::string& source) {
    vorrask::MetadataItems list;
    // Keys and values must both be Python strings or convert to them; anything else fails in the
    // cast.
    for (const auto& item : items)
        list.emplace_back(item.first.cast<std::string>(), item.second.cast<std::string>());
    return make_model(vorrask::rpc_from_gdal_metadata(list, source));
}

void bind_model(py::module_& mod) {
    mod.def("record_fields", &record_fields,
            "The RPC record's fields: name -> (offset, length) in doubles.");
    // Lets Python allocate a record of the right size, to be filled through the offsets from
    // record_fields.
    mod.attr("RECORD_LENGTH") = kRecordLength;

    py::class_<Model>(mod, "Model", "One immutable RPC model (see vorrask.RpcModel).")
        .def(py::init([](const Doubles& record, double err_bias, double err_rand,
                         const py::object& image_domain, const py::object& ground_domain,
                         const std::string& source, const std::string& note) {
                 return make_model(build(record, err_bias, err_rand, image_domain,
                                         ground_domain, source, note));
             }),
             py::arg("record"), py::arg("err_bias") = vorrask::kUnset,
             py::arg("err_rand") = vorrask::kUnset, py::arg("image_domain") = py::none(),
             py::arg("ground_domain") = py::none(), py::arg("source") = "",
             py::arg("note") = "")
        .def_property_readonly(
            "record",
            [](py::object self) {
                // Taken by reference because the array below points into the record that this
                // object keeps alive.
                const Model& m = self.cast<const Model&>();
                // A view into the shared record; numpy keeps `self` alive.
                py::array a(py::dtype::of<double>(), {static_cast<py::ssize_t>(kRecordLength)},
                            {static_cast<py::ssize_t>(sizeof(double))},
                            reinterpret_cast<const double*>(&m.rpc()), self);
                // Without this, Python code could write through the view and change a record that
                // other holders of the model share.
                a.attr("setflags")(py::arg("write") = false);
                return a;
            })
        .def_property_readonly("err_bias", [](const Model& m) { return m.p->err_bias; })
        .def_property_readonly("err_rand", [](const Model& m) { return m.p->err_rand; })
        .def_property_readonly("image_domain",
                               [](const Model& m) {
                                   const auto& i = m.p->image_domain;
                                   // Same order as the image_domain argument: first column, first
                                   // row, last column, last row.
                                   const double v[4] = {i.first_col, i.first_row, i.last_col,
                                                        i.last_row};
                                   return domain_tuple(m.p->has_image_domain, v, 4);
                               })
        .def_property_readonly("ground_domain",
                               [](const Model& m) {
                                   const auto& g = m.p->ground_domain;
                                   // Pairs of minimum and maximum for longitude, latitude and
                                   // height, in the order build expects, so the tuple can be
                                   // passed back to the constructor.
                                   const double v[6] = {g.min_lon, g.max_lon, g.min_lat,
                                                        g.max_lat, g.min_h,   g.max_h};
                                   return domain_tuple(m.p->has_ground_domain, v, 6);
                               })
        .def_property_readonly("has_image_to_ground",
                               [](const Model& m) { return m.p->has_image_to_ground; })
        .def_property_readonly("format", [](const Model& m) { return format_label(m.p->format); })
        .def_property_readonly("source", [](const Model& m) { return m.p->source; })
        .def_property_readonly("note", [](const Model& m) { return m.p->note; })
        .def("folded", &folded)
        .def("problem", [](const Model& m) { return vorrask::rpc_record_problem(m.rpc()); },
             "The first field no real RPC record holds, or an empty string.")
        .def("write", &write_model, py::arg("path"), py::arg("format"))
        .def_static("read", &read_model, py::arg("path"), py::arg("format") = "")
        .def_static("have_gdal", &have_gdal)
        .def_static("from_metadata", &from_metadata, py::arg("items"), py::arg("source"),
                    "A model from GDAL's RPC metadata keys (text values).")
        // Plain Python values, so that every pickle protocol takes them.
        .def("state", &state_of)
        .def_static("from_state", &from_state);
}

}  // namespace vorrask_py
