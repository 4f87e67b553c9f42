# A sanitized build runs several times slower, and CI runs it on two busy
# cores: its time limits, hang guards all, are four times as wide.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(TESSARINE_TEST_TIMEOUT_SCALE 4)
else()
  set(TESSARINE_TEST_TIMEOUT_SCALE 1)
endif()

# tessarine_add_gtest(NAME target SOURCES ... [LIBS ...] [LOCKS ...] [LABELS ...] [TIMEOUT s] [NETNS] [JACK])
# Builds one GoogleTest binary and registers it as one CTest test that runs in
# its own HOME, XDG folders and TMPDIR (scripts/run-isolated.sh). NETNS runs it
# in a network namespace of its own (tests that bind the fixed ports). JACK marks
# a test that opens the output device: those run one at a time, since a loaded
# machine makes the dummy server drop clients that miss their deadline.
function(tessarine_add_gtest)
  cmake_parse_arguments(T "NETNS;JACK" "NAME;TIMEOUT" "SOURCES;LIBS;LOCKS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Test code is not what ships: optimising it costs half its compile time
  # and buys nothing; the libraries under test keep the release flags.
  target_compile_options(${T_NAME} PRIVATE $<$<CONFIG:Release>:-Og>)
  set(launcher ${PROJECT_SOURCE_DIR}/scripts/run-isolated.sh)
  if(T_NETNS)
    set(launcher ${PROJECT_SOURCE_DIR}/scripts/netns-run.sh ${launcher})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${launcher} $<TARGET_FILE:${T_NAME}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${TESSARINE_TEST_TIMEOUT_SCALE}")
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_JACK)
    list(APPEND T_LOCKS jack)
    list(APPEND T_LABELS jack)
  endif()
  if(T_LOCKS)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
  endif()
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# Adds every direct subfolder of the current source folder that has a CMakeLists.txt.
function(tessarine_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${children})
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
