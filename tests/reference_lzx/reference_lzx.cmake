# The reference LZX decoder as a test-only static library, and the harness
# that runs it side by side with the library's decoder. Included by the
# tests, the benchmarks and the fuzz targets, whichever comes first.
if(NOT TARGET quire_reference_lzx)
  set(_ref_dir ${PROJECT_SOURCE_DIR}/tests/reference_lzx)
  add_library(quire_reference_lzx STATIC
    ${_ref_dir}/lifecycle.cc
    ${_ref_dir}/decode_table.cc
    ${_ref_dir}/read_lens.cc
    ${_ref_dir}/block_decoder.cc
    ${_ref_dir}/e8_translation.cc)
  quire_warnings(quire_reference_lzx)
  # "reference_lzx/..." and "lzx/lzx.h" (for the result codes) resolve from here.
  target_include_directories(quire_reference_lzx PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR})

  add_library(quire_lzx_differential STATIC ${_ref_dir}/differential.cc)
  quire_warnings(quire_lzx_differential)
  target_link_libraries(quire_lzx_differential PUBLIC quire_reference_lzx quire)
endif()
