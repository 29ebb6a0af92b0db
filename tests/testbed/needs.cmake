add_dependencies(testbed_tests zarko_client zarko-host zarko-test-server)
# Holds the test server's log writer for the test that shows its last lines kept.
add_library(held_log MODULE testbed/held_log.c)
set_target_properties(held_log PROPERTIES PREFIX "" C_STANDARD 11 C_VISIBILITY_PRESET hidden
                      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/preload)
target_link_libraries(held_log PRIVATE ${CMAKE_DL_LIBS})
# For RTLD_NEXT.
target_compile_definitions(held_log PRIVATE _GNU_SOURCE)
# It runs before any sanitizer's run-time could, so it has none of its own.
target_compile_options(held_log PRIVATE -fno-sanitize=all)
target_link_options(held_log PRIVATE -fno-sanitize=all)
add_dependencies(testbed_tests held_log)
