# The order in which the program loads the engine's libraries, one at a time
# (shell/src/gtk/engine_library_gtk.cpp): every library after those it needs,
# and among those ready, the smallest first, so that the few large ones come
# last, when the window no longer waits for the dynamic loader.
#
# engine_load_order(<engine library> <its SONAME> <libraries already loaded> <out var>)
# sets <out var> to the SONAMEs to load before the engine's own, leaving out
# whatever the program loads anyway (the libraries given and theirs).

# SONAME => path of every library `library` needs, directly or not.
function(_engine_closure library out_var)
  execute_process(COMMAND ldd "${library}" OUTPUT_VARIABLE text RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "ldd could not list what ${library} needs")
  endif()
  string(REGEX MATCHALL "[^\n\t ]+ => /[^\n ]+" pairs "${text}")
  set(${out_var} "${pairs}" PARENT_SCOPE)
endfunction()

function(engine_load_order engine engine_name loaded out_var)
  set(skip "")
  foreach(library IN LISTS loaded)
    # The library itself, which its own list of needs leaves out.
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${library}" OUTPUT_VARIABLE headers)
    if(headers MATCHES "SONAME +([^\n ]+)")
      list(APPEND skip "${CMAKE_MATCH_1}")
    endif()
    _engine_closure("${library}" pairs)
    foreach(pair IN LISTS pairs)
      string(REGEX REPLACE " => .*" "" name "${pair}")
      list(APPEND skip "${name}")
    endforeach()
  endforeach()

  # The engine's own libraries, each with what it needs among them.
  _engine_closure("${engine}" pairs)
  set(todo "")
  foreach(pair IN LISTS pairs)
    string(REGEX REPLACE " => .*" "" name "${pair}")
    string(REGEX REPLACE ".* => " "" path "${pair}")
    if(name IN_LIST skip OR name STREQUAL engine_name)
      continue()
    endif()
    list(APPEND todo "${name}")
    file(SIZE "${path}" size_${name})
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${path}" OUTPUT_VARIABLE headers)
    string(REGEX MATCHALL "NEEDED +[^\n ]+" needs "${headers}")
    list(TRANSFORM needs REPLACE "NEEDED +" "")
    set(needs_${name} "${needs}")
  endforeach()

  set(order "")
  while(todo)
    set(best "")
    foreach(name IN LISTS todo)
      set(ready TRUE)
      foreach(need IN LISTS needs_${name})
        if(need IN_LIST todo)
          set(ready FALSE)
          break()
        endif()
      endforeach()
      if(ready AND (best STREQUAL "" OR size_${name} LESS size_${best}))
        set(best "${name}")
      endif()
    endforeach()
    if(best STREQUAL "")
      # A cycle (none is known): the rest in ldd's order.
      list(APPEND order ${todo})
      break()
    endif()
    list(APPEND order "${best}")
    list(REMOVE_ITEM todo "${best}")
  endwhile()
  set(${out_var} "${order}" PARENT_SCOPE)
endfunction()
