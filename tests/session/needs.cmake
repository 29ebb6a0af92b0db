add_dependencies(session_tests zarko-test-server zarko-host zarko_vchan_echo)

# The long run of stress_test.cpp, left out of the presets' runs: ctest -L stress.
add_test(NAME session.stress_long COMMAND session_tests --gtest_filter=stress.*)
set_tests_properties(session.stress_long PROPERTIES LABELS stress TIMEOUT 7200
                     ENVIRONMENT "ZARKO_STRESS_SESSIONS=200")
