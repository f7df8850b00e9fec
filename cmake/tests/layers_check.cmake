# Configures the small tree of layers_project once per case and checks that the library
# order check passes or fails as it should, naming both libraries of a broken pair.
# cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P layers_check.cmake
cmake_policy(VERSION 3.25)
set(cases
  "in_order|pass"
  "lower_links_upper|fail|'lower' links 'upper'"
  "links_itself_level|fail|'middle' links 'middle'"
  "unplaced|fail|'stray' has no place"
  "real_app_links_render|fail|'app' links 'render'"
  "real_render_links_app|pass"
  "real_collision_in_place|pass"
  "real_geometry_links_collision|fail|'render_geometry' links 'world_collision'"
  "real_core_links_collision|fail|'core' links 'world_collision'")
set(failed 0)
foreach(c ${cases})
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 name)
  list(GET parts 1 expect)
  list(LENGTH parts n)
  set(text "")
  if(n GREATER 2)
    list(GET parts 2 text)
  endif()
  set(bin ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${bin})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/cmake/tests/layers_project -B ${bin} -DCASE=${name}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(problem "")
  if(expect STREQUAL "pass" AND NOT rc EQUAL 0)
    set(problem "configuration failed:\n${err}")
  elseif(expect STREQUAL "fail")
    string(FIND "${err}" "${text}" at)
    if(rc EQUAL 0)
      set(problem "configuration passed, a broken order was expected")
    elseif(at LESS 0)
      set(problem "the message does not say \"${text}\":\n${err}")
    endif()
  endif()
  if(problem)
    message(SEND_ERROR "${name}: ${problem}")
    set(failed 1)
  else()
    message(STATUS "${name}: ${expect}ed as expected")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "library order check: some cases went wrong")
endif()
