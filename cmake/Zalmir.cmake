# zalmir_library(<name> SOURCES ... [DEPENDS ...])
# One static library per subsystem folder; headers are included from the project root.
function(zalmir_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A folder of headers only, so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  if(ARG_DEPENDS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  endif()
endfunction()

# zalmir_add_test(<name> COMMAND <command> [args...] [SHARDS <n>] [ENVIRONMENT <var=value>...])
# Registers a GoogleTest program with CTest: as one entry, or with SHARDS as n
# entries <name>_shard<k> (k from 0), each running every n-th case through
# GoogleTest's sharding, so that ctest -j runs a long program side by side and
# every case still runs exactly once. Sharded entries carry a COST, so that
# a run without timings from an earlier one starts them first.
function(zalmir_add_test name)
  cmake_parse_arguments(ARG "" "SHARDS" "COMMAND;ENVIRONMENT" ${ARGN})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  if(ARG_SHARDS EQUAL 1)
    add_test(NAME ${name} COMMAND ${ARG_COMMAND})
    if(ARG_ENVIRONMENT)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    add_test(NAME ${name}_shard${index} COMMAND ${ARG_COMMAND})
    set(environment GTEST_TOTAL_SHARDS=${ARG_SHARDS} GTEST_SHARD_INDEX=${index} ${ARG_ENVIRONMENT})
    set_tests_properties(${name}_shard${index} PROPERTIES ENVIRONMENT "${environment}" COST 1000)
  endforeach()
endfunction()

# zalmir_test(<name> SOURCES ... [DEPENDS ...] [SHARDS <n>])
# One GoogleTest executable, registered with CTest (see zalmir_add_test).
function(zalmir_test name)
  cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gtest_main)
  zalmir_add_test(${name} COMMAND ${name} SHARDS ${ARG_SHARDS})
endfunction()

# zalmir_test_folder(DEPENDS ... [EXTRA_SOURCES ...] [SHARDS <stem>=<n>...]):
# every *_test.cpp in the calling folder is one GoogleTest executable named
# after the folder and the file; SHARDS splits the named ones.
function(zalmir_test_folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXTRA_SOURCES;SHARDS" ${ARGN})
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" prefix "${rel}")
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  set(stems "")
  foreach(source IN LISTS tests)
    get_filename_component(stem ${source} NAME_WE)
    list(APPEND stems ${stem})
  endforeach()
  foreach(entry IN LISTS ARG_SHARDS)
    string(REGEX MATCH "^([A-Za-z0-9_]+)=([0-9]+)$" match "${entry}")
    if(NOT match OR NOT CMAKE_MATCH_1 IN_LIST stems)
      message(FATAL_ERROR "zalmir_test_folder: SHARDS ${entry} names no *_test.cpp here")
    endif()
    set(shards_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endforeach()
  foreach(source IN LISTS tests)
    get_filename_component(stem ${source} NAME_WE)
    zalmir_test(${prefix}_${stem} SOURCES ${source} ${ARG_EXTRA_SOURCES} DEPENDS ${ARG_DEPENDS}
                SHARDS ${shards_${stem}})
  endforeach()
endfunction()

# zalmir_glob_library(<name> DEPENDS ...): a library of every .cpp in the calling folder
# (not its subfolders).
function(zalmir_glob_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXTRA_SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  zalmir_library(${name} SOURCES ${sources} ${ARG_EXTRA_SOURCES} DEPENDS ${ARG_DEPENDS})
endfunction()
