# cmake -DPRODUCT=<program> -DTEST_BUILD=<program> -P certificate_override.cmake
#
# The product carries no code that accepts an extra certificate; the test
# build, which trusts the local dashboard's certificate, does.
# The engine's function is either imported, or reached through one of the
# program's entry points into the engine (a symbol of the program's own).
function(imports_override program result)
  set(${result} FALSE PARENT_SCOPE)
  foreach(listing "-D;--undefined-only" "--defined-only")
    execute_process(COMMAND nm ${listing} ${program} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "nm failed on ${program}")
    endif()
    string(FIND "${symbols}" "allow_tls_certificate_for_host" found)
    if(NOT found EQUAL -1)
      set(${result} TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

imports_override(${PRODUCT} product)
imports_override(${TEST_BUILD} test_build)
if(product)
  message(FATAL_ERROR "${PRODUCT} can accept an extra certificate")
endif()
if(NOT test_build)
  message(FATAL_ERROR "${TEST_BUILD} should trust its test certificate; the check is looking for the wrong symbol")
endif()
