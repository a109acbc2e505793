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
critix_module_dir(critix_skill.event_beacon                 src/event_beacon)
