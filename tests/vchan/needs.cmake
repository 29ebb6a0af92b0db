# Whole sessions with the echo plug-in at one end.
add_dependencies(vchan_tests zarko_vchan_echo)

# A plug-in whose init fails.
add_library(zarko_vchan_failing MODULE ${CMAKE_CURRENT_LIST_DIR}/failing_plugin.c)
set_target_properties(zarko_vchan_failing PROPERTIES PREFIX "" C_STANDARD 11
                                                     C_VISIBILITY_PRESET hidden)
target_include_directories(zarko_vchan_failing PRIVATE ${PROJECT_SOURCE_DIR}/include)
add_dependencies(vchan_tests zarko_vchan_failing)

# A plug-in that marks the environment when any of its code runs.
add_library(zarko_vchan_marking MODULE ${CMAKE_CURRENT_LIST_DIR}/marking_plugin.c)
set_target_properties(zarko_vchan_marking PROPERTIES PREFIX "" C_STANDARD 11
                                                     C_VISIBILITY_PRESET hidden)
target_include_directories(zarko_vchan_marking PRIVATE ${PROJECT_SOURCE_DIR}/include)
add_dependencies(vchan_tests zarko_vchan_marking)
