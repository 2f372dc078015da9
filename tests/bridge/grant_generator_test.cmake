# The grant generator accepts the real grant and stops the build on every
# grant it cannot honour. Run with -DGENERATOR=... -DGRANT=... -DWORK_DIR=...

cmake_minimum_required(VERSION 3.25)

function(generate grant_file out_result)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DGRANT=${grant_file} -DOUTPUT=${WORK_DIR}/grant.h -P ${GENERATOR}
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  set(${out_result} "${result}" PARENT_SCOPE)
  set(last_errors "${errors}" PARENT_SCOPE)
endfunction()

generate(${GRANT} result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the real grant was refused: ${last_errors}")
endif()

set(valid [=[{"windows":["main"],"webviews":[],"content":"local","operations":["app:name"],"scopes":[],"denials":[]}]=])
set(cases
  "truncated|{\"windows\":[\"main\"],"
  "not an object|[\"main\"]"
  "no windows|{\"windows\":[],\"webviews\":[],\"content\":\"local\",\"operations\":[],\"scopes\":[],\"denials\":[]}"
  "windows missing|{\"webviews\":[],\"content\":\"local\",\"operations\":[],\"scopes\":[],\"denials\":[]}"
  "remote content|{\"windows\":[\"main\"],\"webviews\":[],\"content\":\"remote\",\"operations\":[],\"scopes\":[],\"denials\":[]}"
  "duplicate operation|{\"windows\":[\"main\"],\"webviews\":[],\"content\":\"local\",\"operations\":[\"app:name\",\"app:name\"],\"scopes\":[],\"denials\":[]}"
  "operation without service|{\"windows\":[\"main\"],\"webviews\":[],\"content\":\"local\",\"operations\":[\"name\"],\"scopes\":[],\"denials\":[]}"
  "operation that breaks out of a string|{\"windows\":[\"main\"],\"webviews\":[],\"content\":\"local\",\"operations\":[\"app:name\\\\\\\"\"],\"scopes\":[],\"denials\":[]}"
  "operation not a string|{\"windows\":[\"main\"],\"webviews\":[],\"content\":\"local\",\"operations\":[7],\"scopes\":[],\"denials\":[]}"
  "a scope|{\"windows\":[\"main\"],\"webviews\":[],\"content\":\"local\",\"operations\":[],\"scopes\":[\"$HOME\"],\"denials\":[]}"
  "a denial|{\"windows\":[\"main\"],\"webviews\":[],\"content\":\"local\",\"operations\":[],\"scopes\":[],\"denials\":[\"app:name\"]}")

file(WRITE ${WORK_DIR}/valid.json "${valid}")
generate(${WORK_DIR}/valid.json result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a minimal valid grant was refused: ${last_errors}")
endif()

generate(${WORK_DIR}/missing.json result)
if(result EQUAL 0)
  message(FATAL_ERROR "a missing grant file was accepted")
endif()

foreach(case IN LISTS cases)
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} name)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${case}" ${start} -1 json)
  file(WRITE ${WORK_DIR}/bad.json "${json}")
  generate(${WORK_DIR}/bad.json result)
  if(result EQUAL 0)
    message(SEND_ERROR "accepted a grant with ${name}: ${json}")
  endif()
endforeach()
