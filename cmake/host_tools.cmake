# A cross build still runs its build-time generators on the build machine:
# tools/ is built there as a project of its own, and each generator becomes an
# imported executable of the same name, so that custom commands read alike in
# native and cross builds.
include(ExternalProject)
set(host_tools_dir ${CMAKE_BINARY_DIR}/host-tools)
set(host_tools png_to_rgba embed_assets)
list(TRANSFORM host_tools PREPEND ${host_tools_dir}/tools/ OUTPUT_VARIABLE host_tool_files)
ExternalProject_Add(host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/host
  BINARY_DIR ${host_tools_dir}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${host_tool_files})
foreach(tool IN LISTS host_tools)
  add_executable(${tool} IMPORTED)
  set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${host_tools_dir}/tools/${tool})
  add_dependencies(${tool} host_tools)
endforeach()
