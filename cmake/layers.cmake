# The one order of the client's libraries, lowest first. A library may link only
# libraries before it; a lower library reaches a higher one only through a seam it
# declares (an interface or hook with a do-nothing default), which app_shell, the
# composition root at the top, fills at start-up. Names of libraries that do not exist
# yet keep their place, so the layers stay fixed as the tree grows.
set(ORV_LIBRARY_ORDER
  platform script core interface_blockpar refl core_sfi logic_formula widgets_values
  net_link interface_prm windows_services_prm app
  render_chunked render_geometry world_collision render audio interface_text interface_encoded_text interface logic net world
  effects_values models effects entities hints windows_names windows_inventory
  windows_services widgets proptree profiler
  app_shell)

# Records a library for the order check (orv_library does it for every library).
function(orv_register_library name)
  set_property(GLOBAL APPEND PROPERTY ORV_LIBRARIES ${name})
endfunction()

# Fails the configuration when a registered library has no place in the order, or links
# (directly, privately or publicly) a library that does not come before it. Every pair is
# named; the message lists all of them at once.
function(orv_check_library_order)
  get_property(libs GLOBAL PROPERTY ORV_LIBRARIES)
  set(errors "")
  foreach(lib ${libs})
    list(FIND ORV_LIBRARY_ORDER ${lib} at)
    if(at LESS 0)
      string(APPEND errors "  library '${lib}' has no place in ORV_LIBRARY_ORDER (cmake/layers.cmake)\n")
      continue()
    endif()
    set(linked "")
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(deps ${lib} ${prop})
      if(deps)
        list(APPEND linked ${deps})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES linked)
    foreach(dep ${linked})
      # $<LINK_ONLY:x> is how CMake records a private link of a static library.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
      list(FIND ORV_LIBRARY_ORDER "${dep}" dat)
      if(dat GREATER_EQUAL at)
        string(APPEND errors "  library '${lib}' links '${dep}', which does not come before it in the library order\n")
      endif()
    endforeach()
  endforeach()
  if(errors)
    message(FATAL_ERROR "Library order broken (cmake/layers.cmake):\n${errors}")
  endif()
endfunction()
