# cmake -DPRODUCT=<program> -DTEST_BUILD=<program> -P certificate_override.cmake
#
# The product carries no code that accepts an extra certificate; the test
# build, which trusts the local dashboard's certificate, does.
function(imports_override program result)
  execute_process(COMMAND nm -D --undefined-only ${program} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${program}")
  endif()
  string(FIND "${symbols}" "allow_tls_certificate_for_host" found)
  if(found EQUAL -1)
    set(${result} FALSE PARENT_SCOPE)
  else()
    set(${result} TRUE PARENT_SCOPE)
  endif()
endfunction()

imports_override(${PRODUCT} product)
imports_override(${TEST_BUILD} test_build)
if(product)
  message(FATAL_ERROR "${PRODUCT} can accept an extra certificate")
endif()
if(NOT test_build)
  message(FATAL_ERROR "${TEST_BUILD} should trust its test certificate; the check is looking for the wrong symbol")
endif()
