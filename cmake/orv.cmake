# Build helpers shared by every subsystem folder.
#
# orv_library(<name> [DIRS <folders>...] [DEPS <targets>...] [EXCLUDE <regex>...])
#   A static library from every .cpp/.c below the calling folder, except tests/ folders.
#   It must have its place in ORV_LIBRARY_ORDER (cmake/layers.cmake) and link only
#   libraries before it (checked at the end of configuration).
#   Each tests/ folder below it becomes one GoogleTest executable whose tests carry the
#   label <name> (so `ctest -L core` runs the core library's tests). Test sources whose
#   name ends in _nosan.cpp form a second executable, built only without sanitizers and
#   labelled `nosan` as well: they exercise the program's own allocator or whole-program
#   behaviour that the sanitizers' runtimes would hide. ORV_PLAIN_TESTS builds the first
#   executables in a tree without sanitizers too, so the unit tests also run against the
#   program's own allocator (`make plain-tests`). DIRS (folders relative to the
#   calling one) builds the library from those folders instead of the whole folder.
#   Its sources compile in batches, and so do each test program's (cmake/unity.cmake;
#   orv_unity_alone in the calling folder names those that compile alone).
#
# orv_bench(<name> SOURCES <files> [DEPS <targets>...])   Google Benchmark program.
# orv_fuzz(<name> SOURCES <files> [DEPS <targets>...])    libFuzzer target, corpus in corpus/
#   (built in a clang ORV_SANITIZE tree).

include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

set(ORV_WARNINGS -Wall -Wextra)
set(ORV_COMMON_FLAGS -fno-strict-aliasing -ffp-contract=off)

# The checked tree (ORV_SANITIZE) runs the tests under AddressSanitizer and
# UndefinedBehaviorSanitizer and, built with clang, links the fuzz targets from the same
# libraries: those carry libFuzzer's coverage instrumentation as well
# (-fsanitize=fuzzer-no-link; in a test program the sanitizer runtime's empty hooks take
# it), so one compile of the libraries serves both. The test programs' and the fuzz
# targets' own sources add only what they need. Line tables only (-g1): sanitizer and
# fuzzer reports still name file and line, and the test programs compile about a third
# faster than with full debug information.
set(ORV_COVERAGE_FLAGS "")
set(ORV_BUILD_FUZZ OFF)
if(ORV_SANITIZE)
  set(ORV_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(-O1 -g1 ${ORV_SAN_FLAGS})
  add_link_options(${ORV_SAN_FLAGS})
  add_compile_definitions(ORV_SANITIZE=1)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(ORV_COVERAGE_FLAGS -fsanitize=fuzzer-no-link)
    set(ORV_BUILD_FUZZ ON)
  else()
    message(STATUS "ORV_SANITIZE with ${CMAKE_CXX_COMPILER_ID}: tests only, the fuzz targets need clang")
  endif()
elseif(ORV_TSAN)
  # A tree of its own for the tests that start threads; ORV_SANITIZE keeps the C++
  # library's allocator behind operator new there too, so the runtime sees every block.
  set(ORV_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(-O1 -g1 ${ORV_SAN_FLAGS})
  add_link_options(${ORV_SAN_FLAGS})
  add_compile_definitions(ORV_SANITIZE=1 ORV_TSAN=1)
  set(ORV_SANITIZE ON)
endif()
add_compile_options(${ORV_COMMON_FLAGS})
if(ORV_ESTIMATE_SWITCH)
  add_compile_definitions(ORV_ESTIMATE_SWITCH=1)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/estimates.cmake)

# lld links the large test programs in about half the time of the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld ORV_HAVE_LLD)
if(ORV_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/unity.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/std_pch.cmake)

function(orv_library name)
  cmake_parse_arguments(A "" "" "DIRS;DEPS;EXCLUDE" ${ARGN})
  set(roots ${CMAKE_CURRENT_SOURCE_DIR})
  if(A_DIRS)
    list(TRANSFORM A_DIRS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE roots)
  endif()
  # The patterns match a source's path below the project ("/core/file.cpp"), so that a
  # checkout inside a folder named like one of them (tests) keeps its sources.
  set(srcs "")
  foreach(root ${roots})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${root}/*.cpp ${root}/*.c)
    list(TRANSFORM found PREPEND "/")
    list(APPEND srcs ${found})
  endforeach()
  list(FILTER srcs EXCLUDE REGEX "/tests/")
  foreach(ex ${A_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  list(TRANSFORM srcs PREPEND ${PROJECT_SOURCE_DIR})
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    # Written only when missing or different: a rewrite at every configure would make the
    # library and everything linking it build again.
    file(CONFIGURE OUTPUT ${stub} CONTENT "// no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  orv_unity_library(${name})
  orv_register_library(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  target_compile_options(${name} PRIVATE ${ORV_WARNINGS} ${ORV_COVERAGE_FLAGS})
  orv_std_pch(${name})
  foreach(root ${roots})
    orv_tests_below(${name} ${root} ${A_EXCLUDE})
  endforeach()
endfunction()

function(orv_tests_below lib root)
  file(GLOB_RECURSE tsrcs CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${root}/*.cpp)
  list(TRANSFORM tsrcs PREPEND "/")
  list(FILTER tsrcs INCLUDE REGEX "/tests/[^/]*\\.cpp$")
  foreach(ex ${ARGN})
    list(FILTER tsrcs EXCLUDE REGEX "${ex}")
  endforeach()
  list(TRANSFORM tsrcs PREPEND ${PROJECT_SOURCE_DIR})
  set(dirs "")
  foreach(f ${tsrcs})
    get_filename_component(d ${f} DIRECTORY)
    list(APPEND dirs ${d})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(d ${dirs})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${d})
    string(REPLACE "/" "_" exe ${rel})
    file(GLOB all CONFIGURE_DEPENDS ${d}/*.cpp)
    set(plain ${all})
    list(FILTER plain EXCLUDE REGEX "_nosan\\.cpp$")
    set(nosan ${all})
    list(FILTER nosan INCLUDE REGEX "_nosan\\.cpp$")
    if(plain AND (ORV_SANITIZE OR ORV_PLAIN_TESTS))
      orv_test_exe(${lib} ${exe} ${d} "${lib}" ${plain})
    endif()
    if(nosan AND NOT ORV_SANITIZE)
      orv_test_exe(${lib} ${exe}_nosan ${d} "${lib};nosan" ${nosan})
      # `make test` builds only what the nosan tests run from the release tree.
      if(NOT TARGET orv_nosan_tests)
        add_custom_target(orv_nosan_tests)
      endif()
      add_dependencies(orv_nosan_tests ${exe}_nosan)
    endif()
  endforeach()
endfunction()

# The test programs' own code is scaffolding around calls into the libraries, which keep
# -O1; unoptimised it compiles about a third faster and runs about as fast.
set(ORV_TEST_FLAGS ${ORV_WARNINGS})
if(ORV_SANITIZE)
  list(APPEND ORV_TEST_FLAGS -O0)
endif()

# GoogleMock and GoogleTest, with the standard headers they bring, take about a third of
# a test source's compile. In the clang checked tree they are precompiled once into
# <build>/orv_gtest.pch, which every test source or batch of them loads first
# (-include-pch). The header compiled is the installed gmock/gmock.h itself, from `/` and
# written through standard output, so the file names no checkout: every clone makes the
# same bytes, and the compiler cache, which hashes the precompiled file with the sources,
# still shares test objects between clones. Its flags are the test sources' own, less
# their per-program definitions (clang refuses a precompiled header built with other
# options).
# The templates the headers use are instantiated once in the precompiled header
# (-fpch-instantiate-templates), and the code of its inline functions and those
# instantiations is generated once, into <build>/orv_gtest_pch.o compiled from the
# precompiled header itself (-fpch-codegen, -fpch-debuginfo), which every test program
# links: a test source's compile no longer generates them (docs/DESIGN.md, build time).
# <out> is the precompiled header, <obj> the object.
function(orv_test_pch_target out obj)
  set(pch ${PROJECT_BINARY_DIR}/orv_gtest.pch)
  set(pch_obj ${PROJECT_BINARY_DIR}/orv_gtest_pch.o)
  set(${out} ${pch} PARENT_SCOPE)
  set(${obj} ${pch_obj} PARENT_SCOPE)
  if(TARGET orv_test_pch)
    return()
  endif()
  find_file(ORV_GMOCK_HEADER gmock/gmock.h REQUIRED)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  get_directory_property(options DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
  get_directory_property(definitions DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_DEFINITIONS)
  list(TRANSFORM definitions PREPEND -D)
  foreach(gtest GTest::gtest GTest::gmock)
    foreach(kind DEFINITIONS OPTIONS)
      get_target_property(more ${gtest} INTERFACE_COMPILE_${kind})
      if(more AND kind STREQUAL "DEFINITIONS")
        list(TRANSFORM more PREPEND -D)
      endif()
      if(more)
        list(APPEND definitions ${more})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES definitions)
  add_custom_command(OUTPUT ${pch}
    COMMAND sh -c "\"$0\" \"$@\" -o - >${pch}.tmp && mv ${pch}.tmp ${pch}"
            ${CMAKE_CXX_COMPILER} ${flags} ${options} ${ORV_TEST_FLAGS} ${definitions}
            ${CMAKE_CXX20_STANDARD_COMPILE_OPTION} -working-directory / -Xclang -fno-pch-timestamp
            -fpch-instantiate-templates -fpch-codegen -fpch-debuginfo
            -MD -MF ${pch}.d -MT ${pch} -x c++-header ${ORV_GMOCK_HEADER}
    DEPFILE ${pch}.d
    COMMENT "Precompiling GoogleMock and GoogleTest for the test programs"
    VERBATIM)
  # Named relative to the build folder, as its line tables then name it.
  add_custom_command(OUTPUT ${pch_obj}
    COMMAND ${CMAKE_CXX_COMPILER} ${flags} ${options} ${ORV_TEST_FLAGS} ${definitions}
            ${CMAKE_CXX20_STANDARD_COMPILE_OPTION} -c orv_gtest.pch -o orv_gtest_pch.o
    DEPENDS ${pch}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    COMMENT "Generating the code of the precompiled GoogleMock and GoogleTest"
    VERBATIM)
  add_custom_target(orv_test_pch DEPENDS ${pch} ${pch_obj})
endfunction()

# A test program's sources compile in batches, as a library's do (cmake/unity.cmake),
# in the order of their names and with cmake/test_folder.cpp last: a test source at -O0
# under the sanitizers emits every inline function and template instance of the project
# and standard headers it includes, which a batch emits once for its sources. A batch
# takes the program's options (the precompiled header's -include-pch among them) and
# depends on what its sources depend on (the precompiled header).
function(orv_test_exe lib exe dir labels)
  add_executable(${exe} ${ARGN} ${PROJECT_SOURCE_DIR}/cmake/test_folder.cpp)
  orv_unity_library(${exe} BATCH ${ORV_UNITY_TEST_BATCH})
  target_compile_options(${exe} PRIVATE ${ORV_TEST_FLAGS})
  if(ORV_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    orv_test_pch_target(pch pch_obj)
    add_dependencies(${exe} orv_test_pch)
    # First on the link line: its code calls into the GoogleTest libraries after it. It
    # holds every inline function of the headers, among them the char8_t printers, which
    # call functions that Debian's GoogleTest, compiled before C++20, does not have; no
    # test calls them, and the linker drops unused sections before it looks for what
    # they call (--gc-sections).
    target_link_libraries(${exe} PRIVATE ${pch_obj})
    target_link_options(${exe} PRIVATE -Wl,--gc-sections)
    orv_load_pch(${exe} ${pch} ${ARGN} ${PROJECT_SOURCE_DIR}/cmake/test_folder.cpp)
  endif()
  target_link_libraries(${exe} PRIVATE ${lib} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${exe} PRIVATE
    ORV_TEST_DIR="${dir}" ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ORV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(wd ${CMAKE_CURRENT_BINARY_DIR}/${exe}.work)
  file(MAKE_DIRECTORY ${wd})
  # One CTest test per program: every test of the program runs in one process, as the
  # program runs alone. A process per test case paid the sanitizer runtime's start-up and
  # exit scan once per case, about as much as the cases themselves took.
  add_test(NAME ${exe} COMMAND ${exe} WORKING_DIRECTORY ${wd})
  set_tests_properties(${exe} PROPERTIES LABELS "${labels}" TIMEOUT 1800)
  orv_estimate_rerun(${exe} ${wd} "${labels}")
  orv_test_environment()
endfunction()

# Every test's own environment, given at the end of each folder that adds tests (the
# folder calls orv_test_environment(); orv_test_exe does), over whatever its tests set:
# - no session bus (DBUS_SESSION_BUS_ADDRESS=disabled:): a client under test neither
#   talks to the desktop's bus nor, where there is none and dbus-x11 is installed, has
#   SDL start one through dbus-launch, whose daemon outlives the test (every test program
#   sets it itself as well, cmake/test_folder.cpp, for a run by hand);
# - GoogleTest's premature-exit file, Testing/Temporary/<test>.unfinished in the tree: the
#   program writes it when it starts its cases and removes it when it has run them all,
#   so scripts/report-tests fails a program that ended part-way, whatever its status;
# - the system's python3 (ORV_PYTHON3 of the top CMakeLists.txt) first on the path, so
#   that the scripts a test starts by the name run on it directly (a version manager's
#   wrapper before it on a developer's path takes half a second of CPU at every start).
function(orv_test_environment)
  get_property(given DIRECTORY PROPERTY ORV_TEST_ENVIRONMENT)
  if(NOT given)
    set_property(DIRECTORY PROPERTY ORV_TEST_ENVIRONMENT ON)
    cmake_language(DEFER CALL orv_give_test_environment)
  endif()
endfunction()

function(orv_give_test_environment)
  # GoogleTest cannot write the file into a missing folder (ctest makes it when it runs
  # from the tree's top; a run from a folder below does not).
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/Testing/Temporary)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "DBUS_SESSION_BUS_ADDRESS=disabled:"
      "TEST_PREMATURE_EXIT_FILE=${CMAKE_BINARY_DIR}/Testing/Temporary/${test}.unfinished")
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
      "PATH=path_list_prepend:${CMAKE_BINARY_DIR}/python-path")
  endforeach()
endfunction()

# At the end of the top folder: every folder that added tests gave them their environment.
function(orv_check_test_environment)
  set(folders ${CMAKE_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(tests DIRECTORY ${folder} PROPERTY TESTS)
    get_property(given DIRECTORY ${folder} PROPERTY ORV_TEST_ENVIRONMENT)
    if(tests AND NOT given)
      message(FATAL_ERROR "${folder} adds tests (${tests}) without orv_test_environment()")
    endif()
    get_property(below DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${below})
  endwhile()
endfunction()

function(orv_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${A_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
  target_compile_options(bench_${name} PRIVATE ${ORV_WARNINGS})
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

function(orv_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(fuzz_${name} ${A_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${A_DEPS})
  target_compile_options(fuzz_${name} PRIVATE ${ORV_COVERAGE_FLAGS})
  orv_std_pch(fuzz_${name})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY ORV_FUZZ_TARGETS ${name})
endfunction()
