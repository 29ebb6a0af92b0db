# Whole sessions with the test server's sound, through the session tests' harness.
target_sources(audio_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../session/session.cpp)
# The allocation counter of the packet threads.
target_sources(audio_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../transport/media/allocations.cpp)
