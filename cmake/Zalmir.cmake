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

# Every CTest entry has a time limit, so that a hang fails the entry that hangs,
# with its output (the last "[ RUN      ]" line names the case), instead of
# holding up the whole run. A limit is several times the entry's run time under
# the sanitizers on a two-core machine kept busy by other work: by default
# ZALMIR_TEST_TIMEOUT, and ZALMIR_SHARD_TIMEOUT for each shard of a sharded
# program (a program is split because it runs for minutes); an entry that needs
# more asks for it (TIMEOUT, TIMEOUTS) with four to five times its own time.
set(ZALMIR_TEST_TIMEOUT 300)
set(ZALMIR_SHARD_TIMEOUT 1800)

# zalmir_add_test(<name> COMMAND <command> [args...] [SHARDS <n>] [TIMEOUT <seconds>]
#                 [ENVIRONMENT <var=value>...])
# Registers a test command with CTest: as one entry, or with SHARDS (GoogleTest
# programs only) as n entries <name>_shard<k> (k from 0), each running every
# n-th case through GoogleTest's sharding, so that ctest -j runs a long program
# side by side and every case still runs exactly once. Every entry gets the
# time limit TIMEOUT in seconds (ZALMIR_TEST_TIMEOUT by default, with SHARDS
# ZALMIR_SHARD_TIMEOUT); every test is registered here (zalmir_check_test_limits
# refuses any other). Sharded entries carry a COST, so that a run without
# timings from an earlier one starts them first.
function(zalmir_add_test name)
  cmake_parse_arguments(ARG "" "SHARDS;TIMEOUT" "COMMAND;ENVIRONMENT" ${ARGN})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  if(NOT DEFINED ARG_TIMEOUT)
    set(ARG_TIMEOUT ${ZALMIR_TEST_TIMEOUT})
    if(ARG_SHARDS GREATER 1)
      set(ARG_TIMEOUT ${ZALMIR_SHARD_TIMEOUT})
    endif()
  endif()
  # TIMEOUT 0 would mean no limit at all to CTest.
  if(NOT ARG_TIMEOUT MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "zalmir_add_test: ${name}: TIMEOUT ${ARG_TIMEOUT} is no positive number of seconds")
  endif()
  if(ARG_SHARDS EQUAL 1)
    add_test(NAME ${name} COMMAND ${ARG_COMMAND})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    if(ARG_ENVIRONMENT)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
    set_property(GLOBAL APPEND PROPERTY ZALMIR_TESTS_WITH_LIMITS ${name})
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    add_test(NAME ${name}_shard${index} COMMAND ${ARG_COMMAND})
    set(environment GTEST_TOTAL_SHARDS=${ARG_SHARDS} GTEST_SHARD_INDEX=${index} ${ARG_ENVIRONMENT})
    set_tests_properties(${name}_shard${index} PROPERTIES ENVIRONMENT "${environment}" COST 1000
                                                          TIMEOUT ${ARG_TIMEOUT})
    set_property(GLOBAL APPEND PROPERTY ZALMIR_TESTS_WITH_LIMITS ${name}_shard${index})
  endforeach()
endfunction()

# zalmir_test(<name> SOURCES ... [DEPENDS ...] [SHARDS <n>] [TIMEOUT <seconds>])
# One GoogleTest executable, registered with CTest (see zalmir_add_test).
function(zalmir_test name)
  cmake_parse_arguments(ARG "" "SHARDS;TIMEOUT" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gtest_main)
  zalmir_add_test(${name} COMMAND ${name} SHARDS ${ARG_SHARDS} TIMEOUT ${ARG_TIMEOUT})
endfunction()

# zalmir_test_folder(DEPENDS ... [EXTRA_SOURCES ...] [SHARDS <stem>=<n>...]
#                    [TIMEOUTS <stem>=<seconds>...]):
# every *_test.cpp in the calling folder is one GoogleTest executable named
# after the folder and the file; SHARDS splits the named ones, TIMEOUTS gives
# the named ones a limit other than the default (for each entry: each shard).
function(zalmir_test_folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXTRA_SOURCES;SHARDS;TIMEOUTS" ${ARGN})
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" prefix "${rel}")
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  set(stems "")
  foreach(source IN LISTS tests)
    get_filename_component(stem ${source} NAME_WE)
    list(APPEND stems ${stem})
  endforeach()
  foreach(keyword SHARDS TIMEOUTS)
    foreach(entry IN LISTS ARG_${keyword})
      string(REGEX MATCH "^([A-Za-z0-9_]+)=([0-9]+)$" match "${entry}")
      if(NOT match OR NOT CMAKE_MATCH_1 IN_LIST stems)
        message(FATAL_ERROR "zalmir_test_folder: ${keyword} ${entry} names no *_test.cpp here")
      endif()
      set(${keyword}_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    endforeach()
  endforeach()
  foreach(source IN LISTS tests)
    get_filename_component(stem ${source} NAME_WE)
    zalmir_test(${prefix}_${stem} SOURCES ${source} ${ARG_EXTRA_SOURCES} DEPENDS ${ARG_DEPENDS}
                SHARDS ${SHARDS_${stem}} TIMEOUT ${TIMEOUTS_${stem}})
  endforeach()
endfunction()

# zalmir_check_test_limits(<folder>): refuses every CTest entry under folder
# that zalmir_add_test did not register, and so has no time limit (CMake cannot
# give a test a property from outside the folder that added it).
function(zalmir_check_test_limits folder)
  get_property(limited GLOBAL PROPERTY ZALMIR_TESTS_WITH_LIMITS)
  set(pending ${folder})
  set(unlimited "")
  while(pending)
    list(POP_FRONT pending current)
    get_property(tests DIRECTORY ${current} PROPERTY TESTS)
    foreach(test IN LISTS tests)
      if(NOT test IN_LIST limited)
        list(APPEND unlimited ${test})
      endif()
    endforeach()
    get_property(subfolders DIRECTORY ${current} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subfolders})
  endwhile()
  if(unlimited)
    list(JOIN unlimited ", " names)
    message(FATAL_ERROR "Tests without a time limit: ${names}. Register them with zalmir_add_test "
                        "(cmake/Zalmir.cmake), which gives every entry one.")
  endif()
endfunction()

# zalmir_glob_library(<name> DEPENDS ...): a library of every .cpp in the calling folder
# (not its subfolders).
function(zalmir_glob_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXTRA_SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  zalmir_library(${name} SOURCES ${sources} ${ARG_EXTRA_SOURCES} DEPENDS ${ARG_DEPENDS})
endfunction()
