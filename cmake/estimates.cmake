# The test programs whose numbers or pixels pass through the processor's reciprocal and
# reciprocal-square-root estimates (core/math/simd.h). In a tree with ORV_ESTIMATE_SWITCH
# each of them runs a second time, as <program>_skewed, with the estimates of no real
# processor (ORV_ESTIMATES=skewed) and the processor's baseline paths (ORV_BASELINE_CPU=1:
# SSE2 instead of AVX2 in the rasteriser and the shader executor, a generic x86-64 target
# for the shader compiler): a test that holds only for the bits of the machine it was
# written on fails there. The second entry has the labels of the first and `estimates`,
# so the ctest calls that pick the first up pick it up as well.
# ORV_ESTIMATE_FILTER_<program> limits the second run to the tests that draw or measure
# (a GoogleTest filter), where the rest of a large program would only repeat itself.
set(ORV_ESTIMATE_PROGRAMS
  core_math_tests
  world_terrain_tests
  world_navigation_collision_tests
  app_shell_tests_nosan)
set(ORV_ESTIMATE_FILTER_app_shell_tests_nosan "WholeClient.TheSampleLocationIsShadedWithThePlayerAndTheWolf")

function(orv_estimate_rerun exe wd labels)
  if(NOT ORV_ESTIMATE_SWITCH OR NOT exe IN_LIST ORV_ESTIMATE_PROGRAMS)
    return()
  endif()
  set(args "")
  if(DEFINED ORV_ESTIMATE_FILTER_${exe})
    set(args "--gtest_filter=${ORV_ESTIMATE_FILTER_${exe}}")
  endif()
  set(swd ${wd}.skewed)
  file(MAKE_DIRECTORY ${swd})
  add_test(NAME ${exe}_skewed COMMAND ${exe} ${args} WORKING_DIRECTORY ${swd})
  # The two runs share the program's files outside its working folder: one at a time.
  set_tests_properties(${exe} ${exe}_skewed PROPERTIES RESOURCE_LOCK ${exe})
  set_tests_properties(${exe}_skewed PROPERTIES LABELS "${labels};estimates" TIMEOUT 1800
    ENVIRONMENT "ORV_ESTIMATES=skewed;ORV_BASELINE_CPU=1")
endfunction()
