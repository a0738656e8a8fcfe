# The library's sources, one list per subsystem folder: the one list that the
# library's build and the fuzz build both use. A new source is added to its
# folder's list here; a new subsystem adds its folder's list and names it in
# VORRASK_SOURCE_FOLDERS.

# Every .cpp of a folder must be in its list: a file left out of it would
# otherwise be silently not built.
function(vorrask_require_listed folder)
  file(GLOB present RELATIVE ${folder} ${folder}/*.cpp)
  list(REMOVE_ITEM present ${ARGN})
  if(present)
    string(REPLACE ";" ", " present "${present}")
    message(FATAL_ERROR "${folder}: ${present} in no source list: add to the folder's list")
  endif()
endfunction()

# The class frame, the model and the projection, the RPC file, the linear
# algebra, the message hook, threads, version, the interface's exception.
set(VORRASK_SOURCES_rfm
  batch.cpp batch_projection.cpp error.cpp file_write.cpp fold.cpp frame.cpp linalg.cpp
  message.cpp messages.cpp projection.cpp record_checks.cpp rpc_file.cpp rpc_fit.cpp
  threads.cpp version.cpp)
# Single-ray and multi-image space intersection.
set(VORRASK_SOURCES_intersection
  batch_locate.cpp single_ray.cpp space_intersection.cpp)
# The block adjustments and their normal-equation engine.
set(VORRASK_SOURCES_adjustment
  adjustment.cpp block_adjustment.cpp entry_points.cpp initial_pass.cpp measured_pairs.cpp
  normal_equations.cpp)
# The sparse adjustment of blocks of any size: its flow, one iteration, the
# reduced system's pattern, its Cholesky factor and selected inversion, the
# conjugate gradients beyond the factor's memory budget.
list(APPEND VORRASK_SOURCES_adjustment
  reduced_cg.cpp sparse_adjustment.cpp sparse_cholesky.cpp sparse_iteration.cpp sparse_pattern.cpp
  sparse_posterior.cpp supernodal_factor.cpp)
# Coordinate systems and conversions: national grids, Transverse Mercator,
# UTM, datums.
set(VORRASK_SOURCES_coords
  coords.cpp datum.cpp dms.cpp ellipsoid.cpp geocentric.cpp map_conversion.cpp national.cpp
  tm.cpp tm_projection.cpp utm.cpp)
# RPC containers: readers and writers, GDAL's RPC metadata keys.
set(VORRASK_SOURCES_formats
  detect.cpp dg_xml.cpp dimap.cpp fields.cpp gdal_metadata.cpp rpb.cpp rpc_model.cpp
  rpc_text.cpp vorrask_layout.cpp xml_rpc.cpp)
# DEMs and locating on them.
set(VORRASK_SOURCES_terrain
  locate.cpp terrain.cpp)
# The block of images, points and measurements: its file, its rules, its
# batch intersection, its adjustment and the adjustment's report.
set(VORRASK_SOURCES_block
  block.cpp block_adjustment.cpp block_report.cpp block_file_read.cpp block_file_rows.cpp
  block_file_write.cpp
  block_images.cpp block_intersection.cpp block_sparse.cpp ground_offset.cpp json_text.cpp
  block_checks.cpp point_ids.cpp point_rules.cpp)

# The geometry of a view: incidence angles, footprints, crops of a model.
set(VORRASK_SOURCES_geometry
  crop.cpp footprint.cpp view.cpp)

set(VORRASK_SOURCE_FOLDERS rfm intersection adjustment coords formats terrain geometry block)
set(VORRASK_SOURCES "")
foreach(folder ${VORRASK_SOURCE_FOLDERS})
  vorrask_require_listed(${VORRASK_ROOT}/${folder} ${VORRASK_SOURCES_${folder}})
  foreach(f ${VORRASK_SOURCES_${folder}})
    list(APPEND VORRASK_SOURCES ${VORRASK_ROOT}/${folder}/${f})
  endforeach()
endforeach()

# The command's input parsers (and the checks of its standard streams they
# use), without main(): the command's library
# vorrask_tool_parsers and the fuzz targets of those parsers.
set(VORRASK_TOOL_PARSER_SOURCES cli.cpp coord_lines.cpp csv.cpp rpc_inputs.cpp json_text.cpp
  point_formats.cpp standard_output.cpp)

# The tests' shared fixtures (realistic records, stereo pairs, synthetic
# blocks): the tests, the benchmarks and the fuzz targets use them.
set(VORRASK_FIXTURE_FILES message_capture.cpp realistic_rpc.cpp stereo.cpp synthetic_block.cpp
  sparse_blocks.cpp terrain_scenes.cpp textured_scene.cpp)
