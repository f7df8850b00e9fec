# Debug information that names the files of the checkout that built the program, whichever
# checkout compiled an object first. The compiler cache keys on paths relative to the
# checkout (the Makefile's CCACHE_BASEDIR and CCACHE_NOHASHDIR), so an object compiled in
# one clone is taken by every other; absolute paths in its debug information would name
# the first clone's files. Here no path in it is absolute: the compile folder is "." and
# every file below the source root is named relative to the build folder (../../core/...,
# as the compiler cache passes it too), so a debugger, addr2line or the crash report's
# call stack names the files of the checkout it runs in, read from its build folder.
# (A compile folder named relative to the source root instead is joined twice by
# addr2line to the line table's folders, which name it again.)
#
# Objects cached before this naming carry absolute paths under the same cache key (the
# cache leaves the prefix maps out of its key), so the cache entries of this naming are a
# namespace of their own: orv_ccache_launcher starts the compiler cache in it.
function(orv_relative_debug_paths)
  file(RELATIVE_PATH source "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
  if(source STREQUAL "")
    set(source ".")
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Clang names the compile folder itself; its one map names every file below the
    # source root (the build folder's generated files too) relative to the build folder.
    add_compile_options("-fdebug-compilation-dir=." "-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=${source}")
  else()
    # GCC maps the compile folder as any path; of the maps that match, the last given wins.
    add_compile_options("-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=${source}"
                        "-fdebug-prefix-map=${PROJECT_BINARY_DIR}=.")
  endif()
endfunction()

# The compiler cache as the compilers' launcher, in the namespace of this naming (empty
# when there is no compiler cache). Extra environment settings for it come first.
function(orv_ccache_launcher out)
  if(CCACHE_PROGRAM)
    set(${out} ${CMAKE_COMMAND} -E env CCACHE_NAMESPACE=orv-relative-debug-paths ${ARGN} ${CCACHE_PROGRAM} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()
