# A sanitized build runs several times slower, and CI runs it on two busy
# cores: its time limits, hang guards all, are four times as wide.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(TESSARINE_TEST_TIMEOUT_SCALE 4)
else()
  set(TESSARINE_TEST_TIMEOUT_SCALE 1)
endif()

# tessarine_add_gtest(NAME target SOURCES ... [LIBS ...] [LOCKS ...] [LABELS ...] [TIMEOUT s] [SHARDS n] [PROCESSORS n] [NETNS] [JACK])
# Builds one GoogleTest binary and registers it as one CTest test that runs in
# its own HOME, XDG folders and TMPDIR (scripts/run-isolated.sh). SHARDS
# registers it as n CTest tests instead, NAME_shard0 to NAME_shard<n-1>, each
# running every n-th of its tests (GoogleTest's own sharding), so that a long
# binary runs side by side with itself; each TIMEOUT holds for one shard.
# PROCESSORS counts a test (each shard) as that many of CTest's -j slots: one
# whose work spreads over several cores (the compute pool) then runs beside
# fewer others and stays within its hang guard. NETNS runs it
# in a network namespace of its own (tests that bind the fixed ports). JACK marks
# a test that opens the output device (label `jack`): it runs beside a JACK
# dummy server of its own (scripts/jack-run.sh), so device tests run side by side.
function(tessarine_add_gtest)
  cmake_parse_arguments(T "NETNS;JACK" "NAME;TIMEOUT;SHARDS;PROCESSORS" "SOURCES;LIBS;LOCKS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Test code is not what ships: optimising it costs half its compile time
  # and buys nothing; the libraries under test keep the release flags.
  target_compile_options(${T_NAME} PRIVATE $<$<CONFIG:Release>:-Og>)
  set(launcher ${PROJECT_SOURCE_DIR}/scripts/run-isolated.sh)
  if(T_JACK)
    list(APPEND launcher ${PROJECT_SOURCE_DIR}/scripts/jack-run.sh)
  endif()
  if(T_NETNS)
    set(launcher ${PROJECT_SOURCE_DIR}/scripts/netns-run.sh ${launcher})
  endif()
  set(tests ${T_NAME})
  if(T_SHARDS)
    set(tests)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${T_NAME}_shard${shard} COMMAND ${launcher} $<TARGET_FILE:${T_NAME}>)
      set_tests_properties(${T_NAME}_shard${shard} PROPERTIES
                           ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard}")
      list(APPEND tests ${T_NAME}_shard${shard})
    endforeach()
  else()
    add_test(NAME ${T_NAME} COMMAND ${launcher} $<TARGET_FILE:${T_NAME}>)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${TESSARINE_TEST_TIMEOUT_SCALE}")
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_PROCESSORS)
    set_tests_properties(${tests} PROPERTIES PROCESSORS ${T_PROCESSORS})
  endif()
  if(T_JACK)
    list(APPEND T_LABELS jack)
  endif()
  if(T_LOCKS)
    set_tests_properties(${tests} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
  endif()
  if(T_LABELS)
    set_tests_properties(${tests} PROPERTIES LABELS "${T_LABELS}")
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
