# Helpers shared by every folder's CMakeLists.txt.

# vantorelle_library(<target> SOURCES ... [LIBS ...])
# One static library per source folder.
function(vantorelle_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

# vantorelle_installed(<target>...)
# Targets whose files an install rule puts in place: the installable target
# builds them and, through their links, all they need.
function(vantorelle_installed)
  add_dependencies(installable ${ARGN})
endfunction()

# vantorelle_sanitizer_support(<executable>)
# In a sanitizer build, the settings every executable the tests run needs,
# the programs they start included.
function(vantorelle_sanitizer_support target)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
    # The sanitizer's suppressions, and OpenCV kept off its own thread pool.
    find_package(OpenCVModules REQUIRED)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/TsanSuppressions.cpp)
    target_link_libraries(${target} PRIVATE OpenCV::core)
  endif()
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=address")
    # Leaks kept by third-party encoders, left out of the leak report.
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/LsanSuppressions.cpp)
  endif()
endfunction()

# vantorelle_test(<target> SOURCES ... [LIBS ...] [QT])
# One GoogleTest executable per test folder, run by ctest as one test.
# Tests run headless: Qt on the offscreen platform, artifacts under
# $VANTORELLE_TEST_ARTIFACTS when set.
function(vantorelle_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY VANTORELLE_TESTS ${target})
  vantorelle_sanitizer_support(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${target} COMMAND ${target})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${target} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VANTORELLE_SOURCE_DIR=${CMAKE_SOURCE_DIR};VANTORELLE_RESOURCES=${CMAKE_SOURCE_DIR}/resources")
endfunction()

# vantorelle_links(<result> <target> <library>)
# Whether <target> links <library>, directly or through the project's libraries.
function(vantorelle_links result target library)
  set(pending ${target})
  set(seen "")
  set(found FALSE)
  while(pending AND NOT found)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(imported ${current} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(links ${current} LINK_LIBRARIES)
    if(links)
      if(library IN_LIST links)
        set(found TRUE)
      endif()
      list(APPEND pending ${links})
    endif()
  endwhile()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# vantorelle_check_heic_helpers()
# Called once every test is defined: each test executable that links the
# image library fails a test during which a HEIC encoder helper failed
# (tests/HeicHelperFaults.cpp).
function(vantorelle_check_heic_helpers)
  get_property(tests GLOBAL PROPERTY VANTORELLE_TESTS)
  foreach(test ${tests})
    vantorelle_links(links_image ${test} vt_image)
    if(links_image)
      target_sources(${test} PRIVATE ${CMAKE_SOURCE_DIR}/tests/HeicHelperFaults.cpp)
    endif()
  endforeach()
endfunction()
