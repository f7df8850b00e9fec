# The standard library's headers, precompiled once per clang tree (the checked tree) for
# the libraries and the fuzz targets: a library batch parses them in a tenth to a sixth of
# its compile otherwise (the test programs have them in GoogleTest's precompiled header,
# cmake/orv.cmake). Only standard headers: what they declare is what every source may
# count on anyway, and no macro of a system or project header reaches a source that did
# not include it. Clang reads what a source uses of the precompiled file, so taking the
# installed header that includes every standard header (bits/stdc++.h) costs a source no
# more than a list of the common ones.
#
# The precompiled file is made from the installed header, from `/`, through standard
# output, as GoogleTest's is: it names no checkout and every clone makes the same bytes,
# so the compiler cache, which hashes it with each source, shares objects between clones
# as before. (GCC's precompiled files hold its heap as it was, a different file at each
# compile: there every object would miss the cache whenever the file was made again, so
# the GCC trees parse the headers.)
option(ORV_STD_PCH "Precompile the standard headers for the libraries and fuzz targets (clang)" ON)

# orv_std_pch(<target>): the target's C++ sources load the precompiled standard headers.
# Its compile options must be the libraries' own (the directory's, the warnings and the
# coverage flags): the precompiled file is made with them. Decided at the end of the
# target's folder, once it names every library it uses: a target whose libraries add
# options that change what the standard headers declare (-pthread, which the desktop
# toolkit's packages ask for) parses them itself.
function(orv_std_pch target)
  if(ORV_STD_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    cmake_language(EVAL CODE "cmake_language(DEFER CALL orv_std_pch_use [[${target}]])")
  endif()
endfunction()

function(orv_std_pch_use target)
  get_target_property(used ${target} LINK_LIBRARIES)
  foreach(lib ${used})
    if(TARGET ${lib})
      get_target_property(options ${lib} INTERFACE_COMPILE_OPTIONS)
      if(options MATCHES "-pthread")
        return()
      endif()
    endif()
  endforeach()
  orv_std_pch_file(pch)
  add_dependencies(${target} orv_std_pch)
  get_target_property(srcs ${target} SOURCES)
  set(cxx "")
  foreach(src ${srcs})
    if(src MATCHES "\\.cpp$")
      list(APPEND cxx ${src})
    endif()
  endforeach()
  orv_load_pch(${target} ${pch} ${cxx})
endfunction()

# orv_load_pch(<target> <pch> <sources>...): the target's C++ sources load the precompiled
# file <pch> (clang's -include-pch), and the sources given compile again when it changes.
function(orv_load_pch target pch)
  # A source's dependency list names the headers, not the precompiled file itself.
  if(ARGN)
    set_property(SOURCE ${ARGN} APPEND PROPERTY OBJECT_DEPENDS ${pch})
  endif()
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include-pch ${pch}>")
  # The compiler cache takes a precompiled header only when told that its macros and any
  # time macros in it are as the header's compile left them (and, as for every compile,
  # whatever the locale: see the Makefile).
  if(CCACHE_PROGRAM)
    orv_ccache_launcher(launcher CCACHE_SLOPPINESS=pch_defines,time_macros,locale)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
  endif()
endfunction()

# <pch>: the precompiled file.
function(orv_std_pch_file pch)
  set(file ${PROJECT_BINARY_DIR}/orv_std.pch)
  set(${pch} ${file} PARENT_SCOPE)
  if(TARGET orv_std_pch)
    return()
  endif()
  find_file(ORV_STD_ALL_HEADER bits/stdc++.h HINTS ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES} REQUIRED
            NO_DEFAULT_PATH)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  get_directory_property(options DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
  get_directory_property(definitions DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_DEFINITIONS)
  list(TRANSFORM definitions PREPEND -D)
  add_custom_command(OUTPUT ${file}
    COMMAND sh -c "\"$0\" \"$@\" -o - >${file}.tmp && mv ${file}.tmp ${file}"
            ${CMAKE_CXX_COMPILER} ${flags} ${options} ${ORV_WARNINGS} ${ORV_COVERAGE_FLAGS} ${definitions}
            ${CMAKE_CXX20_STANDARD_COMPILE_OPTION} -working-directory / -Xclang -fno-pch-timestamp
            -fpch-instantiate-templates -MD -MF ${file}.d -MT ${file} -x c++-header ${ORV_STD_ALL_HEADER}
    DEPFILE ${file}.d
    COMMENT "Precompiling the standard headers for the libraries"
    VERBATIM)
  add_custom_target(orv_std_pch DEPENDS ${file})
endfunction()
