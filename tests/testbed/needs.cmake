add_dependencies(testbed_tests zarko_client zarko-host zarko-test-server)
