# How a unified diff is read (sections, file names, lines), shared by
# desk_review and the Bitbucket extractor.
add_library(critix_diff_text STATIC
  src/diff_text/diff_text.cpp
  src/diff_text/git_quoting.cpp)
target_link_libraries(critix_diff_text PUBLIC critix_common)
set_target_properties(critix_diff_text PROPERTIES POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_compile_options(critix_diff_text PRIVATE ${CRITIX_WARNINGS})

# One extension module per deliverable; every .cpp in a module's folder is
# part of it (the binding file plus the plain C++ that does the work).
function(critix_module_dir dotted dir)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
  critix_module(${dotted} ${sources})
endfunction()

critix_module_dir(critix_skill.corelib.report_shape         src/corelib/report_shape)
critix_module_dir(critix_skill.corelib.turn_verdict         src/corelib/turn_verdict)
critix_module_dir(critix_skill.corelib.positioning_adapters src/corelib/positioning_adapters)
critix_module_dir(critix_skill.corelib.log_lanes            src/corelib/log_lanes)
critix_module_dir(critix_skill.skill.entry_bridge           src/skill/entry_bridge)
critix_module_dir(critix_skill.skill.after_hooks            src/skill/after_hooks)
critix_module_dir(critix_skill.skill.desk_review            src/skill/desk_review)
target_link_libraries(critix_skill_skill_desk_review PRIVATE critix_diff_text)
critix_module_dir(critix_skill.event_beacon                 src/event_beacon)

# The fixture extractors share one extraction walk; Bitbucket's file_diff
# finds a file's section by the position commands' rule.
add_library(critix_fixtures_core STATIC
  src/fixture_extractors/common/classes.cpp
  src/fixture_extractors/common/extract.cpp
  src/fixture_extractors/common/platforms.cpp)
target_link_libraries(critix_fixtures_core PUBLIC critix_common critix_diff_text)
set_target_properties(critix_fixtures_core PROPERTIES POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_compile_options(critix_fixtures_core PRIVATE ${CRITIX_WARNINGS})
foreach(platform github gitlab bitbucket)
  critix_module_dir(critix_skill.fixtures.${platform} src/fixture_extractors/${platform})
  target_link_libraries(critix_skill_fixtures_${platform} PRIVATE critix_fixtures_core)
endforeach()
