# Version stamping. The informational version is the release followed by "+" and
# the commit hash of the checkout; a build outside git uses 40 zeros.
set(VELLORAN_RELEASE_VERSION "v1.0.1" CACHE STRING "Release part of the informational version")
set(VELLORAN_NUMERIC_VERSION "1.0.1.0" CACHE STRING "Four-part numeric version")
set(VELLORAN_INFORMATIONAL_VERSION "" CACHE STRING
    "Whole informational version; empty means release + '+' + commit hash")

# Creates a static library TARGET that provides the build stamp with the given
# informational and numeric versions. INFO may contain @COMMIT@, replaced by the
# commit hash at build time.
function(velloran_stamp_library target info numeric)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_stamp.cpp)
  add_custom_target(${target}_generate
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DINFO=${info} -DNUMERIC=${numeric}
            -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -P ${CMAKE_SOURCE_DIR}/cmake/WriteVersionStamp.cmake
    BYPRODUCTS ${out}
    COMMENT "Stamping ${target}")
  add_library(${target} STATIC ${out})
  add_dependencies(${target} ${target}_generate)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

if(VELLORAN_INFORMATIONAL_VERSION STREQUAL "")
  set(VELLORAN_STAMP_INFO "${VELLORAN_RELEASE_VERSION}+@COMMIT@")
else()
  set(VELLORAN_STAMP_INFO "${VELLORAN_INFORMATIONAL_VERSION}")
endif()
