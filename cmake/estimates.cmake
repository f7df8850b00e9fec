# The test programs whose numbers or pixels pass through the processor's reciprocal and
# reciprocal-square-root estimates (core/math/simd.h). In a tree with ORV_ESTIMATE_SWITCH
# each of them runs a second time, as <program>_skewed, with the estimates of no real
# processor (ORV_ESTIMATES=skewed) and the processor's baseline paths (ORV_BASELINE_CPU=1:
# SSE2 instead of AVX2 in the rasteriser and the shader executor, a generic x86-64 target
# for the shader compiler): a test that holds only for the bits of the machine it was
# written on fails there. The second entry has the labels of the first and `estimates`,
# so the ctest calls that pick the first up pick it up as well.
# ORV_ESTIMATE_FILTER_<program> limits the second run to the tests that draw or measure
# (a GoogleTest filter), where the rest of a large program would only repeat itself. A
# filter that matches nothing (a test renamed) runs no case, and `make test` fails that
# entry (scripts/report-tests).
set(ORV_ESTIMATE_PROGRAMS
  core_math_tests
  render_geometry_tests
  render_tests
  world_navigation_collision_tests
  world_terrain_tests
  world_water_tests
  world_scene_tests
  world_features_tests
  models_anim_tests
  effects_cloth_tests
  effects_emitter_tests
  app_camera_tests
  windows_inventory_tests
  app_shell_tests_nosan)
# Left out of the second runs: suites that compare a program's results only with
# themselves (a partial pass with the whole one, a tree with brute force), parse data or
# build the shader table, and take most of their program's time.
set(ORV_ESTIMATE_FILTER_render_tests "-SampleShaderTable.*:ShaderTableTest.*:SharedTextureTest.*:MeshFileDamage.*")
set(ORV_ESTIMATE_FILTER_world_water_tests "-WaterDeviceTest.SkippedPassesLeaveTheNormalMapOfAFullRebuild:WaterPass.FramesThatKeepTheNoiseDrawTheSamePicture")
set(ORV_ESTIMATE_FILTER_world_scene_tests
  "-ShadowPass.OnlyWhereCastersMoveWhileTheSceneStays:ShadowPass.ClearAndBlurWithinTheCastersRegionsMatchTheWholePass:MovingShadows.PartialFramesInARowMatchTheWholePass:SpatialTree.QueriesMatchBruteForce:WorldData.*")
set(ORV_ESTIMATE_FILTER_windows_inventory_tests "PortraitCamera.*:PortraitTest.*:MiniMapTest.*")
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
