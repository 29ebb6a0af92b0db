# Whole sessions with the test server's sound, through the session tests' harness.
target_sources(audio_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../session/session.cpp)
