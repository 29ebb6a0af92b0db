# A packet filter to load, kept off every search path so that only its own test finds it.
add_library(test_filter SHARED transport/vgmac/test_filter.c)
set_target_properties(test_filter PROPERTIES PREFIX "" OUTPUT_NAME pth_filter
                      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/filter)
add_dependencies(transport_tests test_filter)
