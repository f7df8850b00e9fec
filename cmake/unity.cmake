# The libraries and the test programs compile in batches (unity builds): their sources, in
# the order of their folders and names, are included ORV_UNITY_BATCH at a time into one
# compile, so the standard and project headers a folder's sources share are read and
# instantiated once per batch instead of once per source. A test source compiles at -O0
# under the sanitizers and emits every inline function and template instance of the
# headers it includes again; in a batch they are emitted once for its sources. A source
# with compile options or definitions of its own, or marked by orv_unity_alone, compiles
# on its own. Names with internal linkage (static functions, anonymous namespaces), `using`
# declarations and directives at file scope, and macros reach the sources after them in a
# batch, so the sources batched are those that compile together as one file for the whole
# library or test program (ORV_UNITY_BATCH=0 builds that file): a source added or removed,
# which moves the batches' bounds, makes no clash. A new source whose names clash with
# another's fails the build when the two share a batch; rename one, or compile the source
# alone. ORV_UNITY=OFF compiles every source alone, the faster choice while one
# source changes again and again (a batch compiles all of its sources again).
#
# The batch files are written here rather than by CMake's UNITY_BUILD, whose files include
# every source by its absolute path: a batch names its sources relative to the project
# ("world/scene/world.cpp", found through the library's include folder), so it has the
# same bytes in every clone and the compiler cache shares batches between clones as it
# shares single sources. A batch depends on what its sources depend on beyond their
# includes (OBJECT_DEPENDS: the test programs' precompiled header).
option(ORV_UNITY "Compile the sources of the libraries and test programs in batches (unity builds)" ON)
set(ORV_UNITY_BATCH 8 CACHE STRING "Library sources per batch (0: one batch per library)")
# A test program's batches are larger: most of a test source's compile is the code of the
# headers it shares with the others, which a batch of sixteen generates once (a quarter
# less than batches of eight), while a test program changes a source at a time less often
# than a library.
set(ORV_UNITY_TEST_BATCH 16 CACHE STRING "Test program sources per batch (0: one batch per program)")

# orv_unity_alone(<sources>...): the sources (relative to the calling folder) compile on
# their own: they define a name with internal linkage that another source of the library
# defines too, bring a namespace into the file's scope, or include system headers whose
# macros and types (X11's None, Bool, Window) break the sources after them.
function(orv_unity_alone)
  set_source_files_properties(${ARGN} PROPERTIES ORV_UNITY_ALONE ON)
endfunction()

# orv_unity_library(<target> [BATCH <n>]): the target's sources compile in batches (under
# ORV_UNITY) of n sources (ORV_UNITY_BATCH when not given), written at the end of its
# folder, once every source property there is set. A library or a program (the test
# programs: cmake/orv.cmake's orv_test_exe).
function(orv_unity_library target)
  cmake_parse_arguments(A "" "BATCH" "" ${ARGN})
  if(NOT DEFINED A_BATCH)
    set(A_BATCH ${ORV_UNITY_BATCH})
  endif()
  if(ORV_UNITY)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL orv_unity_batches [[${target}]] [[${A_BATCH}]])")
  endif()
endfunction()

function(orv_unity_batches target size)
  get_target_property(srcs ${target} SOURCES)
  set(batched "")
  set(batch "")
  set(depends "")
  set(in_batch 0)
  set(index 0)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.batches)
  foreach(src ${srcs})
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(alone OFF)
    foreach(prop ORV_UNITY_ALONE COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${src} ${prop})
      if(value)
        set(alone ON)
      endif()
    endforeach()
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    if(alone OR NOT src MATCHES "\\.cpp$" OR rel MATCHES "^\\.\\./")
      continue()
    endif()
    list(APPEND batched ${src})
    string(APPEND batch "#include \"${rel}\"\n")
    get_source_file_property(more ${src} OBJECT_DEPENDS)
    if(more)
      list(APPEND depends ${more})
    endif()
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL size)
      orv_unity_batch_file(${target} ${dir} ${index} "${batch}" "${depends}")
      math(EXPR index "${index} + 1")
      set(batch "")
      set(depends "")
      set(in_batch 0)
    endif()
  endforeach()
  if(batch)
    orv_unity_batch_file(${target} ${dir} ${index} "${batch}" "${depends}")
  endif()
  if(batched)
    set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
  endif()
endfunction()

function(orv_unity_batch_file target dir index content depends)
  set(file ${dir}/batch_${index}.cpp)
  # Written only when missing or different, so an unchanged batch does not compile again.
  file(CONFIGURE OUTPUT ${file} CONTENT "// Sources of ${target} compiled together (cmake/unity.cmake).\n${content}")
  target_sources(${target} PRIVATE ${file})
  if(depends)
    list(REMOVE_DUPLICATES depends)
    set_source_files_properties(${file} PROPERTIES OBJECT_DEPENDS "${depends}")
  endif()
endfunction()
