add_dependencies(session_tests zarko-test-server zarko-host)
