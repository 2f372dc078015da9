# Turns the grant file into a C++ header; run at build time with
#   cmake -DGRANT=<grant.json> -DOUTPUT=<header> -P generate_grant.cmake
# Any problem with the grant stops the build here rather than at start-up.

cmake_minimum_required(VERSION 3.25)

function(fail message)
  message(FATAL_ERROR "${GRANT}: ${message}")
endfunction()

if(NOT EXISTS "${GRANT}")
  fail("cannot read the permission grant")
endif()
file(READ "${GRANT}" grant)

# Reads a member that must be an array of strings; each string must match `pattern`.
function(read_string_array member pattern out)
  string(JSON type ERROR_VARIABLE error TYPE "${grant}" ${member})
  if(error)
    fail("${error}")
  endif()
  if(NOT type STREQUAL "ARRAY")
    fail("\"${member}\" must be an array")
  endif()
  string(JSON count LENGTH "${grant}" ${member})
  set(items "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
      string(JSON item_type TYPE "${grant}" ${member} ${index})
      string(JSON item GET "${grant}" ${member} ${index})
      if(NOT item_type STREQUAL "STRING" OR NOT item MATCHES "${pattern}")
        fail("\"${member}\" entry ${index} (${item}) must be a string matching ${pattern}")
      endif()
      if(item IN_LIST items)
        fail("\"${member}\" lists ${item} twice")
      endif()
      list(APPEND items "${item}")
    endforeach()
  endif()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

string(JSON root_type ERROR_VARIABLE error TYPE "${grant}")
if(error OR NOT root_type STREQUAL "OBJECT")
  fail("not a JSON object ${error}")
endif()

read_string_array(windows "^[a-z]+$" windows)
read_string_array(webviews "^[a-z]+$" webviews)
read_string_array(operations "^[a-z]+:[a-z_]+$" operations)
read_string_array(scopes "^$" scopes)
read_string_array(denials "^$" denials)

if(windows STREQUAL "")
  fail("\"windows\" names no window")
endif()
string(JSON content ERROR_VARIABLE error GET "${grant}" content)
if(error OR NOT content STREQUAL "local")
  fail("\"content\" must be \"local\": the shell grants operations to local content only")
endif()

function(cxx_array name items out)
  set(text "inline constexpr std::string_view ${name}[] = {")
  if(items STREQUAL "")
    # A zero-length array is not valid C++; an empty span stands in for it.
    set(${out} "inline constexpr std::span<const std::string_view> ${name};\n" PARENT_SCOPE)
    return()
  endif()
  foreach(item IN LISTS items)
    string(APPEND text "\n    \"${item}\",")
  endforeach()
  string(APPEND text "\n};\n")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

cxx_array(WINDOWS "${windows}" windows_cxx)
cxx_array(WEBVIEWS "${webviews}" webviews_cxx)
cxx_array(OPERATIONS "${operations}" operations_cxx)

file(CONFIGURE OUTPUT "${OUTPUT}" @ONLY CONTENT [=[
#pragma once

// Generated from permissions/grant.json when the program is built.

#include <span>
#include <string_view>

#include "shell/permission_grant.h"

namespace tovane {

namespace grant_data {
@windows_cxx@@webviews_cxx@@operations_cxx@}  // namespace grant_data

inline constexpr shell::PermissionGrant PERMISSION_GRANT{
    grant_data::WINDOWS,
    grant_data::WEBVIEWS,
    grant_data::OPERATIONS,
};

}  // namespace tovane
]=])
