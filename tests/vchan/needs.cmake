# Whole sessions, as tests/session has them, with the echo plug-in at one end.
target_sources(vchan_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../session/session.cpp)
add_dependencies(vchan_tests zarko_vchan_echo)
