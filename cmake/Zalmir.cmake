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

# zalmir_test(<name> SOURCES ... [DEPENDS ...])
# One GoogleTest executable, registered with CTest as one test.
function(zalmir_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
endfunction()

# zalmir_test_folder(DEPENDS ...): every *_test.cpp in the calling folder is one
# GoogleTest executable named after the folder and the file.
function(zalmir_test_folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXTRA_SOURCES" ${ARGN})
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" prefix "${rel}")
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  foreach(source IN LISTS tests)
    get_filename_component(stem ${source} NAME_WE)
    zalmir_test(${prefix}_${stem} SOURCES ${source} ${ARG_EXTRA_SOURCES} DEPENDS ${ARG_DEPENDS})
  endforeach()
endfunction()

# zalmir_glob_library(<name> DEPENDS ...): a library of every .cpp in the calling folder
# (not its subfolders).
function(zalmir_glob_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXTRA_SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  zalmir_library(${name} SOURCES ${sources} ${ARG_EXTRA_SOURCES} DEPENDS ${ARG_DEPENDS})
endfunction()
