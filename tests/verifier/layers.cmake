# The verifier's folders are layers that point down only: the framework
# (verifier/), then lists/, stages/ and checkers/. A file may include the
# headers of its own folder and of the folders before it. The libraries link
# in the same order, but an include of a higher header that needs no symbol
# from its library would pass the linker; this check finds it.
#   cmake -P tests/verifier/layers.cmake
set(root "${CMAKE_CURRENT_LIST_DIR}/../..")
set(layers framework lists stages checkers)

set(faults "")
foreach(layer IN LISTS layers)
  list(FIND layers ${layer} rank)
  if(layer STREQUAL "framework")
    set(folder "${root}/verifier")
  else()
    set(folder "${root}/verifier/${layer}")
  endif()
  file(GLOB sources "${folder}/*.h" "${folder}/*.cpp")
  if(NOT sources)
    message(FATAL_ERROR "layers.cmake: no sources in ${folder}")
  endif()
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include \"verifier/")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "\"verifier/([a-z_]+/)?[a-z_]+\\.h\"" header "${line}")
      set(included framework)
      if(CMAKE_MATCH_1)
        string(REPLACE "/" "" included "${CMAKE_MATCH_1}")
      endif()
      list(FIND layers ${included} included_rank)
      if(included_rank LESS 0 OR included_rank GREATER rank)
        file(RELATIVE_PATH name "${root}" "${source}")
        list(APPEND faults "${name} (${layer}) includes ${header}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes that point up the verifier's layers:\n  ${text}")
endif()
